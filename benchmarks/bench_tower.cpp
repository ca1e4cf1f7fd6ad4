// bench_tower: brick exchanges through the real tower path, against the virtual brick running as
// its own program (tarvex-brick --baud 2400) on a pseudo-terminal.
//
// The control is the one the program makes for a device path (a serial tower: 2400 baud 8O1, the
// echo checked, the tower woken), so everything between a call and the brick is measured: the
// frames, the echo, the serial port, the pseudo-terminal and the brick's own pacing of the line.
//
//   (a) one poll tick of the main window: three Poll(9, n), for n = 0, 1, 2;
//   (b) library program 1 (a sound, then outputs A and C on in a loop), downloaded;
//   (c) the same program written for nqc, downloaded with `nqc -S<pty> -d` (skipped when nqc is
//       not installed), and the ratio of the two download times;
//   (d) a 16 KiB firmware image, downloaded once through the control (200-byte blocks, about
//       2.7 minutes at 2400 baud) and unlocked;
//   (e) a program of about 200 bytes and a 16 KiB firmware image, each downloaded by nqc with its
//       own timeouts and by tarvexctl as a separate program: what a user's download costs from
//       the command line at a real tower's speed, against the bytes that must cross the wire;
//       the image also by the fast download (nqc -firmfast, tarvexctl firmware --fast: 4800 baud
//       without complement bytes after a small program for the brick), with the ratios of the
//       fast download's time to nqc's and to the normal one;
//   (f) the USB tower path: (a), (b) and (d) again through the control the program makes for
//       `usb:PATH`, against `tarvex-brick --usb PATH --baud 2400` (a USB tower's device file
//       through FUSE, its infrared side at 2400 baud). Its bytes are counted by our transport (no
//       echo), and every answer costs the driver's 50 ms of silence on top of the wire time.
//       Left out with --no-usb, or where /dev/fuse cannot be opened.
//
// The bytes on the wire are counted from the brick program's own reads and writes
// (/proc/PID/io): it reads what the host sends and writes the echo of it and its replies, so its
// written bytes are exactly the bytes sent plus the bytes answered. The wire-time limit is the
// time those bytes take at 2400 baud with 11 bits a byte (start, 8 data, parity, stop); the
// ratio is the time taken over that limit. It measures and prints; it asserts nothing.
//
//     bench_tower [--runs N] [--firmware-runs N] [--no-usb] [--brick PATH] [--tarvexctl PATH]
//
// Defaults: 5 runs, 1 run of each firmware download (a 16 KiB image takes over two and a half
// minutes at 2400 baud; 0 leaves them out), the tarvex-brick and tarvexctl of this build.

#include "benchcommon.h"
#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/transport/usbtowertransport.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/messageservice.h"
#include "brick/virtual/virtualbrick.h"
#include "srecords.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace tarvex;
using namespace tarvex::bench;

namespace {

/** The firmware image of (d): 16 KiB, 82 blocks of 200 bytes. */
constexpr int kFirmwareBytes = 16 * 1024;

/** Bytes a process has read and written through system calls so far. */
struct ProcessIo {
    qint64 read = 0;
    qint64 written = 0;
};

std::optional<ProcessIo> processIo(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    ProcessIo io;
    bool seenRead = false, seenWritten = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            io.read = line.mid(6).trimmed().toLongLong(&seenRead);
        else if (line.startsWith("wchar:"))
            io.written = line.mid(6).trimmed().toLongLong(&seenWritten);
    }
    if (!seenRead || !seenWritten)
        return std::nullopt;
    return io;
}

/** One measured run: the time, and the bytes each way when they could be counted. */
struct Sample {
    double ms = 0;
    qint64 sent = -1;  ///< host to brick
    qint64 reply = -1; ///< brick to host, the echo not counted
    bool ok = true;
};

