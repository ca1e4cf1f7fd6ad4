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
//       2.7 minutes at 2400 baud) and unlocked, then the same image with `nqc -firmware`.
//
// The bytes on the wire are counted from the brick program's own reads and writes
// (/proc/PID/io): it reads what the host sends and writes the echo of it and its replies, so its
// written bytes are exactly the bytes sent plus the bytes answered. The wire-time limit is the
// time those bytes take at 2400 baud with 11 bits a byte (start, 8 data, parity, stop); the
// ratio is the time taken over that limit. It measures and prints; it asserts nothing.
//
//     bench_tower [--runs N] [--brick PATH] [--no-firmware]
//                                     (default: 5 runs, the tarvex-brick of this build, firmware too)

#include "benchcommon.h"
#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/messageservice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <optional>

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

struct NqcRun {
    bool ok = false;
    QString output;
};

NqcRun runNqc(const QStringList &arguments, std::chrono::milliseconds limit = std::chrono::minutes(1))
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("nqc"), arguments);
    // nqc bounds every exchange itself (a few tries of about a second); this only guards the run.
    if (!p.waitForFinished(int(limit.count()))) {
        p.kill();
        p.waitForFinished(5000);
        return {false, QStringLiteral("nqc did not finish within %1 s").arg(limit.count() / 1000)};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, QString::fromLocal8Bit(p.readAll())};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5;
    bool firmware = true;
    QString brickPath = QStringLiteral(TARVEX_BRICK_PATH);
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--no-firmware")) {
            firmware = false;
        } else if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--brick") && i + 1 < args.size()) {
            brickPath = args.at(++i);
        } else {
            out() << "usage: bench_tower [--runs N] [--brick PATH-OF-TARVEX-BRICK] [--no-firmware]" << Qt::endl;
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
        ticks.push_back(measure(brick.pid(), [&] {
            bool ok = true;
            for (qint16 n = 0; n < 3; ++n) {
                s.Poll(codes::source::SensorValue, n);
                ok = ok && s.error() == SpiritError::NoError;
            }
            return ok;
        }));
    }
    report(QStringLiteral("poll tick (3 x Poll(9, n))"), ticks);

    // (b) Library program 1. It has no pauses between task downloads; a manual clock would skip
    // them anyway, as they are not link time.
    ManualClock pauses(QDateTime::currentDateTime());
    LinkSettings settings;
    PrintedMessages messages;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &s;
    ctx.messages = &messages;
    ctx.clock = &pauses;
    std::vector<Sample> downloads;
    for (int r = 0; r < runs; ++r) {
        downloads.push_back(measure(brick.pid(), [&] { return SendProgram(ctx, 1); }));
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
                const NqcRun run = runNqc({QStringLiteral("-S") + brick.path(), QStringLiteral("-d"), source});
                if (!run.ok)
                    failure = run.output.trimmed();
                return run.ok;
            }));
        }
        const double theirs = report(QStringLiteral("nqc -d (program 1 for nqc)"), nqcRuns);
        static const QRegularExpression size(QStringLiteral("size: (\\d+) bytes"));
        const QRegularExpressionMatch m = size.match(runNqc({QStringLiteral("-L"), source}).output);
        out() << "\nbrick code of the task: ours " << ourCode << " bytes, nqc's " << (m.hasMatch() ? m.captured(1) : "?")
              << " bytes\n";
        out() << "download time, ours / nqc's (medians): " << QString::number(theirs > 0 ? ours / theirs : 0.0, 'f', 2)
              << "\n";
        out() << "(nqc's time is its whole run: start-up, a ping, stop/delete tasks and subs, the download, its\n"
                 " closing sound and a battery query; ours is the library's calls on an open link)\n";
        if (!failure.isEmpty())
            out() << "nqc reported: " << failure << "\n";
    }
    // (d) A 16 KiB firmware image through the control, then through nqc. Once each: it takes
    // minutes. The image is unlocked after ours, so that nqc meets a brick with working firmware.
    if (firmware) {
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
        if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty()) {
            out() << "nqc -firmware (16 KiB)       skipped: nqc is not installed\n";
        } else {
            QString nqcFailure;
            const Sample theirs = measure(brick.pid(), [&] {
                const NqcRun run = runNqc({QStringLiteral("-S") + brick.path(), QStringLiteral("-firmware"), image},
                                          std::chrono::minutes(10));
                if (!run.ok)
                    nqcFailure = run.output.trimmed();
                return run.ok;
            });
            report(QStringLiteral("nqc -firmware (16 KiB)"), {theirs});
            if (!nqcFailure.isEmpty())
                out() << "  nqc reported: " << nqcFailure.right(400) << "\n";
            if (ours.ok && theirs.ok && theirs.ms > 0)
                out() << "firmware time, ours / nqc's: " << QString::number(ours.ms / theirs.ms, 'f', 2) << "\n";
        }
    }

    out() << "\nsent/reply B = bytes host to brick / brick to host (the tower's echo not counted); limit = wire B "
             "at "
          << kBaud << " baud, " << kBitsPerByte << " bits a byte; ratio = median time / limit" << Qt::endl;
    return 0;
}
