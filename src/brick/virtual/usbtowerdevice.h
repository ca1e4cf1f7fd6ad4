#pragma once

#include "brick/virtual/usbtowerline.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

struct fuse_session;
struct fuse_pollhandle;
struct fuse_req;

namespace tarvex {

class BrickPeer;

/**
 * Offers a brick as a USB tower's device file, served through FUSE at a path of one's choice,
 * so that a program written for the kernel's legousbtower driver (ours, or another tool) can
 * talk to it without a tower. The file follows UsbTowerLine's rules.
 *
 * The file is a FUSE file system whose root is the one regular file, mounted over a placeholder
 * at the path; it is opened without the page cache (direct I/O, not seekable), so that every
 * read() and write() reaches the server as it is made, and it answers poll().
 *
 * Threads: the FUSE loop runs on a thread of its own and never waits: a read() that must wait
 * is kept and answered later. The line and the brick run on a second thread, which moves the
 * line on when something is due and answers the reads kept. One lock guards the line and the
 * reads kept; the brick has its own.
 *
 * The path: nothing there is ever replaced but what an earlier run left (its placeholder, or
 * its mount after it ended without unmounting); anything else there is refused. At the end the
 * file system is unmounted and the placeholder removed.
 */
class UsbTowerDevice {
public:
    explicit UsbTowerDevice(BrickPeer &brick);
    ~UsbTowerDevice();
    UsbTowerDevice(const UsbTowerDevice &) = delete;
    UsbTowerDevice &operator=(const UsbTowerDevice &) = delete;

    /** Whether FUSE can be used here; `why` says what is missing when not. */
    static bool isAvailable(QString *why = nullptr);

    /** Plays the infrared line at `baud` bits per second (0: bytes cross at once). Before `start`. */
    void setLinePacing(int baud);
    /** Each reply loses its first byte with probability `rate`. Before `start`. */
    void setFaults(double rate, quint32 seed);
    /** Unplugs the tower by itself this long after `start`. */
    void setUnplugAfter(std::chrono::milliseconds after);

    /** Mounts the device file at `path` and starts serving; false with `errorString()` if it cannot. */
    bool start(const QString &path);
    /** Stops serving: every waiting read() gets ENODEV, the file system is unmounted. */
    void stop();
    /** Whether it serves; false once the file system went away from outside (unmounted). */
    bool isServing() const;
    QString devicePath() const { return m_path; }
    /** The absolute path mounted over, its folders' links resolved (as the mount table has it). */
    QByteArray mountPoint() const { return m_mountPoint; }
    QString errorString() const;

    /** Pulls the tower out (ENODEV for everyone, and for every open until `plugIn`). Any thread. */
    void unplug();
    void plugIn();
    bool isPlugged() const;

    /**
     * For an end that cannot wait for `stop`: detaches the mount at `path` and removes the
     * placeholder under it. Safe to call from a signal-handling thread.
     */
    static void forceRemove(const QByteArray &path);

private:
    struct PendingRead {
        fuse_req *req = nullptr;
        quint64 handle = 0;
        qsizetype size = 0;
        UsbTowerLine::TimePoint started;
    };
    struct Ops;

    bool preparePath(const QByteArray &path);
    void removePlaceholder();
    void fuseLoop();
    void brickLoop();
    /** Answers the reads kept that can be answered now; called with the lock held. */
    void answerReadsLocked();
    /** Wakes every poll() waiting on the file; called with the lock held. */
    void notifyPollsLocked();
    void unplugLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    UsbTowerLine m_line;
    std::list<PendingRead> m_reads;
    /**
     * The poll() to wake. Only one file is open at a time, and the kernel wakes every poller of
     * a file at one notice, so the newest handle stands for all of them.
     */
    fuse_pollhandle *m_poll = nullptr;
    bool m_stopping = false;
    std::optional<std::chrono::milliseconds> m_unplugAfter;
    std::optional<UsbTowerLine::TimePoint> m_unplugAt;

    fuse_session *m_session = nullptr;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_fuseThread;
    std::thread m_brickThread;
    bool m_serving = false;
    QString m_error;

    QString m_path;
    QByteArray m_mountPoint; ///< the absolute path mounted over
    bool m_madePlaceholder = false;
    quint64 m_placeholderDevice = 0;
    quint64 m_placeholderInode = 0;
};

} // namespace tarvex
