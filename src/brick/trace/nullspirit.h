#pragma once

#include "link/spirit.h"

namespace tarvex {

/**
 * "No brick": a control that sends nothing anywhere and writes nothing. The alive questions
 * answer false and `Poll` answers 0; every other call simply returns.
 */
class NullSpirit : public Spirit {
    Q_OBJECT
public:
    using Spirit::Spirit;

protected:
    QVariant perform(const SpiritCall &c) override;
};

} // namespace tarvex
