// bench_ui_latency: how long the user-interface thread goes without running its event loop while
// the link works, against the virtual brick running as its own program (tarvex-brick --baud
// 2400) on a pseudo-terminal, through the control the program makes (a link thread per port).
//
// A 10 ms timer runs on the user-interface thread; the gaps between its ticks are collected
// while
//   (a) the main window's sensor watch polls (five seconds),
//   (b) library program 1 downloads (the download window's "Download"),
//   (c) a 16 KiB firmware image downloads and is unlocked (the download window's "Download
//       firmware": about 2.7 minutes at 2400 baud),
//   (d) a script of 40 lines is interpreted (the download window's "Interprete").
// For each it prints the time the activity took, the ticks seen, and the longest and the median
// gap. A thread that never waits on the wire shows gaps near 10 ms; the goal is a longest gap
// under 50 ms. It measures and prints; it asserts nothing.
//
// A shared or virtual machine now and then holds the process still for up to a tenth of a
// second, whatever its threads do; in the 16,000 ticks of the firmware download that has been
// seen none to two times a run. So that such a stall is not taken for the windows' thread's own
// doing, a plain thread of this process that only sleeps 10 ms at a time runs beside the
// heartbeat: "plain" is its longest gap over the same time, and "own" the windows' thread's
// longest gap less the part of it in which the plain thread was held up too. A long gap the
// plain thread shared is the machine's ("no, a stall"); one it did not share points at the
// windows' thread, though a stall of one processor can still hold up one thread alone.
//
//     bench_ui_latency [--brick PATH] [--no-firmware] [--seconds N] [--firmware-bytes N]
//
// --firmware-bytes sends an image of that size in (c) (16 KiB by default) for a shorter run; the
// download's start and its end, with the unlock, are the same whatever its size.

#include "benchcommon.h"
#include "brick/backends.h"
#include "download/downloadevents.h"
#include "download/downloadsession.h"
#include "download/firmwaredownload.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "panel/sensorwatch.h"
#include "services/appcontext.h"
#include "services/clock.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvex;
using namespace tarvex::bench;

namespace {

constexpr int kFirmwareBytes = 16 * 1024; // a real image's size
constexpr int kScriptLines = 40;
/** Gaps longer than this (two ticks) are kept with their times, to be set against each other. */
constexpr qint64 kSpanMs = 20;

using Instant = std::chrono::steady_clock::time_point;

/** A stretch of time in which a thread did not get to run: it ended at `end` and lasted `ms`. */
struct Gap {
    Instant end;
    qint64 ms = 0;
    Instant begin() const { return end - std::chrono::milliseconds(ms); }
};

/** Milliseconds that `a` and `b` have in common. */
qint64 overlapMs(const Gap &a, const Gap &b)
{
    const Instant from = std::max(a.begin(), b.begin());
    const Instant to = std::min(a.end, b.end);
    return to > from ? std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count() : 0;
}

/**
 * A thread of this process that only sleeps 10 ms at a time, and keeps the gaps in which it
 * overslept by a margin: what held it up was none of the windows' thread's work.
 */
class PlainThread {
public:
    PlainThread()
        : m_thread([this] { run(); })
    {
    }
    ~PlainThread()
    {
        m_stop = true;
        m_thread.join();
    }
    PlainThread(const PlainThread &) = delete;
    PlainThread &operator=(const PlainThread &) = delete;

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_longest = 0;
        m_stalls.clear();
    }
    qint64 longest() const
    {
        const std::lock_guard lock(m_mutex);
        return m_longest;
    }
    std::vector<Gap> stalls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_stalls;
    }

private:
    void run()
    {
        Instant last = std::chrono::steady_clock::now();
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Instant now = std::chrono::steady_clock::now();
            const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            last = now;
            const std::lock_guard lock(m_mutex);
            m_longest = std::max(m_longest, ms);
            if (ms > kSpanMs)
                m_stalls.push_back({now, ms});
        }
    }

    mutable std::mutex m_mutex;
    qint64 m_longest = 0;
    std::vector<Gap> m_stalls;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

