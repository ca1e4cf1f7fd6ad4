/*
 * Runs tarvexctl. CtlSession::run reads the options and turns the commands into a plan: each is
 * looked up in ctlCommands, its operands are checked and its own options collected. Only then does
 * run choose the port, build the download log and fill the shared AppContext. The planned commands
 * run in order against one Spirit; the link is opened before the first command that needs it, and
 * a program slot is selected before the first that needs one. Statuses are combined with worse,
 * including failures reported by DownloadEvents, a LinkOrFile status stops the remaining commands,
 * and the link is closed at the end or, if still open, by the destructor.
 */
#include "cli/ctlsession.h"

#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/protocol/opcodes.h"
#include "cli/checkingtrace.h"
#include "cli/ctloptions.h"
#include "download/downloadevents.h"
#include "download/nqccompiler.h"
#include "download/nqcprogram.h"
#include "download/programlibrary.h"
#include "graph/datalog.h"
#include "graph/datalogupload.h"
#include "graph/textfile.h"
#include "interpreter/interpreter.h"
#include "link/brickcodes.h"
#include "link/linksetup.h"
#include "link/routingspirit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tarvex {

namespace {

// Maps an interpreter summary onto the exit status: a file or call failure outranks unrecognised
// lines or unread operands, which outrank success.
CtlStatus statusOf(const InterpretSummary &s)
{
    if (s.fileFailed || s.callFailed)
        return CtlStatus::LinkOrFile;
    if (s.unrecognised > 0 || s.operandFailures > 0)
        return CtlStatus::ScriptProblem;
    return CtlStatus::Ok;
}

QString checkNumber(const QString &what, const QString &word, bool source)
{
    // Source operands are lower-cased before ReadSource reads them; plain numbers go to
    // StrictNumber unchanged.
    const NumberReading r = source ? ReadSource(word.toLower()) : StrictNumber(word);
    if (r.ok())
        return {};
    return QStringLiteral("%1 %2 is not %3").arg(what, quoteTraceText(word),
                                                 source ? QStringLiteral("a source name or a number")
                                                        : QStringLiteral("a number from -32768 to 32767"));
}

CtlStatus runScript(CtlSession &session, const QStringList &operands)
{
    const AppContext &ctx = session.context();
    const QString path = operands.at(0);
    // The download window's header line, then the script into the brick.
    ctx.downloadLog->append(
        ctx.downloadLog->interpretFileLine(QFileInfo(path).fileName(), session.settings().programSlot + 1));
    InterpretSummary summary;
    // Only the summary filled here decides the status.
    InterpretFile(ctx, path, &summary);
    return statusOf(summary);
}

CtlStatus checkScript(CtlSession &session, const QStringList &operands)
{
    // A dry run: every call as a trace line on standard output, no brick, no log, and waits
    // that pass at once on a clock that only moves when asked to sleep. A call that the brick's
    // control would refuse stops it where the run would stop, with the same message.
    QString reason;
    // The trace target "-" comes from the backends; the session's link is neither opened nor used.
    std::shared_ptr<QIODevice> out = session.backends().openTrace(QStringLiteral("-"), &reason);
    if (!out) {
        session.messages().show(QStringLiteral("Cannot write the trace: %1").arg(reason));
        return CtlStatus::LinkOrFile;
    }
    // The brick kind follows the session's brick type setting and decides how CheckingTrace builds
    // and encodes calls.
    const BrickKind kind = session.settings().brickType == codes::bricktype::CyberMaster ? BrickKind::CyberMaster
                                                                                         : BrickKind::Rcx;
    auto trace = std::make_unique<CheckingTrace>(out, kind);
    ManualClock clock(QDateTime::currentDateTime());
    // A fresh AppContext is used instead of the session's; only spirit, messages and clock are set
    // on it here.
    AppContext ctx;
    ctx.spirit = trace.get();
    ctx.messages = &session.messages();
    ctx.clock = &clock;
    InterpretSummary summary;
    InterpretFile(ctx, operands.at(0), &summary);
    return statusOf(summary);
}

CtlStatus runLibrary(CtlSession &session, const QStringList &operands)
{
    const AppContext &ctx = session.context();
    // The operand was already checked by the command's check, so the value is used without testing
    // ok.
    const int number = StrictNumber(operands.at(0)).value;
    // A number outside 1 to kLibraryPrograms gets no log line, and its failure counts as a script
    // problem instead of a link failure.
    if (number >= 1 && number <= kLibraryPrograms)
        ctx.downloadLog->append(ctx.downloadLog->loadProgramLine(number, session.settings().programSlot + 1));
    if (SendProgram(ctx, number))
        return CtlStatus::Ok;
    return number >= 1 && number <= kLibraryPrograms ? CtlStatus::LinkOrFile : CtlStatus::ScriptProblem;
}

CtlStatus runProgramFile(CtlSession &session, const QStringList &operands)
{
    const AppContext &ctx = session.context();
    const QString path = operands.at(0);
    // The file kind is judged from the path alone, before anything is logged or sent, and an
    // unknown kind is a file failure.
    if (!NqcCompiler::isSourceFile(path) && !NqcCompiler::isImageFile(path)) {
        session.messages().show(
            QStringLiteral("%1 is neither an NQC source (.nqc) nor a compiled program (.rcx).").arg(path));
        return CtlStatus::LinkOrFile;
    }
    ctx.downloadLog->append(ctx.downloadLog->programFileLine(QFileInfo(path).fileName(), session.settings().programSlot + 1));
    // --run reaches the operands only as a flag option collected by run.
    const NqcSendResult r = SendNqcProgram(ctx, path, operands.contains(QStringLiteral("--run")));
    if (r.ok())
        return CtlStatus::Ok;
    // A compile error in the source is the script's fault; every other failure is a link or file
    // failure.
    return r.status == NqcSendResult::Status::CompileError ? CtlStatus::ScriptProblem : CtlStatus::LinkOrFile;
}

CtlStatus runPoll(CtlSession &session, const QStringList &operands)
{
    const AppContext &ctx = session.context();
    const qint16 source = ReadSource(operands.at(0).toLower()).value;
    const qint16 number = StrictNumber(operands.at(1)).value;
    const qint16 value = ctx.spirit->Poll(source, number);
    // Poll's returned value cannot show a failure, so the spirit's error is read right after the
    // call.
    if (ctx.spirit->error() != SpiritError::NoError) {
        session.messages().show(QStringLiteral("Poll(%1, %2) failed: %3").arg(source).arg(number).arg(ctx.spirit->errorString()));
        return CtlStatus::LinkOrFile;
    }
    session.printLine(QString::number(value));
    return CtlStatus::Ok;
}

HostSpirit *hostOf(CtlSession &session)
{
    // Null when the session's spirit is not a HostSpirit; the battery, version and progress
    // features below depend on it.
    return dynamic_cast<HostSpirit *>(session.context().spirit);
}

CtlStatus runStatus(CtlSession &session, const QStringList &)
{
    Spirit &s = *session.context().spirit;
    const bool tower = s.IsTowerAlive();
    const bool brick = s.IsBrickAlive();
    session.printLine(QStringLiteral("Tower: %1").arg(tower ? QStringLiteral("alive") : QStringLiteral("not answering")));
    session.printLine(QStringLiteral("Brick: %1").arg(brick ? QStringLiteral("responds") : QStringLiteral("not answering")));
    HostSpirit *host = hostOf(session);
    // Without an answer from the brick or without a host control, little more is printed; a brick
    // that answers still gives Ok.
    if (!brick || !host) {
        if (brick)
            session.printLine(QStringLiteral("Battery and firmware: not known on this port"));
        return brick ? CtlStatus::Ok : CtlStatus::LinkOrFile;
    }
    CtlStatus status = CtlStatus::Ok;
    // The versions first: a brick running only its ROM answers nothing about its battery.
    const auto v = host->versions();
    // The error is taken now, because the battery query below may replace errorString.
    const QString versionsError = v ? QString() : host->errorString();
    // A brick without firmware is not asked for its battery, and this is not counted as a failure.
    if (v && !v->hasFirmware()) {
        session.printLine(QStringLiteral("Battery: not known (the brick runs only its ROM)"));
    } else if (const auto mv = host->batteryMillivolts()) {
        // Millivolts are shown as volts with two decimals; for example 7850 prints Battery: 7.85
        // V.
        session.printLine(QStringLiteral("Battery: %1 V").arg(*mv / 1000.0, 0, 'f', 2));
    } else {
        session.printLine(QStringLiteral("Battery: not known (%1)").arg(host->errorString()));
        status = CtlStatus::LinkOrFile;
    }
    if (v) {
        const QString rom = QStringLiteral("ROM %1").arg(versionText(v->romMajor, v->romMinor));
        if (v->hasFirmware())
            session.printLine(QStringLiteral("Firmware: %1 (%2)").arg(versionText(v->firmwareMajor, v->firmwareMinor), rom));
        else
            session.printLine(QStringLiteral("Firmware: none (%1)").arg(rom));
    } else {
        session.printLine(QStringLiteral("Firmware: not known (%1)").arg(versionsError));
        status = CtlStatus::LinkOrFile;
    }
    return status;
}

/** One line of progress: a bar on a terminal, rewritten in place. */
QString progressBar(qint64 done, qint64 total, qint64 elapsedMs)
{
    constexpr int kWidth = 30;
    // A total of zero counts as complete: 100% and a full bar, with no division by zero. Example:
    // done 500 of 2000 after 3000 ms gives 25%, 7 filled cells (500*30/2000 truncated), and
    // (3000*1500/500 + 999)/1000 = 9 s left, where the +999 rounds the seconds up.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    const int filled = total > 0 ? int(done * kWidth / total) : kWidth;
    // "--" stays while nothing is done, since no rate can be estimated yet.
    QString left = QStringLiteral("--");
    if (done > 0 && done < total)
        left = QStringLiteral("%1 s").arg((elapsedMs * (total - done) / done + 999) / 1000);
    else if (done >= total)
        left = QStringLiteral("0 s");
    return QStringLiteral("[%1%2] %3%  %4/%5 bytes  %6 left")
        .arg(QString(filled, u'#'), QString(kWidth - filled, u' '))
        .arg(percent, 3)
        .arg(done)
        .arg(total)
        .arg(left);
}

CtlStatus runFirmware(CtlSession &session, const QStringList &operands)
{
    Spirit &s = *session.context().spirit;
    // Progress is redrawn in place only when standard output is a terminal; otherwise each step
    // gets a line of its own.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const QDateTime started = session.context().clock->now();
    const bool fast = operands.contains(QStringLiteral("--fast"));
    QMetaObject::Connection progress;
    QMetaObject::Connection note;
    if (HostSpirit *host = hostOf(session)) {
        // A note breaks into the bar, so on a terminal a line feed ends the bar's line first.
        note = QObject::connect(host, &Spirit::transferNote, host, [&](const QString &text) {
            if (terminal)
                std::fputc('\n', stdout);
            session.messages().show(text);
        });
        progress = QObject::connect(host, &Spirit::transferProgress, host, [&](qint64 done, qint64 total) {
            // Elapsed time is measured on the session clock from the start of this command and
            // feeds the time-left estimate.
            const qint64 ms = started.msecsTo(session.context().clock->now());
            if (terminal) {
                // The carriage return goes back to the line's start, so each update overwrites the
                // previous bar; a line feed ends it once done reaches total.
                std::fputs(("\r" + progressBar(done, total, ms)).toLocal8Bit().constData(), stdout);
                if (done >= total)
                    std::fputc('\n', stdout);
                std::fflush(stdout);
            } else {
                session.printLine(QStringLiteral("firmware: %1 of %2 bytes").arg(done).arg(total));
            }
        });
    }
    const bool ok = fast ? s.DownloadFirmwareFast(operands.at(0)) : s.DownloadFirmware(operands.at(0));
    // Both connections are removed after the download because the lambdas capture locals of this
    // function by reference; with no host they are default connections and disconnecting them does
    // nothing.
    QObject::disconnect(progress);
    QObject::disconnect(note);
    if (!ok) {
        session.messages().show(QStringLiteral("The firmware download failed: %1").arg(s.errorString()));
        return CtlStatus::LinkOrFile;
    }
    return CtlStatus::Ok;
}

// Set by the SIGINT handler that runSensors installs, and cleared at the start of each run.
std::atomic_bool g_interrupted{false};

CtlStatus runSensors(CtlSession &session, const QStringList &)
{
    Spirit &s = *session.context().spirit;
    g_interrupted = false;
    // The handler is a lambda without captures, so it converts to a plain function pointer; the
    // earlier handler is kept for restoring.
    const auto previous = std::signal(SIGINT, [](int) { g_interrupted = true; });
    CtlStatus status = CtlStatus::Ok;
    const int count = session.sensorCount();
    // A count of 0 or less means no --count was given, and readings go on until interrupted.
    for (int n = 0; (count <= 0 || n < count) && !g_interrupted; ++n) {
        // The half-second pause comes only between readings, so --count 1 reads once without
        // waiting.
        if (n > 0)
            session.context().clock->sleepFor(std::chrono::milliseconds(500));
        // Checked again after the sleep, so an interrupt during the pause prints no further line.
        if (g_interrupted)
            break;
        QStringList values;
        // Inputs 0 to 2 are polled and printed as 1 to 3, each value right-aligned in five
        // columns.
        for (qint16 input = 0; input < 3; ++input) {
            const qint16 v = s.Poll(codes::source::SensorValue, input);
            if (s.error() != SpiritError::NoError) {
                session.messages().show(QStringLiteral("Reading sensor %1 failed: %2").arg(input + 1).arg(s.errorString()));
                status = CtlStatus::LinkOrFile;
                // One failed input drops the whole line and ends the loop; lines printed earlier
                // stay.
                break;
            }
            values << QStringLiteral("%1: %2").arg(input + 1).arg(v, 5);
        }
        if (status != CtlStatus::Ok)
            break;
        session.printLine(values.join(QStringLiteral("  ")));
    }
    // The loop only ever leaves through here, so the previous SIGINT handler is restored on every
    // path.
    std::signal(SIGINT, previous);
    return status;
}

/** The value given to a command's own option, such as `--csv FILE`; null when it was not given. */
QString commandOption(const QStringList &operands, const QString &name)
{
    QString value;
    // The loop stops one word short of the end, so a trailing --name with no value is ignored; run
    // has already refused that case.
    for (qsizetype i = 0; i + 1 < operands.size(); ++i) {
        if (operands.at(i) == QStringLiteral("--") + name)
            value = operands.at(++i); // the last one given counts
    }
    return value;
}

/** One datalog entry as `datalog` prints it: index, source, number and value in columns. */
QString datalogLine(const datalog::Entry &e)
{
    // Index in four columns, source name left-aligned in eight, number in two and value in six.
    return QStringLiteral("%1  %2 %3  %4")
        .arg(e.index, 4)
        .arg(datalog::sourceName(e.source), -8)
        .arg(e.number, 2)
        .arg(e.value, 6);
}

CtlStatus runDatalog(CtlSession &session, const QStringList &operands)
{
    const QString csvPath = commandOption(operands, QStringLiteral("csv"));
    DatalogUpload upload(session.context().spirit);
    // DatalogUpload reports through signals, so a local event loop waits for finished or failed.
    QEventLoop wait;
    std::optional<QList<datalog::Entry>> entries;
    QString failure;
    QObject::connect(&upload, &DatalogUpload::finished, &wait, [&](const QList<datalog::Entry> &got) {
        entries = got;
        wait.quit();
    });
    QObject::connect(&upload, &DatalogUpload::failed, &wait, [&](const QString &why) {
        failure = why;
        wait.quit();
    });
    upload.start();
    // If start already finished or failed, its quit came before exec and would be lost, so exec
    // runs only while the upload is still running.
    if (upload.isRunning())
        wait.exec();
    // entries is set only by finished; otherwise the reason given by failed is shown.
    if (!entries) {
        session.messages().show(failure);
        return CtlStatus::LinkOrFile;
    }
    // An empty datalog is reported but still succeeds, producing an empty CSV or no lines.
    if (entries->isEmpty())
        session.messages().show(QStringLiteral("The brick's datalog is empty."));
    // --csv - writes the CSV to standard output, another --csv value names a file, and without
    // --csv each entry is printed as a line.
    if (csvPath == QStringLiteral("-")) {
        std::fputs(datalog::csvText(*entries).toUtf8().constData(), stdout);
        std::fflush(stdout);
    } else if (!csvPath.isNull()) {
        QString error;
        if (!writeTextFile(csvPath, datalog::csvText(*entries), &error)) {
            session.messages().show(error);
            return CtlStatus::LinkOrFile;
        }
    } else {
        for (const datalog::Entry &e : std::as_const(*entries))
            session.printLine(datalogLine(e));
    }
    return CtlStatus::Ok;
}

} // namespace

