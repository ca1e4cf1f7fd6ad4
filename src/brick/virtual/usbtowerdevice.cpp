#include "brick/virtual/usbtowerdevice.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex {

namespace {

using namespace std::chrono_literals;

/**
 * What the placeholder under the mount holds: nobody sees it while the tower is served, and it
 * tells a later run (and a person) that this file is ours to replace.
 */
constexpr char kPlaceholderText[] = "tarvex-brick serves a USB tower's device file here while it runs.\n";
/** The file system's type as /proc/self/mountinfo shows it: "fuse." and our subtype. */
constexpr char kFuseType[] = "fuse.tarvex-usbtower";
/** Messages the brick sends by itself are looked for at least this often. */
constexpr auto kBrickTick = 100ms;

QString systemError(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

/** Undoes the octal escapes (\040 for a space) of a path in /proc/self/mountinfo. */
QByteArray unescapeMountPath(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

/** The type of the file system mounted at `path`, the last mount there; empty when none is. */
QByteArray mountedType(const QByteArray &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    QByteArray type;
    // Fields: id parent major:minor root mount-point options [optional...] - type source super-options
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        if (unescapeMountPath(fields.at(4)) == path)
            type = fields.at(dash + 1);
    }
    return type;
}

bool holdsPlaceholder(const QByteArray &path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) && f.size() == qint64(sizeof kPlaceholderText - 1)
           && f.readAll() == QByteArray(kPlaceholderText);
}

/** The attributes of the one file: a device-like regular file of ours. */
struct stat fileAttributes()
{
    struct stat st {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFREG | 0660;
    st.st_nlink = 1;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_blksize = UsbTowerLine::kBufferSize;
    return st;
}

UsbTowerDevice *deviceOf(fuse_req_t req)
{
    return static_cast<UsbTowerDevice *>(fuse_req_userdata(req));
}

} // namespace

/** The FUSE requests, each one short: nothing here waits for the brick. */
struct UsbTowerDevice::Ops {
    static void getattr(fuse_req_t req, fuse_ino_t, fuse_file_info *)
    {
        const struct stat st = fileAttributes();
        fuse_reply_attr(req, &st, 0);
    }

    static void setattr(fuse_req_t req, fuse_ino_t, struct stat *, int, fuse_file_info *)
    {
        // A truncating open asks for size 0; a device file has no size to change.
        const struct stat st = fileAttributes();
        fuse_reply_attr(req, &st, 0);
    }

    static void open(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        UsbTowerDevice *d = deviceOf(req);
        quint64 handle = 0;
        int error = 0;
        {
            std::lock_guard lock(d->m_mutex);
            error = d->m_line.open(handle);
        }
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        fi->fh = handle;
        fi->direct_io = 1;
        fi->nonseekable = 1;
        fi->keep_cache = 0;
        if (fuse_reply_open(req, fi) != 0) {
            // The opener is gone already (interrupted): the tower is free again.
            std::lock_guard lock(d->m_mutex);
            d->m_line.release(handle);
        }
    }

    static void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        UsbTowerDevice *d = deviceOf(req);
        {
            std::lock_guard lock(d->m_mutex);
            d->m_line.release(fi->fh);
        }
        fuse_reply_err(req, 0);
    }

    static void interrupted(fuse_req_t req, void *data)
    {
        // Called on the FUSE thread for a read kept: the reader got a signal.
        auto *d = static_cast<UsbTowerDevice *>(data);
        std::lock_guard lock(d->m_mutex);
        const auto kept = std::find_if(d->m_reads.begin(), d->m_reads.end(), [req](const PendingRead &r) { return r.req == req; });
        if (kept == d->m_reads.end())
            return; // answered meanwhile
        d->m_reads.erase(kept);
        fuse_reply_err(req, EINTR);
    }

    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info *fi)
    {
        UsbTowerDevice *d = deviceOf(req);
        // Interrupts are handled on this thread only, between requests: a signal that came
        // before this is seen just below, one that comes later finds the read kept.
        fuse_req_interrupt_func(req, &Ops::interrupted, d);
        std::unique_lock lock(d->m_mutex);
        if (fuse_req_interrupted(req)) {
            lock.unlock();
            fuse_reply_err(req, EINTR);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const qsizetype wanted = qsizetype(std::min<size_t>(size, 1u << 20));
        const UsbTowerLine::ReadResult r = d->m_line.read(fi->fh, wanted, now, (fi->flags & O_NONBLOCK) != 0);
        if (r.mustWait()) {
            d->m_reads.push_back({req, fi->fh, wanted, now});
            d->m_wake.notify_one();
            return;
        }
        lock.unlock();
        if (r.error != 0)
            fuse_reply_err(req, r.error);
        else
            fuse_reply_buf(req, r.bytes.constData(), size_t(r.bytes.size()));
    }

    static void write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi)
    {
        UsbTowerDevice *d = deviceOf(req);
        qint64 taken = 0;
        {
            std::lock_guard lock(d->m_mutex);
            taken = d->m_line.write(fi->fh, QByteArrayView(buf, qsizetype(size)));
            d->m_wake.notify_one();
        }
        if (taken < 0)
            fuse_reply_err(req, int(-taken));
        else
            fuse_reply_write(req, size_t(taken));
    }

    static void poll(fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph)
    {
        UsbTowerDevice *d = deviceOf(req);
        short events = 0;
        {
            std::lock_guard lock(d->m_mutex);
            events = d->m_line.poll(fi->fh);
            // A poller that has to wait is woken when bytes are handed over or the tower goes.
            if (ph && !(events & (POLLIN | POLLERR)))
                std::swap(ph, d->m_poll);
        }
        if (ph)
            fuse_pollhandle_destroy(ph);
        fuse_reply_poll(req, unsigned(events));
    }
};