/** The gaps between the ticks of a 10 ms timer on this thread, from `start()` to `stop()`. */
class Heartbeat {
public:
    explicit Heartbeat(PlainThread &plain)
        : m_plain(plain)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_gaps.clear();
        m_spans.clear();
        m_plain.clear();
        m_last = std::chrono::steady_clock::now();
        m_timer.start();
    }
    void stop()
    {
        m_timer.stop();
        tick();
        m_plainLongest = m_plain.longest();
        m_plainStalls = m_plain.stalls();
    }
    qint64 longest() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }
    qint64 median() const
    {
        if (m_gaps.empty())
            return 0;
        std::vector<qint64> v = m_gaps;
        std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    qsizetype ticks() const { return qsizetype(m_gaps.size()) - 1; }
    /** Gaps longer than `ms`: one is a hiccup of a busy machine, a row of them a waiting thread. */
    qsizetype over(qint64 ms) const { return std::count_if(m_gaps.begin(), m_gaps.end(), [ms](qint64 g) { return g > ms; }); }
    /** The plain thread's longest gap over the same time. */
    qint64 plainLongest() const { return m_plainLongest; }
    /** The longest gap less the part of it in which the plain thread was held up as well. */
    qint64 ownLongest() const
    {
        qint64 own = 0;
        for (const qint64 ms : m_gaps) {
            if (ms <= kSpanMs)
                own = std::max(own, ms);
        }
        for (const Gap &gap : m_spans) {
            qint64 shared = 0;
            for (const Gap &stall : m_plainStalls)
                shared = std::max(shared, overlapMs(gap, stall));
            own = std::max(own, gap.ms - shared);
        }
        return own;
    }

private:
    void tick()
    {
        const Instant now = std::chrono::steady_clock::now();
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count();
        m_last = now;
        m_gaps.push_back(ms);
        if (ms > kSpanMs)
            m_spans.push_back({now, ms});
    }

    PlainThread &m_plain;
    QTimer m_timer;
    Instant m_last;
    std::vector<qint64> m_gaps;
    std::vector<Gap> m_spans; ///< the gaps longer than kSpanMs, with their times
    qint64 m_plainLongest = 0;
    std::vector<Gap> m_plainStalls;
};

