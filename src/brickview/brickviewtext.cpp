#include "brickview/brickviewtext.h"

#include "brick/protocol/remotebuttons.h"
#include "brick/virtual/virtualbrick.h"
#include "link/brickcodes.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace tarvex::brickview {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tarvex::FrmVirtualBrick", text);
}

} // namespace

QString remoteButtonsText(quint16 buttons)
{
    QStringList names;
    for (const remote::ButtonInfo &b : remote::kButtons) {
        if (buttons & b.bit)
            names << tr(b.name.data());
    }
    return names.isEmpty() ? tr("none") : names.join(QStringLiteral(", "));
}

QString remoteText(const BrickSnapshot &s)
{
    if (s.remoteLastPressed == 0)
        return tr("no button heard yet");
    if (s.remoteKeys != 0)
        return tr("%1 (held)").arg(remoteButtonsText(s.remoteKeys));
    return tr("%1 (released)").arg(remoteButtonsText(s.remoteLastPressed));
}

QString outputName(int n)
{
    return n >= 0 && n < 3 ? QString(QChar(u'A' + n)) : QString::number(n);
}

QString outputText(const OutputState &output)
{
    QString mode;
    switch (output.mode) {
    case OutputMode::On: mode = tr("on"); break;
    case OutputMode::Off: mode = tr("off (braked)"); break;
    case OutputMode::Float: mode = tr("float"); break;
    }
    return tr("%1, %2, power %3").arg(mode, output.forward ? tr("forward") : tr("reverse")).arg(output.power);
}

QString brickText(const BrickSnapshot &s)
{
    const QString kind = s.kind == BrickKind::CyberMaster ? tr("CyberMaster") : tr("RCX");
    return tr("%1, %2").arg(kind, s.poweredOn ? tr("on") : tr("off"));
}

QString firmwareText(const BrickSnapshot &s)
{
    if (s.kind == BrickKind::CyberMaster)
        return s.unlocked ? tr("in ROM, unlocked") : tr("in ROM, locked: answers only alive and its unlock");
    if (!s.firmwareInstalled)
        return tr("none: only the ROM answers");
    const std::array<quint16, 2> version = firmwareVersionWords(s.firmware);
    return tr("installed, version %1").arg(versionText(version[0], version[1]));
}

QString slotText(const BrickSnapshot &s)
{
    const int slotCount = std::max<int>(1, int(s.programs.size()));
    return tr("%1 of %2").arg(s.programSlot + 1).arg(slotCount);
}

QString tasksText(const BrickSnapshot &s)
{
    if (s.runningTasks.empty())
        return tr("none");
    QStringList parts;
    for (const RunningTask &t : s.runningTasks) {
        QString text = tr("task %1").arg(t.task);
        if (t.inSub >= 0)
            text += tr(" in sub %1").arg(t.inSub);
        text += tr(" at %1").arg(t.pc);
        if (t.waiting)
            text += tr(", waiting");
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

QString timeText(qint64 ms)
{
    ms = std::max<qint64>(0, ms);
    const qint64 tenths = ms / 100;
    const qint64 seconds = tenths / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString displayText(const BrickSnapshot &s)
{
    if (!s.poweredOn)
        return {};
    if (s.displaySource == codes::source::Constant && s.displayNumber == 0) {
        const int hhmm = s.displayValue;
        return QStringLiteral("%1:%2").arg(hhmm / 100, 2, 10, QLatin1Char('0')).arg(hhmm % 100, 2, 10, QLatin1Char('0'));
    }
    return QString::number(s.displayValue);
}

QString displayCaption(const BrickSnapshot &s)
{
    if (!s.poweredOn)
        return tr("dark: the brick is off");
    const int n = s.displayNumber;
    switch (s.displaySource) {
    case codes::source::Constant:
        // The display's own numbering: 0 the watch, 1-3 an input, 4-6 an output's power.
        if (n == 0)
            return tr("watch");
        if (n >= 1 && n <= 3)
            return tr("input %1").arg(n);
        if (n >= 4 && n <= 6)
            return tr("power of output %1").arg(outputName(n - 4));
        return tr("nothing (%1)").arg(n);
    case codes::source::Variable: return tr("variable %1").arg(n);
    case codes::source::Timer: return tr("timer %1").arg(n);
    case codes::source::SensorValue: return tr("value of input %1").arg(n + 1);
    case codes::source::SensorRaw: return tr("raw reading of input %1").arg(n + 1);
    case codes::source::Watch: return tr("watch (minutes)");
    case codes::source::Message: return tr("message");
    case codes::source::Random: return tr("random number");
    default: return tr("source %1, number %2").arg(s.displaySource).arg(n);
    }
}

QString soundText(const SoundRecord &sound)
{
    if (sound.systemSound >= 0)
        return tr("system sound %1").arg(sound.systemSound);
    return tr("tone %1 Hz, %2 s").arg(sound.frequency).arg(sound.duration / 100.0, 0, 'f', 2);
}

qint64 toneLengthMs(const SoundRecord &sound)
{
    // Tone lengths are in 1/100 s.
    return sound.systemSound >= 0 ? 0 : qint64(sound.duration) * 10;
}

QString sensorTypeName(int type)
{
    switch (type) {
    case codes::sensortype::None: return tr("none");
    case codes::sensortype::Touch: return tr("touch");
    case codes::sensortype::Temperature: return tr("temperature");
    case codes::sensortype::Light: return tr("light");
    case codes::sensortype::Rotation: return tr("rotation");
    default: return tr("type %1").arg(type);
    }
}

QString sensorModeName(int mode)
{
    switch (mode) {
    case codes::sensormode::Raw: return tr("raw");
    case codes::sensormode::Boolean: return tr("boolean");
    case codes::sensormode::Edges: return tr("edge count");
    case codes::sensormode::Pulses: return tr("pulse count");
    case codes::sensormode::Percent: return tr("percent");
    case codes::sensormode::Celsius: return tr("1/10 \u00b0C");
    case codes::sensormode::Fahrenheit: return tr("1/10 \u00b0F");
    case codes::sensormode::Angles: return tr("angle");
    default: return tr("mode %1").arg(mode);
    }
}

QString sensorSetupText(const SensorState &sensor)
{
    return tr("%1, %2").arg(sensorTypeName(sensor.type), sensorModeName(sensor.mode));
}

QString sensorValueText(const SensorState &sensor)
{
    return tr("%1 (raw %2)").arg(sensor.value).arg(sensor.raw);
}

int lightPercentToRaw(int percent)
{
    percent = std::clamp(percent, 0, 100);
    // The smallest drop below full scale whose percent reaches `percent`: ceil(percent * 1023 / 100).
    const int drop = (percent * kRawMax + 99) / 100;
    return kRawMax - drop;
}

int rawToLightPercent(int raw)
{
    raw = std::clamp(raw, 0, kRawMax);
    return (kRawMax - raw) * 100 / kRawMax;
}

} // namespace tarvex::brickview
