#include "switchboard/switchboardmodel.h"

#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/jobcontext.h"
#include "link/linksetup.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "switchboard/boxvalue.h"

#include <QPointer>

namespace tarvex {

SwitchboardModel::SwitchboardModel(AppContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
}

/**
 * One job of the switchboard, on a link thread: it re-points the job's own control from unit to
 * unit (never the shared one), and writes into the window's boxes through the windows, waiting
 * until each is written, as the boxes' change handling decides what is sent next.
 */
class SwitchboardModel::Exchange {
public:
    Exchange(Spirit &spirit, JobScope &scope, QPointer<SwitchboardModel> model)
        : m_spirit(spirit)
        , m_scope(scope)
        , m_model(std::move(model))
    {
    }

    /**
     * Configures the control for unit `systemType` (1 the RCX on port 1 over infrared, anything
     * else the CyberMaster on port 2 over radio) and opens the link; a CyberMaster is unlocked.
     * It always opens the link again, even for the unit selected last.
     */
    void SelectUnit(int systemType)
    {
        if (systemType == kRcx) {
            m_spirit.setBrickType(codes::bricktype::Rcx);
            m_spirit.setComPort(kRcxPort);
            m_spirit.setLinkType(codes::linktype::Infrared);
            m_spirit.OpenLink();
        } else {
            m_spirit.setBrickType(codes::bricktype::CyberMaster);
            m_spirit.setComPort(kCyberMasterPort);
            m_spirit.setLinkType(codes::linktype::Radio);
            openAndUnlock(m_spirit);
        }
    }
    qint16 pollVariable(qint16 variable) { return m_spirit.Poll(codes::source::Variable, variable); }
    void writeVariable(qint16 variable, qint16 value) { m_spirit.SetVar(variable, codes::source::Constant, value); }
    /** The unit's variable of a box takes the box's value. */
    void varChanged(Box box, int unit, const QString &text)
    {
        SelectUnit(unit);
        writeVariable(box == Box::Var1 ? kVariableA : kVariableB, boxValue(text));
    }
    /** Writes `value` into a box; a variable box that changed sends its value to its unit. */
    void show(Box box, int unit, qint16 value)
    {
        const QString shown = QString::number(value);
        bool changed = false;
        QPointer<SwitchboardModel> model = m_model;
        if (!m_scope.runOnWindows([model, box, unit, shown, &changed] {
                if (model)
                    changed = model->showText(box, unit, shown);
            }))
            return;
        if (changed && box != Box::Message)
            varChanged(box, unit, shown);
    }

private:
    Spirit &m_spirit;
    JobScope &m_scope;
    QPointer<SwitchboardModel> m_model;
};

bool SwitchboardModel::startJob(std::function<void(Exchange &)> work)
{
    // The switchboard's jobs run on the CyberMaster's port, which only the switchboard uses: a
    // script on the RCX's port holds only the part of an exchange that needs the RCX.
    // One job of the switchboard at a time: a tick or a click meanwhile does nothing.
    if (m_working)
        return false;
    // "Hold all transmission" holds the switchboard's relay and clicks too.
    if (!mayTransmit(m_context))
        return false;
    m_working = true;
    emit workingChanged(true);
    BusyIndicator *busy = m_busyWhileWorking ? m_context.busy : nullptr;
    if (busy)
        busy->begin();
    QPointer<SwitchboardModel> self(this);
    runWindowsJob(
        m_context,
        [self, work = std::move(work)](const AppContext &ctx, JobScope &scope) {
            Exchange exchange(*ctx.spirit, scope, self);
            work(exchange);
            return CallResult{};
        },
        this, [this, busy](const CallResult &) {
            if (busy)
                busy->end();
            m_working = false;
            emit workingChanged(false);
            if (const auto edit = std::exchange(m_pendingEdit, std::nullopt))
                varEdited(edit->box, edit->unit, text(edit->box, edit->unit));
        },
        {}, kCyberMasterPort);
    return true;
}

QString SwitchboardModel::text(Box box, int unit) const
{
    return m_texts[size_t(box)][unit == kRcx ? 1 : 0];
}

QString &SwitchboardModel::textRef(Box box, int unit)
{
    return m_texts[size_t(box)][unit == kRcx ? 1 : 0];
}

bool SwitchboardModel::showText(Box box, int unit, const QString &shown)
{
    if (text(box, unit) == shown)
        return false;
    textRef(box, unit) = shown;
    emit textShown(box, unit, shown);
    return true;
}

void SwitchboardModel::varEdited(Box box, int unit, const QString &newText)
{
    if (box == Box::Message)
        return; // the message boxes are read-only
    textRef(box, unit) = newText;
    if (m_working) {
        // Sent once the running job has ended; a later edit of the box replaces it.
        m_pendingEdit = PendingEdit{box, unit};
        return;
    }
    m_busyWhileWorking = true;
    startJob([box, unit, newText](Exchange &e) { e.varChanged(box, unit, newText); });
}

void SwitchboardModel::CommandExchange_Click(int index)
{
    if (index < 0 || index > 3)
        return;
    m_busyWhileWorking = true;
    startJob([index](Exchange &e) {
        switch (index) {
        case 0: { // "<-": Variable B from the RCX to the CyberMaster
            e.SelectUnit(kRcx);
            const qint16 v = e.pollVariable(kVariableB);
            e.show(Box::Var2, kRcx, v);
            e.SelectUnit(kCyberMaster);
            e.writeVariable(kVariableB, v);
            e.show(Box::Var2, kCyberMaster, v);
            break;
        }
        case 1: { // "->": Variable A from the CyberMaster to the RCX
            e.SelectUnit(kCyberMaster);
            const qint16 v = e.pollVariable(kVariableA);
            e.show(Box::Var1, kCyberMaster, v);
            e.SelectUnit(kRcx);
            e.writeVariable(kVariableA, v);
            e.show(Box::Var1, kRcx, v);
            break;
        }
        case 2: { // "^": on the CyberMaster, Variable B into Variable A
            e.SelectUnit(kCyberMaster);
            const qint16 v = e.pollVariable(kVariableB);
            e.show(Box::Var1, kCyberMaster, v);
            e.writeVariable(kVariableA, v);
            e.show(Box::Var2, kCyberMaster, v);
            break;
        }
        default: { // "V": on the RCX, Variable A into Variable B
            e.SelectUnit(kRcx);
            const qint16 v = e.pollVariable(kVariableA);
            e.show(Box::Var2, kRcx, v);
            e.writeVariable(kVariableB, v);
            e.show(Box::Var1, kRcx, v);
            break;
        }
        }
    });
}

void SwitchboardModel::CommandGetMessage_Click()
{
    m_busyWhileWorking = true;
    startJob([](Exchange &e) {
        e.SelectUnit(kCyberMaster);
        e.show(Box::Message, kCyberMaster, e.pollVariable(kMessageNumber));
        e.SelectUnit(kRcx);
        e.show(Box::Message, kRcx, e.pollVariable(kMessageNumber));
    });
}

void SwitchboardModel::TimerExchange_Timer()
{
    // A tick never cuts into a button's work or another tick.
    if (!m_continualExchange || m_working)
        return;
    m_busyWhileWorking = false;
    startJob([](Exchange &e) {
        e.SelectUnit(kCyberMaster);
        const qint16 a = e.pollVariable(kVariableA);
        e.show(Box::Var1, kCyberMaster, a);
        e.SelectUnit(kRcx);
        e.writeVariable(kVariableA, a);
        const qint16 b = e.pollVariable(kVariableB);
        e.show(Box::Var2, kRcx, b);
        e.SelectUnit(kCyberMaster);
        e.writeVariable(kVariableB, b);
        e.show(Box::Var2, kCyberMaster, b);
    });
}

} // namespace tarvex
