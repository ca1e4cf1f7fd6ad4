#pragma once

#include "link/portmap.h"

#include <QString>
#include <QStringList>

namespace tarvex {

/**
 * tarvexctl's command line, read: the options, which come before the first command, and the
 * commands with their operands, left as they are.
 */
struct CtlOptions {
    QString port;             ///< `--port`; null when not given
    bool cyberMaster = false; ///< `--cybermaster`
    int slot = 0;             ///< `--slot`, 1 to 5; 0 when not given
    int count = 0;            ///< `--count` readings for `sensors`; 0 when not given
    bool help = false;        ///< `-h`, `--help`
    bool version = false;     ///< `--version`
    QStringList commands;     ///< the first command and everything after it
    QString error;            ///< why the command line cannot be understood; empty when it can
};

/**
 * Reads the options of `arguments` (without the program name). Each option with a value takes it
 * as `--name VALUE` or `--name=VALUE`; everything from the first argument that is not an option
 * on is a command or an operand, even when it begins with a dash. `--port COMn` must name one of
 * COM1 to COM4 (looked up in `env`).
 */
CtlOptions readCtlOptions(const QStringList &arguments, const EnvironmentLookup &env);

} // namespace tarvex