/** One poll tick of the sensor watch: the three sensor values. Whether all three were read. */
bool pollTick(Spirit &s)
{
    bool ok = true;
    for (qint16 n = 0; n < 3; ++n) {
        s.Poll(codes::source::SensorValue, n);
        ok = ok && s.error() == SpiritError::NoError;
    }
    return ok;
}

/**
 * What a library download needs around the control: the program's pauses go by on a manual
 * clock (they are not link time), and its messages are printed.
 */
struct LibraryContext {
    explicit LibraryContext(Spirit &s)
    {
        ctx.settings = &settings;
        ctx.spirit = &s;
        ctx.messages = &messages;
        ctx.clock = &pauses;
    }
    ManualClock pauses{QDateTime::currentDateTime()};
    LinkSettings settings;
    PrintedMessages messages;
    AppContext ctx;
};

/** Counts what crosses the line while `work` runs, from the brick program's reads and writes. */
template<typename Work>
Sample measure(qint64 brickPid, Work work)
{
    Sample s;
    const auto before = processIo(brickPid);
    QElapsedTimer timer;
    timer.start();
    s.ok = work();
    s.ms = double(timer.nsecsElapsed()) / 1e6;
    const auto after = processIo(brickPid);
    if (before && after) {
        s.sent = after->read - before->read;
        // What the brick wrote is the echo of everything it read, then its replies.
        s.reply = (after->written - before->written) - s.sent;
    }
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/** Prints the runs of one exchange: median and best time, bytes, limit and ratio. */
double report(const QString &what, const std::vector<Sample> &samples)
{
    std::vector<double> times;
    int failed = 0;
    for (const Sample &s : samples) {
        times.push_back(s.ms);
        failed += s.ok ? 0 : 1;
    }
    const Sample &last = samples.back();
    const double med = median(times);
    const double best = *std::min_element(times.begin(), times.end());
    out() << qSetFieldWidth(26) << Qt::left << what << qSetFieldWidth(9) << Qt::right;
    if (last.sent >= 0) {
        const qint64 wire = last.sent + last.reply;
        const double limit = wireMs(wire);
        out() << last.sent << last.reply << wire << QString::number(med, 'f', 0) << QString::number(best, 'f', 0)
              << QString::number(limit, 'f', 0) << QString::number(limit > 0 ? med / limit : 0.0, 'f', 2);
    } else {
        out() << "?" << "?" << "?" << QString::number(med, 'f', 0) << QString::number(best, 'f', 0) << "?" << "?";
    }
    out() << qSetFieldWidth(0);
    if (failed)
        out() << "  (" << failed << " of " << samples.size() << " failed)";
    out() << Qt::endl;
    return med;
}

/** Library program 1 written for nqc: a sound, then outputs A and C on, in a loop. */
const char *const kNqcProgram = "int x;\n"
                                "\n"
                                "task main()\n"
                                "{\n"
                                "    PlaySound(SOUND_DOUBLE_BEEP);\n"
                                "    x = 1;\n"
                                "    while (x > 0)\n"
                                "        On(OUT_A + OUT_C);\n"
                                "}\n";

struct ClientRun {
    bool ok = false;
    QString output;
};

/** Runs a client of the brick (nqc, tarvexctl) to its end, its output kept for a report. */
ClientRun runClient(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // Both bound every exchange themselves; this only guards the run. A 16 KiB firmware image
    // takes about 160 s at 2400 baud.
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished(5000);
        return {false, QStringLiteral("%1 did not finish within 10 minutes").arg(program)};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, QString::fromLocal8Bit(p.readAll())};
}

/** A program for nqc of about 200 bytes of brick code: 39 assignments of 5 bytes each. */
QByteArray nqcProgram200()
{
    QByteArray source = "int x;\ntask main()\n{\n";
    for (int i = 0; i < 39; ++i)
        source += "    x = " + QByteArray::number(1000 + 37 * i) + ";\n";
    return source + "}\n";
}