const std::vector<CtlCommand> &ctlCommands()
{
    // The table is built once, on first call, and run and helpText both read it. A check, where
    // given, sees the command's operands before any command runs, and a value option is written
    // with its placeholder, as in "csv FILE", of which run compares only the first word.
    static const std::vector<CtlCommand> commands = {
        {QStringLiteral("run"), {QStringLiteral("SCRIPT")},
         QStringLiteral("interpret a script into the brick, as the download window does; log lines on standard "
                        "output"),
         true, nullptr, runScript, true},
        {QStringLiteral("check"), {QStringLiteral("SCRIPT")},
         QStringLiteral("dry run: print the trace of every call the script makes, without the waits, stopping "
                        "where run would stop; needs no brick"),
         false, nullptr, checkScript},
        {QStringLiteral("library"), {QStringLiteral("N")},
         QStringLiteral("send library program N (1 to 9); log lines on standard output"), true,
         [](const QStringList &o) { return checkNumber(QStringLiteral("Program number"), o.at(0), false); },
         runLibrary, true},
        {QStringLiteral("program"), {QStringLiteral("FILE")},
         QStringLiteral("download an NQC program into the slot: a source (.nqc, compiled by nqc for the brick) or "
                        "a compiled image (.rcx); with --run start it; log lines on standard output"),
         true, nullptr, runProgramFile, false, {}, {QStringLiteral("run")}},
        {QStringLiteral("poll"), {QStringLiteral("SOURCE"), QStringLiteral("NUMBER")},
         QStringLiteral("print a value of the brick in decimal (SOURCE by name, as in scripts, or by code)"), true,
         [](const QStringList &o) {
             // The source is checked first; the number's message is returned only when the source
             // can be read.
             QString why = checkNumber(QStringLiteral("Source"), o.at(0), true);
             return why.isEmpty() ? checkNumber(QStringLiteral("Number"), o.at(1), false) : why;
         },
         runPoll},
        {QStringLiteral("status"), {},
         QStringLiteral("print whether the tower and the brick answer, the battery voltage and the firmware version"),
         true, nullptr, runStatus},
        {QStringLiteral("firmware"), {QStringLiteral("FILE")},
         QStringLiteral("load a firmware file (.lgo) into the brick, with its progress; --fast: at 4800 baud "
                        "without complement bytes, about four times as fast (a serial tower only)"),
         true, nullptr, runFirmware, false, {}, {QStringLiteral("fast")}},
        {QStringLiteral("sensors"), {},
         QStringLiteral("print the three sensor values twice a second until interrupted (Ctrl+C) or --count "
                        "readings"),
         true, nullptr, runSensors},
        {QStringLiteral("datalog"), {},
         QStringLiteral("print the brick's datalog, an entry a line (index, source, number, value); with "
                        "--csv FILE write it as CSV (\"-\": standard output)"),
         true, nullptr, runDatalog, false, {QStringLiteral("csv FILE")}},
    };
    return commands;
}

