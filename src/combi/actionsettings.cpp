#include "combi/actionsettings.h"

#include "link/brickcodes.h"
#include "link/spirit.h"

namespace tarvex {

ActionSettings defaultActionSettings()
{
    return {}; // the member initialisers are the defaults
}

void PerformAction(Spirit &spirit, const ActionSettings &settings, qint16 direction)
{
    Q_ASSERT(direction >= 0 && direction < kActions);
    QString switchOn;
    for (int o = 0; o < kOutputs; ++o) {
        const OutputSetting &s = settings[entryIndex(o, direction)];
        const QString output = codes::outputs::single(o);
        spirit.SetPower(output, codes::source::Constant, s.power);
        if (s.forward)
            spirit.SetFwd(output);
        else
            spirit.SetRwd(output);
        if (s.isOn)
            switchOn += output;
    }
    // `On` goes out even with an empty list, so every action makes the same seven calls.
    spirit.On(switchOn);
}

} // namespace tarvex
