#include "brick/backends.h"

#include "link/routingspirit.h"

namespace tarvex {

void installBrickBackends()
{
    // Until the protocol control exists, every port without a trace has no brick.
}

} // namespace tarvex
