// bench_faults: a fault soak. Library programs and firmware go through the serial tower path (the
// control the program makes for a device path: 2400 baud 8O1 settings, echo checked, retries) into
// a virtual brick served on a pseudo-terminal that loses or damages bytes in both directions, as
// tarvex-brick --faults RATE --seed N does. The brick is served in this process by the same server,
// so that its memory can be read afterwards and compared with what a clean line leaves.
//
// Each download ends in one of three ways:
//   intact            the control reported success and the brick holds exactly what a clean line
//                     leaves (every task and sub of every slot; for firmware: it runs after the
//                     unlock, which the brick grants only when the image's checksum matches);
//   reported failed   the control reported the failure (false, a non-zero DownloadDone, no unlock);
//   silently wrong    the control reported success, but the brick holds something else.
// It measures and prints; it asserts nothing.
//
//     bench_faults [--rates 0.02,0.05] [--seed N] [--programs 100] [--firmware 5]
//                  [--firmware-bytes 16384] [--baud 0]
//
// --baud paces the brick's line like a real tower (2400); by default it is not paced, which
// changes nothing but the time taken: every lost byte still costs the control its full timeout.
// A 16 KiB firmware image that gets through a 2 % line takes some 12 minutes even unpaced (two
// thousand tries fail, each costing the transfer timeout): --firmware 0 leaves the images out,
// --firmware-bytes makes them smaller.

#include "benchcommon.h"
#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/messageservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <thread>

using namespace tarvex;
using namespace tarvex::bench;

namespace {

/** Library programs 1 to 8 are the RCX's (9 is the CyberMaster's). */
constexpr int kRcxPrograms = 8;

/** Keeps the control's messages: the soak prints their count and the first one of each kind. */
class KeptMessages : public MessageService {
public:
    void show(const QString &text, Icon) override
    {
        ++count;
        if (first.isEmpty())
            first = text;
    }
    int count = 0;
    QString first;
};

/** The brick behind a noisy line, served from its own thread. */
struct NoisyBrick {
    NoisyBrick(double rate, quint32 seed, int baud)
        : brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, seed, true})
        , server(brick)
    {
        brick.setLinePacing(baud);
        server.setFaults(rate, seed);
        opened = server.open();
        if (opened)
            thread = std::thread([this] { server.serve(stop); });
    }
    ~NoisyBrick()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    VirtualBrick brick;
    PtyBrickServer server;
    std::atomic_bool stop{false};
    std::thread thread;
    bool opened = false;
};

/** Every slot's tasks and subs: what a download is checked against. */
std::vector<StoredProgram> memoryOf(VirtualBrick &brick)
{
    return brick.snapshot().programs;
}

/** Forgets everything stored: the firmware deleted and at once back, as before each download. */
void wipe(VirtualBrick &brick)
{
    brick.machine().setFirmwareInstalled(false);
    brick.machine().setFirmwareInstalled(true);
}

/** What each library program leaves in a fresh brick over a clean line. */
std::map<int, std::vector<StoredProgram>> cleanResults(const AppContext &base)
{
    std::map<int, std::vector<StoredProgram>> results;
    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 1, false});
    HostSpirit host(std::make_unique<LoopbackTransport>(&brick));
    host.OpenLink();
    AppContext ctx = base;
    ctx.spirit = &host;
    for (int n = 1; n <= kRcxPrograms; ++n) {
        wipe(brick);
        SendProgram(ctx, n);
        results[n] = memoryOf(brick);
    }
    return results;
}

struct Tally {
    int intact = 0;
    int reported = 0;
    int reportedButIntact = 0; ///< reported failed, yet the brick got it all
    int silentlyWrong = 0;
    QStringList wrong;         ///< which downloads were silently wrong
};

void printTally(const QString &what, int total, const Tally &t, qint64 ms)
{
    out() << "  " << qSetFieldWidth(16) << Qt::left << what << qSetFieldWidth(0) << "intact " << t.intact << " of "
          << total << ", reported failed " << t.reported;
    if (t.reportedButIntact)
        out() << " (" << t.reportedButIntact << " of them arrived whole)";
    out() << ", silently wrong " << t.silentlyWrong << "   [" << QString::number(ms / 1000.0, 'f', 1) << " s]";
    if (!t.wrong.isEmpty())
        out() << "  wrong: " << t.wrong.join(QStringLiteral(", "));
    out() << Qt::endl;
}

/** Every DownloadDone code the control emits, once the event loop has delivered them. */
struct DoneCodes {
    explicit DoneCodes(Spirit &spirit)
    {
        QObject::connect(&spirit, &Spirit::DownloadDone, &spirit, [this](qint16 code, qint16) { codes.push_back(code); });
    }
    bool allZero()
    {
        QCoreApplication::processEvents();
        return std::all_of(codes.begin(), codes.end(), [](qint16 c) { return c == 0; });
    }
    void clear()
    {
        QCoreApplication::processEvents();
        codes.clear();
    }
    std::vector<qint16> codes;
};

/**
 * Asks until the brick answers (a few times at most), as the program's system check does before
 * a user starts a download: each download starts on a link that is known to work, so one failure
 * does not leave the next download with the single short tries a silent brick gets.
 */