CtlPort chooseCtlPort(const QString &option, const EnvironmentLookup &env)
{
    // Only COM1 to COM4 count as COM ports, in any case, once surrounding spaces are trimmed.
    static const QRegularExpression com(QStringLiteral("^com([1-4])$"), QRegularExpression::CaseInsensitiveOption);
    const auto fromText = [&](const QString &text) -> CtlPort {
        const QRegularExpressionMatch m = com.match(text.trimmed());
        if (m.hasMatch()) {
            const int port = m.captured(1).toInt();
            // A COM name takes its target from portTarget for that number and is marked as a COM
            // port.
            return {port, portTarget(port, env), true};
        }
        // Any other text is parsed as a target, with 1 as the port number.
        return {1, PortTarget::parse(text)};
    };
    // A given --port comes first, then a non-blank RCX_PORT, then the target of port 1.
    if (!option.isNull())
        return fromText(option);
    const QString rcxPort = env(QStringLiteral("RCX_PORT"));
    if (!rcxPort.trimmed().isEmpty())
        return fromText(rcxPort);
    return {1, portTarget(1, env)};
}

CtlSession::CtlSession(BrickBackends &backends)
    : m_backends(backends)
{
}

// The destructor closes a link left open, just as run does at its end.
CtlSession::~CtlSession()
{
    closeLink();
}