/** Runs the event loop for `ms` milliseconds. */
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void row(const QString &what, const Heartbeat &beat, qint64 tookMs, const QString &note = {})
{
    // "no, a stall": the longest gap was over 50 ms, but the plain thread was held up in it too.
    const char *verdict = beat.longest() < 50 ? "yes" : beat.ownLongest() < 50 ? "no, a stall" : "no";
    out() << qSetFieldWidth(34) << Qt::left << what << qSetFieldWidth(10) << Qt::right << tookMs << beat.ticks()
          << beat.longest() << beat.median() << beat.over(50) << beat.plainLongest() << beat.ownLongest()
          << qSetFieldWidth(0) << "   " << verdict << note << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString brickPath = QStringLiteral(TARVEX_BRICK_PATH);
    bool firmware = true;
    int seconds = 5;
    int firmwareBytes = kFirmwareBytes;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--no-firmware")) {
            firmware = false;
        } else if (args.at(i) == QLatin1String("--brick") && i + 1 < args.size()) {
            brickPath = args.at(++i);
        } else if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size()) {
            seconds = std::max(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--firmware-bytes") && i + 1 < args.size()) {
            // At least the part that carries the phrase the ROM looks for; at most the memory.
            firmwareBytes = std::clamp(args.at(++i).toInt(), 256, 32 * 1024);
        } else {
            out() << "usage: bench_ui_latency [--brick PATH-OF-TARVEX-BRICK] [--no-firmware] [--seconds N] "
                     "[--firmware-bytes N]" << Qt::endl;
            return 2;
        }
    }

    BrickProgram brick;
    if (!brick.start(brickPath, {QStringLiteral("--baud"), QString::number(kBaud)})) {
        out() << "bench_ui_latency: " << brick.errorString() << Qt::endl;
        return 1;
    }
    const QString port = brick.path();

    // The program's link: its back ends, the routing control with a link thread per port, and the
    // windows' clock, whose waits keep the event loop running.
    BrickBackends backends;
    RoutingSpirit spirit(backends.factory(), [port](const QString &name) {
        return name == QLatin1String("TARVEX_COM1") ? port : QString();
    }, LinkThreading::PerPort);
    SystemClock clock;
    PrintedMessages messages;
    LinkSettings settings;
    QTemporaryDir dir;
    settings.startDirectory = dir.path();
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    ctx.clock = &clock;
    FirmwareDownload firmwareDownload(ctx);
    ctx.firmware = &firmwareDownload;
    DownloadEvents events(ctx);
    DownloadSession session(ctx);

    spirit.setBrickType(codes::bricktype::Rcx);
    spirit.setComPort(1);
    spirit.setLinkType(codes::linktype::Infrared);
    if (!spirit.OpenLink() || !spirit.IsBrickAlive() || !spirit.SelectProgramSlot(0)) {
        out() << "bench_ui_latency: the brick does not answer on " << port << ": " << spirit.errorString() << Qt::endl;
        return 1;
    }

    out() << "tarvex-brick --baud " << kBaud << " on " << port << "; a link thread per port; 10 ms heartbeat\n\n"
          << qSetFieldWidth(34) << Qt::left << "activity" << qSetFieldWidth(10) << Qt::right << "took ms" << "ticks"
          << "longest" << "median" << "> 50 ms" << "plain" << "own" << qSetFieldWidth(0) << "   under 50 ms"
          << Qt::endl;

    PlainThread plain;
    Heartbeat beat(plain);
    QElapsedTimer took;

    // (a) The sensor watch, polling.
    {
        SensorWatch watch(ctx);
        watch.setUp();
        runFor(500); // the set-up's calls
        beat.start();
        took.start();
        watch.CheckPolling->setChecked(true);
        runFor(seconds * 1000);
        watch.CheckPolling->setChecked(false);
        runFor(500); // the last tick's polls come back
        beat.stop();
        QStringList values;
        for (const auto *text : watch.TextInput)
            values << text->text();
        row(QStringLiteral("(a) sensor watch polling"), beat, took.elapsed(),
            QStringLiteral("  (values %1)").arg(values.join(QLatin1Char(' '))));
    }

    // (b) Library program 1, one job on the port's link thread, as the download window sends it.
    const auto untilJobEnds = [&session] {
        QEventLoop ended;
        QObject::connect(&session, &DownloadSession::jobRunning, &ended, [&](bool running) {
            if (!running)
                ended.quit();
        });
        if (session.isJobRunning())
            ended.exec();
    };
    beat.start();
    took.start();
    session.setSelectedProgram(1);
    session.downloadProgram();
    untilJobEnds();
    runFor(100); // its download events
    beat.stop();
    row(QStringLiteral("(b) library program 1"), beat, took.elapsed());

    // (c) The firmware image, and the unlock that follows it.
    if (firmware) {
        const QString image = writeFirmware(dir, firmwareBytes);
        QEventLoop ended;
        bool ok = false;
        QObject::connect(&events, &DownloadEvents::handled, &ended, [&](qint16 number, bool fine) {
            if (number == 100)
                ok = fine;
        });
        // The download and its unlock are one job; it has ended when its outcome is reported.
        QObject::connect(&firmwareDownload, &FirmwareDownload::finished, &ended, &QEventLoop::quit);
        beat.start();
        took.start();
        if (firmwareDownload.start(image))
            ended.exec();
        beat.stop();
        const QString size = firmwareBytes % 1024 == 0 ? QStringLiteral("%1 KiB").arg(firmwareBytes / 1024)
                                                       : QStringLiteral("%1 B").arg(firmwareBytes);
        row(QStringLiteral("(c) firmware %1 and unlock").arg(size), beat, took.elapsed(),
            ok ? QString() : QStringLiteral("  (failed)"));
    } else {
        out() << "(c) firmware and unlock            skipped (--no-firmware)" << Qt::endl;
    }

    // (d) A script of 40 lines.
    {
        settings.scriptFileName = QStringLiteral("forty.txt");
        QFile script(dir.filePath(settings.scriptFileName));
        if (script.open(QIODevice::WriteOnly)) {
            for (int n = 0; n < kScriptLines; ++n)
                script.write(n % 2 ? "off motor_a\r\n" : "on motor_a\r\n");
            script.close();
        }
        int lines = 0;
        ctx.lineSent = [&](int line, int) { lines = std::max(lines, line); };
        beat.start();
        took.start();
        session.interpretScript();
        untilJobEnds();
        beat.stop();
        row(QStringLiteral("(d) script of 40 lines"), beat, took.elapsed(),
            QStringLiteral("  (%1 lines sent)").arg(lines));
    }

    out() << "\ntook ms = the activity's time; longest and median = gaps between heartbeat ticks in ms; "
             "> 50 ms = how many gaps were longer;\nplain = the longest gap of a thread that only sleeps 10 ms at a time; "
             "own = the longest gap less what the plain thread was held up in it too" << Qt::endl;
    spirit.CloseLink();
    return 0;
}
