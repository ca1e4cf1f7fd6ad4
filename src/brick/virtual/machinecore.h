#pragma once

#include "brick/protocol/disassembler.h"
#include "brick/virtual/brickstate.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <random>
#include <vector>

namespace tarvex {

/**
 * What every part of a virtual brick's firmware shares besides its own state: the brick's kind
 * and firmware, the brick time the machine has run up to, the random source, and the log of
 * what the firmware refused. The machine owns it; its parts use it under the machine's lock.
 */
class MachineCore {
public:
    MachineCore(BrickKind kind, RcxFirmware firmware, quint32 randomSeed);

    BrickKind kind;
    RcxFirmware firmware;
    qint64 at = 0;     ///< brick time the machine has run up to
    bool kick = false; ///< something changed: the machine thread looks at its tasks again
    /** Wakes the machine thread (for task-stopped lines it has to deliver). */
    std::function<void()> wake;
    std::mt19937 random;

    QStringList faults;              ///< things a program did that the firmware refused, latest last
    QString lastUnknown;             ///< the last task stopped at an instruction the firmware does not know
    std::vector<QString> reports;    ///< task-stopped lines the machine thread has yet to deliver

    /** The instructions the brick runs now: its kind's, or its RCX firmware's. */
    InstructionSet instructionSet() const;
    /** Variables the firmware has: 32, or 48 on the RCX 2.0 firmware. */
    int variableCount() const;
    /** Logs something the firmware refused; the oldest entries go. */
    void fault(const QString &text);
    /** A task stopped at an instruction the firmware does not know: logged, shown and reported. */
    void reportUnknown(const QString &line);
};

} // namespace tarvex
