#pragma once

#include <QObject>
#include <QString>

#include <array>

namespace tarvex {

struct AppContext;

/**
 * The switchboard's behaviour: it relays Variable A (5) and Variable B (6) between a CyberMaster
 * on port 2 and an RCX on port 1 through the one control, re-configuring the control for each
 * unit before every exchange. It holds the texts of one window's six boxes; the window shows
 * them and reports the user's edits.
 */
class SwitchboardModel : public QObject {
    Q_OBJECT
public:
    /** The boxes of each unit's frame, from top to bottom. */
    enum class Box { Var1, Var2, Message };
    static constexpr int kCyberMaster = 0;
    static constexpr int kRcx = 1;
    static constexpr qint16 kVariableA = 5;
    static constexpr qint16 kVariableB = 6;
    /** The number that "get" asks each unit for, as a variable. */
    static constexpr qint16 kMessageNumber = 0;

    explicit SwitchboardModel(AppContext &context, QObject *parent = nullptr);

    QString text(Box box, int unit) const;
    bool continualExchange() const { return m_continualExchange; }
    void setContinualExchange(bool on) { m_continualExchange = on; }

    /**
     * Configures the control for unit `systemType` (1 the RCX on port 1 over infrared, anything
     * else the CyberMaster on port 2 over radio) and opens the link; a CyberMaster is unlocked.
     * It always opens the link again, even for the unit selected last.
     */
    void SelectUnit(int systemType);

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

private:
    QString &textRef(Box box, int unit);
    void show(Box box, int unit, qint16 value);
    void writeVariable(qint16 variable, qint16 value);
    qint16 pollVariable(qint16 variable);
    void varChanged(Box box, int unit);

    AppContext &m_context;
    std::array<std::array<QString, 2>, 3> m_texts;
    bool m_continualExchange = false;
    bool m_working = false;
};

} // namespace tarvex
