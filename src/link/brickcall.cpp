#include "link/brickcall.h"

#include "link/linksettings.h"

namespace tarvex {

bool mayTransmit(const AppContext &context)
{
    return !context.settings || !context.settings->holdTransmission;
}

bool BrickCall(const AppContext &context, const std::function<void()> &calls)
{
    if (!mayTransmit(context))
        return false;
    context.Sending(true);
    struct Idle {
        const AppContext &c;
        ~Idle() { c.Sending(false); }
    } idle{context};
    calls();
    return true;
}

} // namespace tarvex