/** The same for tarvexctl: task 0 of 40 SetVar of a constant (5 bytes each), downloaded. */
QByteArray scriptProgram200()
{
    QByteArray script = "BeginOfTask 0\r\n";
    for (int i = 0; i < 40; ++i)
        script += "SetVar 0 2 " + QByteArray::number(1000 + 37 * i) + "\r\n";
    return script + "EndOfTask\r\n";
}

/** A firmware file of `size` bytes at 0x8000 that the brick's ROM accepts: it carries the phrase. */
QByteArray firmwareImage(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 29 + 11) & 0xFF);
    image.replace(64, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    QByteArray file = test::sRecord(0, 0, "bench_tower");
    for (int off = 0; off < size; off += 32)
        file += test::sRecord(1, 0x8000 + off, image.mid(off, 32));
    return file + test::sRecord(9, 0x8000, {});
}

/** Runs a client program `runs` times against the brick, measured, and prints the line; the median time. */
double reportClientRuns(const QString &what, const BrickProgram &brick, int runs, const QString &program,
                        const QStringList &arguments)
{
    if (runs <= 0)
        return 0;
    std::vector<Sample> samples;
    QString failure;
    for (int r = 0; r < runs; ++r) {
        samples.push_back(measure(brick.pid(), [&] {
            const ClientRun run = runClient(program, arguments);
            if (!run.ok)
                failure = run.output.trimmed();
            return run.ok;
        }));
    }
    const double median = report(what, samples);
    if (!failure.isEmpty())
        out() << "  " << QFileInfo(program).fileName() << " reported: " << failure.right(300) << "\n";
    return median;
}

/**
 * (d) Downloads from the command line at a real tower's speed: a program of about 200 bytes and
 * a 16 KiB firmware image, by nqc with its default timeouts and by tarvexctl.
 */
bool benchCommandLineDownloads(const BrickProgram &brick, int runs, int firmwareRuns, const QString &tarvexctl)
{
    QTemporaryDir dir;
    const QString nqcSource = dir.filePath(QStringLiteral("program200.nqc"));
    const QString script = dir.filePath(QStringLiteral("program200.txt"));
    const QString firmware = dir.filePath(QStringLiteral("firmware16k.srec"));
    for (const auto &[path, contents] : {std::pair{nqcSource, nqcProgram200()}, std::pair{script, scriptProgram200()},
                                         std::pair{firmware, firmwareImage(16 * 1024)}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size()) {
            out() << "bench_tower: cannot write " << path << Qt::endl;
            return false;
        }
    }
    out() << "\n(d) downloads from the command line, each run a program of its own on the terminal\n";
    double nqcFast = 0;
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty()) {
        out() << "nqc                       skipped: nqc is not installed\n";
    } else {
        static const QRegularExpression size(QStringLiteral("size: (\\d+) bytes"));
        const QRegularExpressionMatch m = size.match(runClient(QStringLiteral("nqc"), {QStringLiteral("-L"), nqcSource}).output);
        out() << "(nqc's program: " << (m.hasMatch() ? m.captured(1) : QStringLiteral("?")) << " bytes of brick code)\n";
        const QString port = QStringLiteral("-S") + brick.path();
        reportClientRuns(QStringLiteral("nqc -d (200 B program)"), brick, runs, QStringLiteral("nqc"),
                         {port, QStringLiteral("-d"), nqcSource});
        reportClientRuns(QStringLiteral("nqc -firmware (16 KiB)"), brick, firmwareRuns, QStringLiteral("nqc"),
                         {port, QStringLiteral("-firmware"), firmware});
        nqcFast = reportClientRuns(QStringLiteral("nqc -firmfast (16 KiB)"), brick, firmwareRuns, QStringLiteral("nqc"),
                                   {port, QStringLiteral("-firmfast"), firmware});
        // The same source, compiled by nqc and sent by tarvexctl.
        reportClientRuns(QStringLiteral("tarvexctl program (same)"), brick, runs, tarvexctl,
                         {QStringLiteral("--port"), brick.path(), QStringLiteral("program"), nqcSource});
    }
    reportClientRuns(QStringLiteral("tarvexctl run (200 B task)"), brick, runs, tarvexctl,
                     {QStringLiteral("--port"), brick.path(), QStringLiteral("run"), script});
    const double normal = reportClientRuns(QStringLiteral("tarvexctl firmware (16 KiB)"), brick, firmwareRuns, tarvexctl,
                                           {QStringLiteral("--port"), brick.path(), QStringLiteral("firmware"), firmware});
    const double fast =
        reportClientRuns(QStringLiteral("tarvexctl firmware --fast"), brick, firmwareRuns, tarvexctl,
                         {QStringLiteral("--port"), brick.path(), QStringLiteral("firmware"), firmware, QStringLiteral("--fast")});
    if (fast > 0) {
        out() << "fast firmware download, ours / our normal one: " << QString::number(normal > 0 ? fast / normal : 0.0, 'f', 2);
        if (nqcFast > 0)
            out() << "; ours / nqc -firmfast: " << QString::number(fast / nqcFast, 'f', 2);
        out() << "\n(the fast downloads' ratios to the wire limit count 11 bits a byte, though the fast line runs\n"
                 " at 4800 baud: they show how much shorter than the normal line's time they are)\n";
    }
    out() << "(each time is the client's whole run: start-up, its checks and closing exchanges as well; tarvexctl\n"
             " run also waits the script's two seconds after EndOfTask, and firmware the unlock)\n";
    return true;
}