QString CtlSession::versionText()
{
    return QStringLiteral("tarvexctl %1").arg(QCoreApplication::applicationVersion());
}

QString CtlSession::helpText()
{
    QString text = QStringLiteral(
        "Usage: tarvexctl [--port PORT] [--cybermaster] [--slot 1..5] COMMAND [OPERANDS] [COMMAND [OPERANDS]]...\n"
        "Controls a programmable brick without the windows. The commands run in order on one link.\n"
        "\n"
        "Options (before the first command; --port=PORT works as --port PORT):\n"
        "  --port PORT    COM1 to COM4 (the target in TARVEX_COM1 to TARVEX_COM4), a device path,\n"
        "                 \"usb\" (the first USB tower), \"usb:PATH\" (that USB tower device, such as\n"
        "                 tarvex-brick --usb PATH serves), \"virtual\" or \"trace:FILE\" (\"trace:-\" for\n"
        "                 standard output).\n"
        "                 Without it: RCX_PORT, then TARVEX_COM1, then the virtual brick.\n"
        "  --cybermaster  the brick is a CyberMaster on a radio tower (it is unlocked after opening)\n"
        "  --slot N       select program slot N (1 to 5) before the first command (default 3)\n"
        "  --count N      sensors: stop after N readings\n"
        "  -h, --help     show this text\n"
        "  --version      show the version\n"
        "\n"
        "Commands:\n");
    for (const CtlCommand &c : ctlCommands()) {
        QString head = (c.name + u' ' + c.operands.join(u' ')).trimmed();
        for (const QString &option : c.valueOptions)
            head += QStringLiteral(" [--%1]").arg(option);
        for (const QString &option : c.flagOptions)
            head += QStringLiteral(" [--%1]").arg(option);
        text += QStringLiteral("  %1 %2\n").arg(head.leftJustified(20), c.summary);
    }
    text += QStringLiteral(
        "\n"
        "Messages go to standard error. Exit status: 0 success; 1 a script line was not recognised, an\n"
        "operand could not be read, or no such program; 2 a link, call or file failure, or a command\n"
        "line that cannot be understood.\n");
    return text;
}

