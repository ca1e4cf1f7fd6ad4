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
//     bench_ui_latency [--brick PATH] [--no-firmware] [--seconds N]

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
#include <vector>

using namespace tarvex;
using namespace tarvex::bench;

namespace {

constexpr int kFirmwareBytes = 16 * 1024;
constexpr int kScriptLines = 40;

/** The gaps between the ticks of a 10 ms timer on this thread, from `start()` to `stop()`. */
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_gaps.push_back(m_sinceTick.restart()); });
    }
    void start()
    {
        m_gaps.clear();
        m_sinceTick.start();
        m_timer.start();
    }
    void stop()
    {
        m_timer.stop();
        m_gaps.push_back(m_sinceTick.elapsed());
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

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::vector<qint64> m_gaps;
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
    out() << qSetFieldWidth(34) << Qt::left << what << qSetFieldWidth(10) << Qt::right << tookMs << beat.ticks()
          << beat.longest() << beat.median() << beat.over(50) << qSetFieldWidth(0) << "   "
          << (beat.longest() < 50 ? "yes" : "no") << note << Qt::endl;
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
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--no-firmware")) {
            firmware = false;
        } else if (args.at(i) == QLatin1String("--brick") && i + 1 < args.size()) {
            brickPath = args.at(++i);
        } else if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size()) {
            seconds = std::max(1, args.at(++i).toInt());
        } else {
            out() << "usage: bench_ui_latency [--brick PATH-OF-TARVEX-BRICK] [--no-firmware] [--seconds N]" << Qt::endl;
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
    PaintingClock clock;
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
          << "longest" << "median" << "> 50 ms" << qSetFieldWidth(0) << "   under 50 ms" << Qt::endl;

    Heartbeat beat;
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

    // (b) Library program 1, in the blocking form, as the download window sends it.
    beat.start();
    took.start();
    session.setSelectedProgram(1);
    session.downloadProgram();
    runFor(100); // its download events
    beat.stop();
    row(QStringLiteral("(b) library program 1"), beat, took.elapsed());

    // (c) The firmware image, and the unlock that follows it.
    if (firmware) {
        const QString image = writeFirmware(dir, kFirmwareBytes);
        QEventLoop ended;
        bool ok = false;
        QObject::connect(&events, &DownloadEvents::handled, &ended, [&](qint16 number, bool fine) {
            if (number == 100) {
                ok = fine;
                ended.quit();
            }
        });
        beat.start();
        took.start();
        if (firmwareDownload.start(image))
            ended.exec();
        beat.stop();
        row(QStringLiteral("(c) firmware 16 KiB and unlock"), beat, took.elapsed(),
            ok ? QString() : QStringLiteral("  (failed)"));
    } else {
        out() << "(c) firmware 16 KiB and unlock     skipped (--no-firmware)" << Qt::endl;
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
        beat.stop();
        row(QStringLiteral("(d) script of 40 lines"), beat, took.elapsed(),
            QStringLiteral("  (%1 lines sent)").arg(lines));
    }

    out() << "\ntook ms = the activity's time; longest and median = gaps between heartbeat ticks in ms; "
             "> 50 ms = how many gaps were longer" << Qt::endl;
    spirit.CloseLink();
    return 0;
}
