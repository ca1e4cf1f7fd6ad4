#include "combi/combicontroller.h"

#include "combi/settingsfile.h"
#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/jobcontext.h"
#include "download/downloadfailure.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/messageservice.h"

#include <QHash>

#include <optional>

namespace tarvex {

CombiController::CombiController(AppContext &context, QString settingsFolder, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_settingsFolder(std::move(settingsFolder))
{
}

void CombiController::PerformAction(qint16 direction)
{
    if (m_context.spirit)
        tarvex::PerformAction(*m_context.spirit, m_actionSettings, direction);
}

void CombiController::sendKeyAction(KeyAction action, bool withStatus)
{
    // "Hold all transmission" holds the presses as well as the releases.
    if (!m_context.spirit || !mayTransmit(m_context))
        return;
    if (m_keyActionRunning) {
        // Only the last key counts: a key still waiting is replaced.
        m_waitingKeyAction = std::move(action);
        m_waitingWithStatus = withStatus;
        return;
    }
    m_keyActionRunning = true;
    runWindowsJob(
        m_context,
        [action = std::move(action), withStatus](const AppContext &ctx, JobScope &) {
            FailureWatch watch(ctx.spirit);
            // A release shows "Sending" on the status bar while it goes out.
            if (withStatus)
                ctx.Sending(true);
            action(*ctx.spirit);
            watch.checkLastCall();
            if (withStatus)
                ctx.Sending(false);
            CallResult r;
            if (watch.hasFailed()) {
                r.error = SpiritError::LinkFailed;
                r.errorString = watch.firstFailure();
            }
            return r;
        },
        this, [this](const CallResult &r) {
            m_keyActionRunning = false;
            if (!r.ok() && r.error != SpiritError::Cancelled) {
                if (!std::exchange(m_keysFailing, true) && m_context.messages)
                    m_context.messages->show(r.errorString.isEmpty() ? QStringLiteral("The brick control reported a failure.")
                                                                     : r.errorString,
                                             MessageService::Icon::Warning);
            } else if (r.ok()) {
                m_keysFailing = false;
            }
            if (KeyAction next = std::exchange(m_waitingKeyAction, nullptr))
                sendKeyAction(std::move(next), m_waitingWithStatus);
        });
}

void CombiController::keyDown(qint16 keyCode)
{
    // A held key repeats its key-down; only the first one acts.
    if (keyCode == m_lastKey)
        return;
    m_lastKey = keyCode;
    std::optional<qint16> direction;
    switch (keyCode) {
    case 104:
        direction = action::Front;
        break;
    case 98:
        direction = action::Back;
        break;
    case 100:
        direction = action::Left;
        break;
    case 102:
        direction = action::Right;
        break;
    case 103:
        direction = action::Action1;
        break;
    case 105:
        direction = action::Action2;
        break;
    case kKeypad5:
        sendKeyAction([](Spirit &spirit) { spirit.Off(codes::outputs::All); }, false);
        return;
    default:
        return;
    }
    // The table as it is at the key's press.
    sendKeyAction([settings = m_actionSettings, d = *direction](Spirit &spirit) {
        tarvex::PerformAction(spirit, settings, d);
    }, false);
}

void CombiController::keyUp()
{
    // After a release without continuous mode keypad 5 counts as already pressed (the outputs
    // are off anyway); in continuous mode it stays free to stop them.
    m_lastKey = m_continuousMode ? kKeypad0 : kKeypad5;
    if (m_continuousMode)
        return;
    sendKeyAction([](Spirit &spirit) { spirit.Off(codes::outputs::All); }, true);
}

void CombiController::goPressed(int index)
{
    if (index < 0 || index >= kActions)
        return;
    BrickCall(m_context, [&] { PerformAction(qint16(index)); });
}

void CombiController::release()
{
    if (m_continuousMode)
        return;
    BrickCall(m_context, [&] {
        if (m_context.spirit)
            m_context.spirit->Off(codes::outputs::All);
    });
}

int CombiController::selectTab(int tab)
{
    if (tab < 1 || tab > kTabs || tab == m_currentTab)
        return 0;
    const int previous = m_currentTab;
    m_currentTab = qint16(tab);
    return previous;
}

void CombiController::setIsOn(int index, bool on)
{
    if (index >= 0 && index < kEntries)
        m_actionSettings[index].isOn = on ? -1 : 0;
}

void CombiController::setForward(int index, bool forward)
{
    if (index >= 0 && index < kEntries)
        m_actionSettings[index].forward = forward ? -1 : 0;
}

void CombiController::setPower(int index, int power)
{
    if (index >= 0 && index < kEntries && power >= kMinPower && power <= kMaxPower)
        m_actionSettings[index].power = qint16(power);
}

void CombiController::setSettingSlot(int slot)
{
    if (slot >= 1 && slot <= SettingsFile::kSlots)
        m_settingSlot = qint16(slot);
}

void CombiController::ResetSettings()
{
    m_actionSettings = defaultActionSettings();
    emit settingsReplaced();
}

bool CombiController::save()
{
    SettingsFile file(m_settingsFolder);
    if (file.save(m_settingSlot, m_actionSettings))
        return true;
    if (m_context.messages)
        m_context.messages->show(file.errorString(), MessageService::Icon::Warning);
    return false;
}

bool CombiController::load()
{
    SettingsFile file(m_settingsFolder);
    const auto loaded = file.load(m_settingSlot);
    if (!loaded) {
        if (m_context.messages) {
            const auto icon = file.error() == SettingsFile::Error::NoRecord ? MessageService::Icon::Information
                                                                            : MessageService::Icon::Warning;
            m_context.messages->show(file.errorString(), icon);
        }
        return false;
    }
    m_actionSettings = *loaded;
    // The controls show any non-zero flag as set and write it back as -1.
    for (OutputSetting &e : m_actionSettings) {
        e.isOn = e.isOn ? -1 : 0;
        e.forward = e.forward ? -1 : 0;
    }
    emit settingsReplaced();
    return true;
}

qint16 combiKeyCode(int qtKey, bool keypad)
{
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return qint16(keypad ? CombiController::kKeypad0 + (qtKey - Qt::Key_0) : qtKey);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qint16(qtKey);
    // The keypad's operator keys have numbers of their own; off the keypad the same characters
    // fall through to their character codes below.
    if (keypad) {
        switch (qtKey) {
        case Qt::Key_Asterisk:
            return 106;
        case Qt::Key_Plus:
            return 107;
        case Qt::Key_Minus:
            return 109;
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return 110;
        case Qt::Key_Slash:
            return 111;
        default:
            break;
        }
    }
    // The usual virtual-key numbers of the other keys, so that each key keeps a code of its own
    // (the keypad's keys with Num Lock off among them). None lies in 96 to 105.
    static const QHash<int, qint16> codes{
        {Qt::Key_Backspace, 8},  {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},    {Qt::Key_Clear, 12},
        {Qt::Key_Return, 13},    {Qt::Key_Enter, 13},    {Qt::Key_Shift, 16},     {Qt::Key_Control, 17},
        {Qt::Key_Alt, 18},       {Qt::Key_Pause, 19},    {Qt::Key_CapsLock, 20},  {Qt::Key_Escape, 27},
        {Qt::Key_Space, 32},     {Qt::Key_PageUp, 33},   {Qt::Key_PageDown, 34},  {Qt::Key_End, 35},
        {Qt::Key_Home, 36},      {Qt::Key_Left, 37},     {Qt::Key_Up, 38},        {Qt::Key_Right, 39},
        {Qt::Key_Down, 40},      {Qt::Key_Insert, 45},   {Qt::Key_Delete, 46},    {Qt::Key_Meta, 91},
        {Qt::Key_NumLock, 144},  {Qt::Key_ScrollLock, 145},
    };
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return qint16(112 + (qtKey - Qt::Key_F1));
    if (const auto it = codes.find(qtKey); it != codes.end())
        return *it;
    // Anything else: its character code when it has one (and that is not a keypad digit's), else
    // one code shared by the keys this table does not know.
    constexpr qint16 kUnknownKey = 255;
    if (qtKey > 0 && qtKey < 0x7f && (qtKey < CombiController::kKeypad0 || qtKey > CombiController::kKeypad0 + 9))
        return qint16(qtKey);
    return kUnknownKey;
}

} // namespace tarvex