UsbTowerDevice::UsbTowerDevice(BrickPeer &brick)
    : m_line(brick)
{
}

UsbTowerDevice::~UsbTowerDevice()
{
    stop();
}

bool UsbTowerDevice::isAvailable(QString *why)
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = systemError(QStringLiteral("/dev/fuse cannot be opened"), errno);
        return false;
    }
    ::close(fd);
    return true;
}

void UsbTowerDevice::setLinePacing(int baud)
{
    std::lock_guard lock(m_mutex);
    m_line.setLinePacing(baud);
}

void UsbTowerDevice::setFaults(double rate, quint32 seed)
{
    std::lock_guard lock(m_mutex);
    m_line.setFaults(rate, seed);
}

void UsbTowerDevice::setUnplugAfter(std::chrono::milliseconds after)
{
    std::lock_guard lock(m_mutex);
    m_unplugAfter = after;
    if (m_serving)
        m_unplugAt = std::chrono::steady_clock::now() + after;
    m_wake.notify_one();
}

QString UsbTowerDevice::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool UsbTowerDevice::isServing() const
{
    std::lock_guard lock(m_mutex);
    return m_serving;
}

bool UsbTowerDevice::preparePath(const QByteArray &path)
{
    const QString name = QFile::decodeName(path);
    const QString keep = QStringLiteral(": it is left as it is; choose another path for --usb, or remove it");
    const QByteArray type = mountedType(path);
    if (!type.isEmpty()) {
        struct stat st {};
        const bool dead = ::stat(path.constData(), &st) != 0 && errno == ENOTCONN;
        if (type != kFuseType || !dead) {
            m_error = (type == kFuseType ? QStringLiteral("%1 is served already (by another tarvex-brick?)")
                                         : QStringLiteral("%1 has a file system mounted on it (%2)").arg(name, QString::fromLatin1(type)))
                          .arg(name)
                      + keep;
            return false;
        }
        // An earlier run ended without unmounting: its mount is dead, and ours to take away.
        if (::umount2(path.constData(), MNT_DETACH) != 0) {
            m_error = systemError(QStringLiteral("cannot take away the dead mount of an earlier run at %1").arg(name), errno);
            return false;
        }
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !holdsPlaceholder(path)) {
            m_error = QStringLiteral("%1 exists and is not a device file that tarvex-brick made").arg(name) + keep;
            return false;
        }
        // The placeholder of an earlier run that did not remove it: ours to use and remove.
    } else if (errno == ENOENT) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            m_error = systemError(QStringLiteral("cannot make %1").arg(name), errno);
            return false;
        }
        const bool written = ::write(fd, kPlaceholderText, sizeof kPlaceholderText - 1) == ssize_t(sizeof kPlaceholderText - 1);
        ::close(fd);
        if (!written || ::lstat(path.constData(), &st) != 0) {
            m_error = systemError(QStringLiteral("cannot make %1").arg(name), errno);
            ::unlink(path.constData());
            return false;
        }
    } else {
        m_error = systemError(QStringLiteral("cannot look at %1").arg(name), errno);
        return false;
    }
    m_madePlaceholder = true;
    m_placeholderDevice = st.st_dev;
    m_placeholderInode = st.st_ino;
    return true;
}

void UsbTowerDevice::removePlaceholder()
{
    if (!m_madePlaceholder)
        return;
    m_madePlaceholder = false;
    struct stat st {};
    if (::lstat(m_mountPoint.constData(), &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == m_placeholderDevice
        && quint64(st.st_ino) == m_placeholderInode && holdsPlaceholder(m_mountPoint))
        ::unlink(m_mountPoint.constData());
}

bool UsbTowerDevice::start(const QString &path)
{
    if (m_session)
        return true;
    m_path = path;
    // The mount table names the absolute path with its folders' links resolved.
    const QFileInfo where(path);
    const QString folder = QFileInfo(where.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) {
        m_error = QStringLiteral("the folder of %1 does not exist").arg(path);
        return false;
    }
    m_mountPoint = QFile::encodeName(QDir(folder).filePath(where.fileName()));
    if (!preparePath(m_mountPoint))
        return false;

    static fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.getattr = &Ops::getattr;
        o.setattr = &Ops::setattr;
        o.open = &Ops::open;
        o.release = &Ops::release;
        o.read = &Ops::read;
        o.write = &Ops::write;
        o.poll = &Ops::poll;
        return o;
    }();
    char program[] = "tarvex-brick";
    char dashO[] = "-o";
    char options[] = "fsname=tarvex-brick,subtype=tarvex-usbtower";
    char *argv[] = {program, dashO, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    m_session = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!m_session) {
        m_error = QStringLiteral("FUSE could not start a session (is the fuse3 package installed?)");
        removePlaceholder();
        return false;
    }
    if (fuse_session_mount(m_session, m_mountPoint.constData()) != 0) {
        m_error = QStringLiteral("cannot mount the USB tower's device file at %1 (is /dev/fuse there, and may you "
                                 "mount? see fuse(8))")
                      .arg(path);
        fuse_session_destroy(m_session);
        m_session = nullptr;
        removePlaceholder();
        return false;
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = systemError(QStringLiteral("pipe"), errno);
        fuse_session_unmount(m_session);
        fuse_session_destroy(m_session);
        m_session = nullptr;
        removePlaceholder();
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_serving = true;
        if (m_unplugAfter)
            m_unplugAt = std::chrono::steady_clock::now() + *m_unplugAfter;
    }
    m_fuseThread = std::thread([this] { fuseLoop(); });
    m_brickThread = std::thread([this] { brickLoop(); });
    return true;
}

