#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace tarvex {

struct AppContext;

/**
 * The switchboard's behaviour: it relays Variable A (5) and Variable B (6) between a CyberMaster
 * on port 2 and an RCX on port 1. Each exchange, each click and each edit is one job on a link
 * thread, whose own control is re-configured for each unit before every exchange (the shared
 * control, and the other windows' jobs, are never re-pointed). It holds the texts of one
 * window's six boxes; the window shows them and reports the user's edits. One job runs at a
 * time: a click or a tick while one runs does nothing.
 */
class SwitchboardModel : public QObject {
    Q_OBJECT
public:
    /** The boxes of each unit's frame, from top to bottom. */
    enum class Box { Var1, Var2, Message };
    static constexpr int kCyberMaster = 0;
    static constexpr int kRcx = 1;
    /** The ports of the two units. */
    static constexpr int kRcxPort = 1;
    static constexpr int kCyberMasterPort = 2;
    static constexpr qint16 kVariableA = 5;
    static constexpr qint16 kVariableB = 6;
    /** The number that "get" asks each unit for, as a variable. */
    static constexpr qint16 kMessageNumber = 0;

    explicit SwitchboardModel(AppContext &context, QObject *parent = nullptr);

    QString text(Box box, int unit) const;
    bool continualExchange() const { return m_continualExchange; }
    void setContinualExchange(bool on) { m_continualExchange = on; }

    /** Whether a job of the switchboard is running. */
    bool isWorking() const { return m_working; }

    /** The user changed the text of a variable box: the unit's variable takes its value. */
    void varEdited(Box box, int unit, const QString &text);
    /** "<-" (0), "->" (1), "^" (2) or "V" (3). */
    void CommandExchange_Click(int index);
    /** "get": each unit's message value into its message box. */
    void CommandGetMessage_Click();
    /** One tick of the continual exchange; nothing unless it is switched on. */
    void TimerExchange_Timer();

signals:
    /** The switchboard wrote `text` into a box (only when the text changed). */
    void textShown(tarvex::SwitchboardModel::Box box, int unit, const QString &text);
    /** A job started (true) or ended (false). */
    void workingChanged(bool working);

private:
    class Exchange;

    QString &textRef(Box box, int unit);
    /** Writes `text` into a box; whether it changed. On the windows' thread. */
    bool showText(Box box, int unit, const QString &text);
    bool startJob(std::function<void(Exchange &)> work);

    AppContext &m_context;
    std::array<std::array<QString, 2>, 3> m_texts;
    bool m_continualExchange = false;
    bool m_working = false;
    /** Whether the running job shows the busy pointer (a click's does, a tick's does not). */
    bool m_busyWhileWorking = false;
    /** A box edited while a job ran: its value goes to its unit when the job has ended. */
    struct PendingEdit {
        Box box;
        int unit;
    };
    std::optional<PendingEdit> m_pendingEdit;
};

} // namespace tarvex
