#pragma once

namespace tarvex {

struct AppContext;

/** How many programs the library holds (numbered 1 to kLibraryPrograms). */
inline constexpr int kLibraryPrograms = 9;

/**
 * Sends library program `number` (1 to 9) through `ctx.spirit`, unguarded, pausing between task
 * downloads with WaitSeconds on `ctx.clock`. Any other number shows "Doesn't exist" through
 * `ctx.messages` and sends nothing. Sending stops at the first call the control reports as
 * failed; that is shown through `ctx.messages` as well. Returns true when the whole program
 * was handed to the control.
 */
bool SendProgram(const AppContext &ctx, int number);

/** The library's entry under its published name; the same as SendProgram. */
inline bool RunLibraryProgram(const AppContext &ctx, int number)
{
    return SendProgram(ctx, number);
}

} // namespace tarvex