void UsbTowerDevice::stop()
{
    if (!m_session)
        return;
    // The FUSE thread first, so that no new request comes in; then the brick's thread.
    const char wake = 1;
    while (::write(m_wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
    }
    m_fuseThread.join();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_serving = false;
    }
    m_wake.notify_all();
    m_brickThread.join();
    {
        std::lock_guard lock(m_mutex);
        // Every request kept gets its answer before the session goes.
        for (const PendingRead &r : m_reads)
            fuse_reply_err(r.req, ENODEV);
        m_reads.clear();
        notifyPollsLocked();
    }
    fuse_session_unmount(m_session);
    fuse_session_destroy(m_session);
    m_session = nullptr;
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
    removePlaceholder();
}

void UsbTowerDevice::forceRemove(const QByteArray &path)
{
    if (path.isEmpty())
        return;
    if (!mountedType(path).startsWith("fuse.tarvex"))
        return;
    ::umount2(path.constData(), MNT_DETACH);
    if (holdsPlaceholder(path))
        ::unlink(path.constData());
}

void UsbTowerDevice::fuseLoop()
{
    fuse_buf buffer{};
    const int fuseFd = fuse_session_fd(m_session);
    QString failure;
    for (;;) {
        pollfd fds[2] = {{fuseFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            failure = systemError(QStringLiteral("poll"), errno);
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            failure = QStringLiteral("the device file %1 was unmounted by someone else").arg(m_path);
            break;
        }
        const int received = fuse_session_receive_buf(m_session, &buffer);
        if (received == -EINTR || received == -EAGAIN)
            continue;
        if (received <= 0) {
            failure = received == 0 ? QStringLiteral("the device file %1 was unmounted by someone else").arg(m_path)
                                    : systemError(QStringLiteral("reading from /dev/fuse"), -received);
            break;
        }
        fuse_session_process_buf(m_session, &buffer);
    }
    std::free(buffer.mem);
    if (!failure.isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_error = failure;
        m_serving = false;
    }
}

void UsbTowerDevice::answerReadsLocked()
{
    for (auto it = m_reads.begin(); it != m_reads.end();) {
        const UsbTowerLine::ReadResult r = m_line.read(it->handle, it->size, it->started, false);
        if (r.mustWait()) {
            ++it;
            continue;
        }
        if (r.error != 0)
            fuse_reply_err(it->req, r.error);
        else
            fuse_reply_buf(it->req, r.bytes.constData(), size_t(r.bytes.size()));
        it = m_reads.erase(it);
    }
}

void UsbTowerDevice::notifyPollsLocked()
{
    if (!m_poll)
        return;
    fuse_lowlevel_notify_poll(m_poll);
    fuse_pollhandle_destroy(m_poll);
    m_poll = nullptr;
}

void UsbTowerDevice::unplugLocked()
{
    m_line.unplug();
    m_unplugAt.reset();
    answerReadsLocked(); // ENODEV for every read kept
    notifyPollsLocked();
}

void UsbTowerDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    unplugLocked();
}

void UsbTowerDevice::plugIn()
{
    std::lock_guard lock(m_mutex);
    m_line.plugIn();
    notifyPollsLocked();
}

bool UsbTowerDevice::isPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_line.isPlugged();
}

void UsbTowerDevice::brickLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (m_unplugAt && now >= *m_unplugAt)
            unplugLocked();
        const bool wasReadable = m_line.readable();
        m_line.advance();
        answerReadsLocked();
        if (!wasReadable && m_line.readable())
            notifyPollsLocked();

        auto wake = now + kBrickTick;
        if (const auto next = m_line.nextChange())
            wake = std::min(wake, *next);
        for (const PendingRead &r : m_reads)
            wake = std::min(wake, m_line.readDeadline(r.started));
        if (m_unplugAt)
            wake = std::min(wake, *m_unplugAt);
        m_wake.wait_until(lock, std::max(wake, now));
    }
}

} // namespace tarvex
