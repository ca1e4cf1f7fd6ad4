#pragma once

#include "link/spirit.h"
#include "services/appcontext.h"

#include <optional>

namespace tarvex {

/**
 * Follows which task or sub a run of calls has open, so that a run stopped at a failed call
 * (a script, a library program) can close it: otherwise the control would go on recording
 * every later call into it.
 */
class OpenBlock {
public:
    /** `op` went through: a begin opens a block, any end closes it. */
    void follow(SpiritOp op);
    /**
     * After a stop at the failed call `failedOp` (if any): ends a task or sub still open,
     * without downloading it. A failed EndOfTask or EndOfSub has closed it already.
     */
    void closeAfterStop(const AppContext &ctx, std::optional<SpiritOp> failedOp);
    bool isOpen() const { return m_open.has_value(); }

private:
    std::optional<SpiritOp> m_open; ///< BeginOfTask or BeginOfSub
};

} // namespace tarvex