void CtlSession::printLine(const QString &text)
{
    printToTerminal(text, stdout);
}

void CtlSession::printLog(const QString &appended)
{
    // Every log line begins with the log's line break; on a terminal a line ends in a line feed.
    QString text = appended;
    // Example: an append of break, A, break, B prints A and B on two lines, with the leading break
    // dropped and the inner one turned into a line feed.
    if (text.startsWith(DownloadLog::lineBreak()))
        text.remove(0, DownloadLog::lineBreak().size());
    text.replace(DownloadLog::lineBreak(), QStringLiteral("\n"));
    printLine(text);
}

// Called after each step of run, so that what the step posted is handled before its status is
// read.
void CtlSession::processEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

CtlStatus CtlSession::openLink()
{
    // A new spirit is made for the chosen port and target each time the link opens, and the
    // context points at it.
    m_spirit = m_backends.make(m_port.port, m_port.target);
    m_ctx.spirit = m_spirit.get();
    // The download events are handled as the windows handle them: log lines, "Download error",
    // and the unlock that new firmware needs before it runs.
    m_events = std::make_unique<DownloadEvents>(m_ctx);
    // Any event handled without success sets the event status to LinkOrFile, and run folds that
    // into its result after each command.
    QObject::connect(m_events.get(), &DownloadEvents::handled, m_events.get(), [this](qint16, bool ok) {
        if (!ok)
            m_eventStatus = CtlStatus::LinkOrFile;
    });

    Spirit &s = *m_spirit;
    // The main window's order: brick type, port, link type, then open.
    s.setBrickType(m_cyberMaster ? codes::bricktype::CyberMaster : codes::bricktype::Rcx);
    s.setComPort(m_port.port);
    s.setLinkType(m_cyberMaster ? codes::linktype::Radio : codes::linktype::Infrared);
    const auto failed = [&](const QString &what) {
        m_messages.show(QStringLiteral("%1 failed: %2").arg(what, s.errorString()));
        return CtlStatus::LinkOrFile;
    };
    // Done means no step failed; each path below sets failedAt to the step where it stopped.
    UnlockStep failedAt = UnlockStep::Done;
    if (m_cyberMaster) {
        // A CyberMaster is opened and unlocked in the one sequence; a failed step ends it.
        const auto showReply = [this](const QString &reply) {
            if (!reply.isEmpty())
                m_messages.show(reply);
        };
        // The unlock's replies are shown as messages when they are not empty.
        failedAt = openAndUnlock(s, showReply, true);
    } else if (!s.OpenLink()) {
        failedAt = UnlockStep::OpenLink;
    }
    if (failedAt == UnlockStep::OpenLink)
        return failed(QStringLiteral("Opening the link"));
    // The link counts as open once opening succeeded, even if the unlock then fails, so closeLink
    // still closes it.
    m_linkOpen = true;
    if (failedAt != UnlockStep::Done)
        return failed(QStringLiteral("Unlocking the CyberMaster"));
    // A slot asked for is selected at once; otherwise only before the first command that sends
    // a program, so that a brick running only its ROM (which knows no slots) can still be asked
    // for its status or given firmware.
    if (m_slotGiven)
        return selectSlot();
    return CtlStatus::Ok;
}

