#pragma once

#include "brick/virtual/brickmachineinternal.h"
#include "brick/virtual/brickstate.h"

#include <QByteArray>

#include <array>
#include <vector>

namespace tarvex {

/**
 * The brick's memory: the program slots with their tasks and subs, the slot selected, the
 * variables, and the datalog. Tasks, subs and the datalog share the user memory; a download
 * that does not fit is refused. Used under the machine's lock.
 */
class BrickMemory {
public:
    static int programSlots(BrickKind kind);
    static int taskCount(BrickKind kind);
    static int subCount(BrickKind kind);

    /** Everything stored is gone: empty slots for `kind`, slot 1 selected, no datalog. */
    void wipe(BrickKind kind);

    /** The program in the slot selected. */
    StoredProgram &program() { return programs[slot]; }
    const StoredProgram &program() const { return programs[slot]; }

    /** Bytes of user memory in use: every task and sub stored, and the datalog's room. */
    int used() const;
    /** Whether a chunk of `length` bytes fits as task or sub `number` of the slot selected. */
    quint8 checkDownload(bool sub, int number, int length) const;
    /** The memory map reply: where each sub and task starts, then (RCX) the datalog's pointers, and free memory. */
    QByteArray memoryMap(BrickKind kind) const;

    /** Gives the datalog room for `size` entries and empties it; false (and no log) when memory is short. */
    bool setDatalogSize(int size);
    /** Datalog entry `i` as an upload counts: entry 0 holds the number of entries, itself included. */
    DatalogEntry datalogEntry(int i) const;
    /** Entries an upload counts: the log's and entry 0. */
    int datalogUploadCount() const { return int(datalog.size()) + 1; }
    /** Upload-datalog's reply: `count` entries from `first`, three bytes each. */
    QByteArray uploadDatalog(int first, int count) const;

    std::vector<StoredProgram> programs;
    int slot = 0;
    std::array<qint16, machine::kVariableStorage> vars{};
    int datalogSize = 0; ///< entries the log can hold (0: no log)
    std::vector<DatalogEntry> datalog;
};

} // namespace tarvex