/** Times `work`, with the bytes each way as the USB transport counted them. */
template<typename Work>
Sample measureUsb(Spirit &s, Work work)
{
    auto *host = dynamic_cast<HostSpirit *>(&s);
    auto *usb = host ? dynamic_cast<UsbTowerTransport *>(host->transport()) : nullptr;
    const qint64 sent = usb ? usb->bytesSent() : 0;
    const qint64 received = usb ? usb->bytesReceived() : 0;
    Sample sample = measure(0, work);
    if (usb) {
        sample.sent = usb->bytesSent() - sent;
        sample.reply = usb->bytesReceived() - received;
    }
    return sample;
}

/** (f) The poll tick, library program 1 and a 16 KiB firmware image through the USB tower path. */
bool benchUsb(const QString &brickPath, int runs, int firmwareRuns)
{
    out() << "\n(f) the USB tower path: tarvex-brick --usb PATH --baud " << kBaud
          << ", our USB transport (no echo; answers handed over after 50 ms of silence)\n";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        out() << "skipped: /dev/fuse cannot be opened here, so no USB tower's device file can be served\n";
        return true;
    }
    ::close(fuse);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("legousbtower0"));
    BrickProgram brick;
    if (!brick.start(brickPath, {QStringLiteral("--usb"), path, QStringLiteral("--baud"), QString::number(kBaud)})) {
        out() << "bench_tower: " << brick.errorString() << Qt::endl;
        return false;
    }
    BrickBackends backends;
    std::unique_ptr<Spirit> spirit = backends.make(1, PortTarget::parse(QStringLiteral("usb:") + path));
    Spirit &s = *spirit;
    s.setBrickType(codes::bricktype::Rcx);
    s.setComPort(1);
    s.setLinkType(codes::linktype::Infrared);
    if (!s.OpenLink() || !s.IsBrickAlive() || !s.SelectProgramSlot(0)) {
        out() << "bench_tower: the brick does not answer through " << path << ": " << s.errorString() << Qt::endl;
        return false;
    }
    std::vector<Sample> ticks;
    for (int r = 0; r < runs; ++r) {
        ticks.push_back(measureUsb(s, [&] { return pollTick(s); }));
    }
    report(QStringLiteral("USB poll tick"), ticks);

    LibraryContext library(s);
    std::vector<Sample> downloads;
    for (int r = 0; r < runs; ++r) {
        downloads.push_back(measureUsb(s, [&] { return SendProgram(library.ctx, 1); }));
        QCoreApplication::processEvents();
    }
    report(QStringLiteral("USB library program 1"), downloads);

    if (firmwareRuns > 0) {
        QTemporaryDir images;
        const QString image = writeFirmware(images, kFirmwareBytes);
        std::vector<Sample> firmware;
        QString failure;
        for (int r = 0; r < firmwareRuns; ++r) {
            firmware.push_back(measureUsb(s, [&] {
                const bool ok = s.DownloadFirmware(image);
                if (!ok)
                    failure = s.errorString();
                return ok;
            }));
            s.UnlockBrick(codes::kUnlockPhrase);
        }
        report(QStringLiteral("USB firmware 16 KiB"), firmware);
        if (!failure.isEmpty())
            out() << "  failed: " << failure << "\n";
    }
    s.CloseLink();
    out() << "(USB bytes as our transport wrote and read them; a reply also waits out the driver's 50 ms hand-over,\n"
             " which the wire-time limit does not count)\n";
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5;
    int firmwareRuns = 1;
    bool usb = true;
    QString brickPath = QStringLiteral(TARVEX_BRICK_PATH);
    QString tarvexctlPath = QStringLiteral(TARVEXCTL_PATH);
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--no-firmware")) {
            firmwareRuns = 0;
        } else if (args.at(i) == QLatin1String("--no-usb")) {
            usb = false;
        } else if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--firmware-runs") && i + 1 < args.size()) {
            firmwareRuns = std::max(0, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--brick") && i + 1 < args.size()) {
            brickPath = args.at(++i);
        } else if (args.at(i) == QLatin1String("--tarvexctl") && i + 1 < args.size()) {
            tarvexctlPath = args.at(++i);
        } else {
            out() << "usage: bench_tower [--runs N] [--firmware-runs N] [--no-usb] [--brick PATH-OF-TARVEX-BRICK] "
                     "[--tarvexctl PATH-OF-TARVEXCTL]"
                  << Qt::endl;
            return 2;
        }
    }

    BrickProgram brick;
    if (!brick.start(brickPath, {QStringLiteral("--baud"), QString::number(kBaud)})) {
        out() << "bench_tower: " << brick.errorString() << Qt::endl;
        return 1;
    }
    const bool counted = processIo(brick.pid()).has_value();
    out() << "tarvex-brick --baud " << kBaud << " on " << brick.path() << "; serial tower control, " << kBaud
          << " baud 8O1 (" << kBitsPerByte << " bits a byte); " << runs << " runs each\n";
    if (!counted)
        out() << "(the brick program's byte counts cannot be read here: bytes, limit and ratio are not known)\n";
    out() << "\n"
          << qSetFieldWidth(26) << Qt::left << "exchange" << qSetFieldWidth(9) << Qt::right << "sent B" << "reply B"
          << "wire B" << "med ms" << "best ms" << "limit ms" << "ratio" << qSetFieldWidth(0) << Qt::endl;

    BrickBackends backends;
    std::unique_ptr<Spirit> spirit = backends.make(1, PortTarget::parse(brick.path()));
    Spirit &s = *spirit;
    s.setBrickType(codes::bricktype::Rcx);
    s.setComPort(1);
    s.setLinkType(codes::linktype::Infrared);
    if (!s.OpenLink() || !s.IsBrickAlive() || !s.SelectProgramSlot(0)) {
        out() << "bench_tower: the brick does not answer on " << brick.path() << ": " << s.errorString() << Qt::endl;
        return 1;
    }

    // (a) One poll tick: the three sensor values.
    std::vector<Sample> ticks;
    for (int r = 0; r < runs; ++r) {
        ticks.push_back(measure(brick.pid(), [&] { return pollTick(s); }));
    }
    report(QStringLiteral("poll tick (3 x Poll(9, n))"), ticks);

    // (b) Library program 1. It has no pauses between task downloads; a manual clock would skip
    // them anyway, as they are not link time.
    LibraryContext library(s);
    std::vector<Sample> downloads;
    for (int r = 0; r < runs; ++r) {
        downloads.push_back(measure(brick.pid(), [&] { return SendProgram(library.ctx, 1); }));
        QCoreApplication::processEvents(); // the download reports
    }
    const auto *host = dynamic_cast<const HostSpirit *>(&s);
    const qsizetype ourCode = host ? host->lastCompiled().size() : -1;
    const double ours = report(QStringLiteral("library program 1"), downloads);
    s.CloseLink(); // nqc opens the same terminal next
    spirit.reset();

    // (c) The same program through nqc.
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty()) {
        out() << "nqc -d (program 1 for nqc)   skipped: nqc is not installed\n";
    } else {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("program1.nqc"));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(kNqcProgram) < 0) {
            out() << "bench_tower: cannot write " << source << Qt::endl;
            return 1;
        }
        file.close();
        std::vector<Sample> nqcRuns;
        QString failure;
        for (int r = 0; r < runs; ++r) {
            nqcRuns.push_back(measure(brick.pid(), [&] {
                const ClientRun run = runClient(QStringLiteral("nqc"), {QStringLiteral("-S") + brick.path(), QStringLiteral("-d"), source});
                if (!run.ok)
                    failure = run.output.trimmed();
                return run.ok;
            }));
        }
        const double theirs = report(QStringLiteral("nqc -d (program 1 for nqc)"), nqcRuns);
        static const QRegularExpression size(QStringLiteral("size: (\\d+) bytes"));
        const QRegularExpressionMatch m = size.match(runClient(QStringLiteral("nqc"), {QStringLiteral("-L"), source}).output);
        out() << "\nbrick code of the task: ours " << ourCode << " bytes, nqc's " << (m.hasMatch() ? m.captured(1) : "?")
              << " bytes\n";
        out() << "download time, ours / nqc's (medians): " << QString::number(theirs > 0 ? ours / theirs : 0.0, 'f', 2)
              << "\n";
        out() << "(nqc's time is its whole run: start-up, a ping, stop/delete tasks and subs, the download, its\n"
                 " closing sound and a battery query; ours is the library's calls on an open link)\n";
        if (!failure.isEmpty())
            out() << "nqc reported: " << failure << "\n";
    }
    // (d) A 16 KiB firmware image through the control, once: it takes minutes. The image is
    // unlocked afterwards, so that the command-line clients below meet a brick with working firmware.
    if (firmwareRuns > 0) {
        QTemporaryDir dir;
        const QString image = writeFirmware(dir, kFirmwareBytes);
        out() << "\n";
        std::unique_ptr<Spirit> fw = backends.make(1, PortTarget::parse(brick.path()));
        fw->setBrickType(codes::bricktype::Rcx);
        fw->setComPort(1);
        fw->setLinkType(codes::linktype::Infrared);
        QString failure;
        const Sample ours = measure(brick.pid(), [&] {
            const bool ok = fw->OpenLink() && fw->DownloadFirmware(image);
            if (!ok)
                failure = fw->errorString();
            return ok;
        });
        report(QStringLiteral("firmware 16 KiB"), {ours});
        if (!failure.isEmpty())
            out() << "  failed: " << failure << "\n";
        fw->UnlockBrick(codes::kUnlockPhrase);
        fw->CloseLink();
        fw.reset();
    }

    if (!benchCommandLineDownloads(brick, runs, firmwareRuns, tarvexctlPath))
        return 1;
    brick.stop();
    if (usb && !benchUsb(brickPath, runs, firmwareRuns))
        return 1;
    out() << "\nsent/reply B = bytes host to brick / brick to host (the tower's echo not counted); limit = wire B "
             "at "
          << kBaud << " baud, " << kBitsPerByte << " bits a byte; ratio = median time / limit" << Qt::endl;
    return 0;
}