CtlStatus CtlSession::selectSlot()
{
    // Marked selected before the attempt, so a failed selection is not tried again by later
    // commands.
    m_slotSelected = true;
    Spirit &s = *m_spirit;
    // programSlot is zero-based, so the message adds one to name the slot as it was given.
    if (!s.SelectProgramSlot(m_settings.programSlot)) {
        m_messages.show(QStringLiteral("Selecting program slot %1 failed: %2")
                            .arg(m_settings.programSlot + 1)
                            .arg(s.errorString()));
        return CtlStatus::LinkOrFile;
    }
    return CtlStatus::Ok;
}

void CtlSession::closeLink()
{
    // Closing only an open link lets both run and the destructor call this.
    if (m_linkOpen && m_spirit) {
        m_spirit->CloseLink();
        m_linkOpen = false;
        // Events raised by closing are handled before returning.
        processEvents();
    }
}

CtlStatus CtlSession::run(const QStringList &arguments, const EnvironmentLookup &env)
{
    // Usage errors report LinkOrFile, the status helpText lists for a command line that cannot be
    // understood.
    const auto usage = [&](const QString &why) {
        m_messages.show(QStringLiteral("tarvexctl: %1\nTry tarvexctl --help.").arg(why));
        return CtlStatus::LinkOrFile;
    };

    // The options, then the commands with their operands; everything is read before anything runs.
    const CtlOptions options = readCtlOptions(arguments, env);
    // Help and version come before any error in the command line and return before any command is
    // looked up.
    if (options.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return CtlStatus::Ok;
    }
    if (options.version) {
        printLine(versionText());
        return CtlStatus::Ok;
    }
    if (!options.error.isEmpty())
        return usage(options.error);
    m_cyberMaster = options.cyberMaster;
    if (options.slot > 0) {
        // --slot N is stored zero-based, so --slot 1 gives programSlot 0; without --slot the
        // settings' slot stands.
        m_settings.programSlot = qint16(options.slot - 1);
        m_slotGiven = true;
    }
    m_sensorCount = options.count;
    const QString portOption = options.port;
    const QStringList &commandLine = options.commands;
    qsizetype i = 0;

    // One step of the plan: the table entry and its operands, with the command's own options
    // appended.
    struct Planned {
        const CtlCommand *command;
        QStringList operands;
    };
    std::vector<Planned> plan;
    while (i < commandLine.size()) {
        const QString name = commandLine.at(i++);
        const auto &commands = ctlCommands();
        const auto it = std::find_if(commands.begin(), commands.end(),
                                     [&](const CtlCommand &c) { return c.name == name; });
        if (it == commands.end()) {
            // A word with a dash in command position cannot be an option here, since options must
            // come before the first command.
            if (name.size() > 1 && name.startsWith(u'-'))
                return usage(QStringLiteral("the option %1 must come before the first command").arg(name));
            return usage(QStringLiteral("unknown command %1").arg(name));
        }
        // Example: poll 9 leaves one word for two operands, so the message is poll needs SOURCE
        // NUMBER.
        if (commandLine.size() - i < it->operands.size())
            return usage(QStringLiteral("%1 needs %2").arg(name, it->operands.join(u' ')));
        QStringList operands = commandLine.mid(i, it->operands.size());
        i += it->operands.size();
        // After the fixed operands, words that begin with -- are taken as this command's options
        // until one is not known; that word then begins the next command or is reported as
        // unknown.
        while (i < commandLine.size() && commandLine.at(i).startsWith(QStringLiteral("--"))) {
            const QString word = commandLine.at(i);
            const QString option = word.section(u'=', 0, 0).mid(2);
            // A flag option is kept as written; a flag written with =value is not taken as a flag
            // and goes on to the value-option test.
            if (it->flagOptions.contains(option) && !word.contains(u'=')) {
                ++i;
                operands << word;
                continue;
            }
            const bool known = std::any_of(it->valueOptions.cbegin(), it->valueOptions.cend(),
                                           [&](const QString &o) { return o.section(u' ', 0, 0) == option; });
            if (!known)
                break;
            ++i;
            QString value;
            // The value comes from --name=VALUE or from the next word, so --csv out.csv and
            // --csv=out.csv both add --csv and out.csv.
            if (word.contains(u'=')) {
                value = word.section(u'=', 1);
            } else if (i < commandLine.size()) {
                value = commandLine.at(i++);
            } else {
                return usage(QStringLiteral("%1 --%2 needs a value").arg(name, option));
            }
            // An empty value, as in --csv=, is refused just like no value at all.
            if (value.isEmpty())
                return usage(QStringLiteral("%1 --%2 needs a value").arg(name, option));
            operands << QStringLiteral("--") + option << value;
        }
        if (it->check) {
            const QString why = it->check(operands);
            if (!why.isEmpty()) {
                // A failed check is a script problem, not a usage error, and nothing has run yet.
                m_messages.show(QStringLiteral("tarvexctl: %1: %2").arg(name, why));
                return CtlStatus::ScriptProblem;
            }
        }
        plan.push_back({&*it, operands});
    }
    if (plan.empty())
        return usage(QStringLiteral("no command given"));

    // The port is chosen, and the log and context set up, only after the whole plan was read, so a
    // bad command line opens nothing.
    m_port = chooseCtlPort(portOption, env);
    m_log = std::make_unique<DownloadLog>(&m_clock);
    // Each log append is printed on standard output through printLog.
    QObject::connect(m_log.get(), &DownloadLog::appended, m_log.get(), [this](const QString &t) { printLog(t); });
    m_ctx.settings = &m_settings;
    m_ctx.messages = &m_messages;
    m_ctx.clock = &m_clock;
    m_ctx.downloadLog = m_log.get();

    CtlStatus status = CtlStatus::Ok;
    for (const Planned &p : plan) {
        // The link is opened once, before the first command that needs it; check runs without one.
        if (p.command->needsLink && !m_linkOpen) {
            status = worse(status, openLink());
            processEvents();
            if (status == CtlStatus::LinkOrFile)
                break;
        }
        // A CyberMaster has one program and selects a slot only when one was asked for.
        if (p.command->needsSlot && !m_slotSelected && !m_cyberMaster) {
            status = worse(status, selectSlot());
            if (status == CtlStatus::LinkOrFile)
                break;
        }
        status = worse(status, p.command->run(*this, p.operands));
        processEvents();
        // Failures reported by download events during the command count against it.
        status = worse(status, m_eventStatus);
        // After a link or file failure the later commands would only fail the same way.
        if (status == CtlStatus::LinkOrFile)
            break;
    }
    closeLink();
    // The event status is folded in once more for events handled while the link closed.
    return worse(status, m_eventStatus);
}

} // namespace tarvex
