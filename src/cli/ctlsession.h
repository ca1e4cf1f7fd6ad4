#pragma once

#include "link/linksettings.h"
#include "link/portmap.h"
#include "link/spirit.h"
#include "cli/stderrmessages.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/downloadlog.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tarvex {

/** tarvexctl's exit statuses. */
enum class CtlStatus : int {
    Ok = 0,
    ScriptProblem = 1, ///< a line was not recognised or an operand could not be read
    LinkOrFile = 2,    ///< the link, a call on it, or a file failed; also a command line that makes no sense
};

/** The worse of two statuses. */
inline CtlStatus worse(CtlStatus a, CtlStatus b)
{
    return int(a) >= int(b) ? a : b;
}

class BrickBackends;
class DownloadEvents;
class CtlSession;

/**
 * One command of the command line: its name, the names of its operands, what it does, and
 * whether it needs the link to the brick. `check` looks at the operands before anything runs;
 * `run` carries the command out.
 */
struct CtlCommand {
    QString name;
    QStringList operands;
    QString summary;
    bool needsLink = true;
    std::function<QString(const QStringList &operands)> check; ///< empty text: fine; may be unset
    std::function<CtlStatus(CtlSession &session, const QStringList &operands)> run;
    /** Sends into a program slot, which is selected before the first such command. */
    bool needsSlot = false;
    /**
     * Options of this command alone, each with a value, written "name VALUE" (as the help shows
     * them), that may follow its operands as `--name VALUE` or `--name=VALUE`. `run` gets each
     * one given after the operands as the two words `--name` and VALUE.
     */
    QStringList valueOptions = {};
    /** Options of this command alone without a value (`--fast`, `--run`), handed to `run` as the word itself. */
    QStringList flagOptions = {};
};

/** The commands tarvexctl knows, in the order its help lists them. */
const std::vector<CtlCommand> &ctlCommands();

/** Where the link goes: the port number (1 to 4) the control is told, and its target. */
struct CtlPort {
    int port = 1;
    PortTarget target;
    bool isComPort = false; ///< chosen as COM1 to COM4
};

/**
 * Picks the port: `--port` (COM1 to COM4 through TARVEX_COMn, or a target itself), else
 * RCX_PORT, else TARVEX_COM1 (virtual when unset).
 */
CtlPort chooseCtlPort(const QString &option, const EnvironmentLookup &env);

/**
 * One run of tarvexctl: the options, the link it opens on first need, the download log whose
 * lines it prints, and the commands in order.
 */
class CtlSession {
public:
    /** Opens its link through `backends`, which must outlive the session. */
    explicit CtlSession(BrickBackends &backends);
    ~CtlSession();

    /** Runs a whole command line (without the program name) and returns the exit status. */
    CtlStatus run(const QStringList &arguments, const EnvironmentLookup &env = processEnvironment);

    static QString helpText();
    /** The program's name and version, as `--version` prints them. */
    static QString versionText();

    // For the commands.
    /** The context of the link: the control, the messages to standard error, the log, the clock. */
    const AppContext &context() const { return m_ctx; }
    LinkSettings &settings() { return m_settings; }
    /** Prints one line of the command's result on standard output. */
    void printLine(const QString &text);
    /** Lets the control's posted events (download reports) be handled, so their log lines print. */
    void processEvents();
    MessageService &messages() { return m_messages; }
    BrickBackends &backends() { return m_backends; }
    /** Readings `sensors` prints before it stops by itself; 0: until interrupted. */
    int sensorCount() const { return m_sensorCount; }

private:
    CtlStatus openLink();
    void closeLink();
    void printLog(const QString &appended);
    CtlStatus selectSlot();

    BrickBackends &m_backends;
    LinkSettings m_settings;
    bool m_cyberMaster = false;
    bool m_slotGiven = false;
    bool m_slotSelected = false;
    int m_sensorCount = 0;
    CtlPort m_port;
    StderrMessages m_messages;
    SystemClock m_clock;
    std::unique_ptr<Spirit> m_spirit;
    std::unique_ptr<DownloadEvents> m_events;
    std::unique_ptr<DownloadLog> m_log;
    AppContext m_ctx;
    bool m_linkOpen = false;
    CtlStatus m_eventStatus = CtlStatus::Ok;
};

} // namespace tarvex
