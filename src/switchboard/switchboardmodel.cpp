#include "switchboard/switchboardmodel.h"

#include "link/brickcodes.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "switchboard/boxvalue.h"

namespace tarvex {

namespace {

/** Marks the switchboard as busy for as long as it lives, so a timer tick cannot cut in. */
class WorkGuard {
public:
    explicit WorkGuard(bool &flag)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = true;
    }
    ~WorkGuard() { m_flag = m_previous; }
    WorkGuard(const WorkGuard &) = delete;
    WorkGuard &operator=(const WorkGuard &) = delete;

private:
    bool &m_flag;
    bool m_previous;
};

} // namespace

SwitchboardModel::SwitchboardModel(AppContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
}

QString SwitchboardModel::text(Box box, int unit) const
{
    return m_texts[size_t(box)][unit == kRcx ? 1 : 0];
}

QString &SwitchboardModel::textRef(Box box, int unit)
{
    return m_texts[size_t(box)][unit == kRcx ? 1 : 0];
}

void SwitchboardModel::SelectUnit(int systemType)
{
    BusyGuard busy(m_context.busy);
    Spirit *spirit = m_context.spirit;
    if (!spirit)
        return;
    if (systemType == kRcx) {
        spirit->setBrickType(codes::bricktype::Rcx);
        spirit->setComPort(1);
        spirit->setLinkType(codes::linktype::Infrared);
        spirit->OpenLink();
    } else {
        spirit->setBrickType(codes::bricktype::CyberMaster);
        spirit->setComPort(2);
        spirit->setLinkType(codes::linktype::Radio);
        spirit->OpenLink();
        spirit->UnlockBrick(codes::kUnlockPhrase);
        spirit->FinishUnlock();
    }
}

qint16 SwitchboardModel::pollVariable(qint16 variable)
{
    return m_context.spirit ? m_context.spirit->Poll(codes::source::Variable, variable) : qint16(0);
}

void SwitchboardModel::writeVariable(qint16 variable, qint16 value)
{
    if (m_context.spirit)
        m_context.spirit->SetVar(variable, codes::source::Constant, value);
}

void SwitchboardModel::varChanged(Box box, int unit)
{
    SelectUnit(unit);
    writeVariable(box == Box::Var1 ? kVariableA : kVariableB, boxValue(text(box, unit)));
}

void SwitchboardModel::varEdited(Box box, int unit, const QString &newText)
{
    if (box == Box::Message)
        return; // the message boxes are read-only
    WorkGuard working(m_working);
    textRef(box, unit) = newText;
    varChanged(box, unit);
}

void SwitchboardModel::show(Box box, int unit, qint16 value)
{
    const QString shown = QString::number(value);
    if (text(box, unit) == shown)
        return;
    textRef(box, unit) = shown;
    emit textShown(box, unit, shown);
    if (box != Box::Message)
        varChanged(box, unit);
}

void SwitchboardModel::CommandExchange_Click(int index)
{
    WorkGuard working(m_working);
    BusyGuard busy(m_context.busy);
    switch (index) {
    case 0: { // "<-": Variable B from the RCX to the CyberMaster
        SelectUnit(kRcx);
        const qint16 v = pollVariable(kVariableB);
        show(Box::Var2, kRcx, v);
        SelectUnit(kCyberMaster);
        writeVariable(kVariableB, v);
        show(Box::Var2, kCyberMaster, v);
        break;
    }
    case 1: { // "->": Variable A from the CyberMaster to the RCX
        SelectUnit(kCyberMaster);
        const qint16 v = pollVariable(kVariableA);
        show(Box::Var1, kCyberMaster, v);
        SelectUnit(kRcx);
        writeVariable(kVariableA, v);
        show(Box::Var1, kRcx, v);
        break;
    }
    case 2: { // "^": on the CyberMaster, Variable B into Variable A
        SelectUnit(kCyberMaster);
        const qint16 v = pollVariable(kVariableB);
        show(Box::Var1, kCyberMaster, v);
        writeVariable(kVariableA, v);
        show(Box::Var2, kCyberMaster, v);
        break;
    }
    case 3: { // "V": on the RCX, Variable A into Variable B
        SelectUnit(kRcx);
        const qint16 v = pollVariable(kVariableA);
        show(Box::Var2, kRcx, v);
        writeVariable(kVariableB, v);
        show(Box::Var1, kRcx, v);
        break;
    }
    default:
        break;
    }
}

void SwitchboardModel::CommandGetMessage_Click()
{
    WorkGuard working(m_working);
    BusyGuard busy(m_context.busy);
    SelectUnit(kCyberMaster);
    show(Box::Message, kCyberMaster, pollVariable(kMessageNumber));
    SelectUnit(kRcx);
    show(Box::Message, kRcx, pollVariable(kMessageNumber));
}

void SwitchboardModel::TimerExchange_Timer()
{
    // A tick never cuts into a button's work or another tick (the control may serve events
    // while it waits for a unit).
    if (!m_continualExchange || m_working)
        return;
    WorkGuard working(m_working);
    SelectUnit(kCyberMaster);
    const qint16 a = pollVariable(kVariableA);
    show(Box::Var1, kCyberMaster, a);
    SelectUnit(kRcx);
    writeVariable(kVariableA, a);
    const qint16 b = pollVariable(kVariableB);
    show(Box::Var2, kRcx, b);
    SelectUnit(kCyberMaster);
    writeVariable(kVariableB, b);
    show(Box::Var2, kCyberMaster, b);
}

} // namespace tarvex