void awaitBrick(HostSpirit &host)
{
    for (int i = 0; i < 5 && !host.IsBrickAlive(); ++i) {
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads through a line that loses and damages bytes."));
    parser.addHelpOption();
    const QCommandLineOption ratesOption(QStringLiteral("rates"), QStringLiteral("Fault rates, comma-separated."),
                                         QStringLiteral("list"), QStringLiteral("0.02,0.05"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the faults."), QStringLiteral("n"),
                                        QStringLiteral("1"));
    const QCommandLineOption programsOption(QStringLiteral("programs"), QStringLiteral("Library downloads per rate."),
                                            QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption firmwareOption(QStringLiteral("firmware"), QStringLiteral("Firmware downloads per rate."),
                                            QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption firmwareBytesOption(QStringLiteral("firmware-bytes"), QStringLiteral("Size of the image."),
                                                 QStringLiteral("n"), QStringLiteral("16384"));
    const QCommandLineOption baudOption(QStringLiteral("baud"), QStringLiteral("Pace the brick's line (0: unpaced)."),
                                        QStringLiteral("rate"), QStringLiteral("0"));
    parser.addOptions({ratesOption, seedOption, programsOption, firmwareOption, firmwareBytesOption, baudOption});
    parser.process(app);

    QList<double> rates;
    for (const QString &r : parser.value(ratesOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        rates << r.toDouble();
    const quint32 seed = parser.value(seedOption).toUInt();
    const int programs = parser.value(programsOption).toInt();
    const int firmwares = parser.value(firmwareOption).toInt();
    const int firmwareBytes = std::clamp(parser.value(firmwareBytesOption).toInt(), 256, 0x4C00);
    const int baud = parser.value(baudOption).toInt();

    ManualClock pauses(QDateTime::currentDateTime()); // the library's pauses are no link time
    LinkSettings settings;
    KeptMessages messages;
    AppContext base;
    base.settings = &settings;
    base.messages = &messages;
    base.clock = &pauses;
    const auto clean = cleanResults(base);

    QTemporaryDir dir;
    const QString firmwarePath = writeFirmware(dir, firmwareBytes);

    out() << "Fault soak through the serial tower path; line " << (baud > 0 ? QString::number(baud) + QStringLiteral(" baud") : QStringLiteral("unpaced"))
          << ", seed " << seed << ", " << programs << " library downloads (programs 1-" << kRcxPrograms << " in turn) and "
          << firmwares << " firmware downloads of " << firmwareBytes << " bytes per rate\n";

    for (const double rate : rates) {
        NoisyBrick noisy(rate, seed, baud);
        if (!noisy.opened) {
            out() << "cannot serve the brick: " << noisy.server.errorString() << Qt::endl;
            return 1;
        }
        auto host = makeTowerSpirit(noisy.server.devicePath());
        host->setBrickType(codes::bricktype::Rcx);
        host->OpenLink();
        DoneCodes done(*host);
        AppContext ctx = base;
        ctx.spirit = host.get();
        messages = KeptMessages();
        out() << "\nfaults " << rate << ":" << Qt::endl;

        Tally library;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < programs; ++i) {
            const int n = i % kRcxPrograms + 1;
            wipe(noisy.brick);
            done.clear();
            awaitBrick(*host);
            const bool sent = SendProgram(ctx, n);
            const bool reported = !sent || !done.allZero();
            const bool intact = memoryOf(noisy.brick) == clean.at(n);
            if (reported) {
                ++library.reported;
                library.reportedButIntact += intact ? 1 : 0;
            } else if (intact) {
                ++library.intact;
            } else {
                ++library.silentlyWrong;
                library.wrong << QStringLiteral("#%1 (program %2)").arg(i + 1).arg(n);
            }
        }
        printTally(QStringLiteral("library"), programs, library, timer.elapsed());

        Tally firmware;
        timer.start();
        for (int i = 0; i < firmwares; ++i) {
            noisy.brick.machine().setFirmwareInstalled(false); // the brick runs its ROM only
            done.clear();
            awaitBrick(*host);
            const bool sent = host->DownloadFirmware(firmwarePath);
            const bool unlocked = sent && !host->UnlockBrick(codes::kUnlockPhrase).isEmpty();
            const bool reported = !sent || !done.allZero() || !unlocked;
            const bool running = noisy.brick.snapshot().firmwareInstalled;
            if (reported) {
                ++firmware.reported;
                firmware.reportedButIntact += running ? 1 : 0;
            } else if (running) {
                ++firmware.intact;
            } else {
                ++firmware.silentlyWrong;
                firmware.wrong << QStringLiteral("#%1").arg(i + 1);
            }
        }
        printTally(QStringLiteral("firmware"), firmwares, firmware, timer.elapsed());
        out() << "  bytes damaged or lost on the line: " << noisy.server.bytesDamaged() << ", frames sent by the control: "
              << host->sendCount() << ", messages shown: " << messages.count;
        if (!messages.first.isEmpty())
            out() << " (first: " << messages.first << ")";
        out() << Qt::endl;
        host->CloseLink();
    }
    return 0;
}
