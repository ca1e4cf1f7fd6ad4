#pragma once

#include "interpreter/commandtable.h"
#include "interpreter/operands.h"
#include "interpreter/scriptwords.h"

#include <QString>

namespace tarvex {

struct AppContext;

/** What became of one script line. */
enum class LineOutcome {
    Skipped,       ///< empty or comment line: nothing sent, shown or logged
    Done,          ///< the command's call was made (and its wait waited)
    Unrecognised,  ///< the command word is no keyword; reported, nothing sent
    OperandFailed, ///< an operand could not be read; reported, nothing sent
    CallFailed,    ///< the control reported a failure of the call; reported
};

/** Counts of one script run, for callers that want more than the log (tarvexctl's exit status). */
struct InterpretSummary {
    int lines = 0;           ///< lines handed to InterpretLine
    int unrecognised = 0;
    int operandFailures = 0;
    bool callFailed = false; ///< the run stopped at a line whose call failed
    bool fileFailed = false; ///< the file could not be opened or read to its end
};

/**
 * Carries out one script line: normalises it, takes its command word and operands, makes the
 * command's call on `ctx.spirit` (unguarded) and waits where the command says so, through
 * `ctx.clock`. An unknown command word and an operand that cannot be read are shown through
 * `ctx.messages` and appended to `ctx.downloadLog` (when one is open); nothing is sent for
 * such a line. A failed call is reported the same way.
 *
 * For a dry run without real waits, pass a context whose clock is a ManualClock: its sleeps
 * move it on at once.
 */
LineOutcome InterpretLine(const AppContext &ctx, QString line, int lineNumber);

/**
 * Interprets a script file line by line in one pass: a carriage return ends a line and the
 * character after it is dropped; a line feed that does not follow a carriage return ends a
 * line too. The text is read as Latin-1. Returns false, after reporting it, when the file
 * cannot be opened or holds NUL bytes (nothing is sent then), or cannot be read to its end.
 * The run stops at the first line whose call the control reports as failed; a script's
 * "aboutbox" that the control cannot answer is answered by the program's own about box.
 */
bool InterpretFile(const AppContext &ctx, const QString &path, InterpretSummary *summary = nullptr);

/**
 * The report of a command word that is no keyword: "Command stop not recognized in line 7". A
 * long word is cut to its first 200 characters and "…".
 */
QString notRecognizedText(const QString &word, int lineNumber);

} // namespace tarvex
