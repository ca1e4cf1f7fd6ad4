#include "brick/virtual/brickmemory.h"

#include "brick/protocol/opcodes.h"
#include "link/brickcodes.h"

#include <algorithm>

namespace tarvex {

using namespace machine;

int BrickMemory::programSlots(BrickKind kind)
{
    // The CyberMaster holds one program; the RCX five.
    return kind == BrickKind::CyberMaster ? 1 : codes::kProgramSlots;
}

int BrickMemory::taskCount(BrickKind kind)
{
    return kind == BrickKind::CyberMaster ? kTasksCyberMaster : kTasksRcx;
}

int BrickMemory::subCount(BrickKind kind)
{
    return kind == BrickKind::CyberMaster ? kSubsCyberMaster : kSubsRcx;
}

void BrickMemory::wipe(BrickKind kind)
{
    programs.assign(programSlots(kind), StoredProgram{});
    for (StoredProgram &p : programs) {
        p.tasks.assign(taskCount(kind), std::nullopt);
        p.subs.assign(subCount(kind), std::nullopt);
    }
    slot = 0;
    datalogSize = 0;
    datalog.clear();
}

int BrickMemory::used() const
{
    int bytes = datalogSize * kDatalogEntryBytes;
    for (const StoredProgram &p : programs) {
        for (const auto &t : p.tasks)
            bytes += t ? int(t->size()) : 0;
        for (const auto &s : p.subs)
            bytes += s ? int(s->size()) : 0;
    }
    return bytes;
}

quint8 BrickMemory::checkDownload(bool sub, int number, int length) const
{
    const auto &chunks = sub ? program().subs : program().tasks;
    if (number < 0 || number >= int(chunks.size()))
        return quint8(BrickStatus::BadNumber);
    const int replaced = chunks[number] ? int(chunks[number]->size()) : 0;
    if (length < 0 || used() - replaced + length > kUserMemoryBytes)
        return quint8(BrickStatus::OutOfMemory);
    return quint8(BrickStatus::Ok);
}

QByteArray BrickMemory::memoryMap(BrickKind kind) const
{
    // Big-endian words: the start address of every sub, then of every task, of each program,
    // then (RCX) the datalog's start and fill pointers, and the free memory's start and end.
    // A chunk that is not there starts where the next one does.
    QByteArray map;
    int address = kUserMemoryStart;
    std::vector<int> subs;
    std::vector<int> tasks;
    for (const StoredProgram &p : programs) {
        for (const auto &s : p.subs) {
            subs.push_back(address);
            address += s ? int(s->size()) : 0;
        }
        for (const auto &t : p.tasks) {
            tasks.push_back(address);
            address += t ? int(t->size()) : 0;
        }
    }
    for (int a : subs)
        appendBe16(map, a);
    for (int a : tasks)
        appendBe16(map, a);
    if (kind == BrickKind::Rcx) {
        appendBe16(map, address);
        appendBe16(map, address + int(datalog.size()) * kDatalogEntryBytes);
    }
    address += datalogSize * kDatalogEntryBytes;
    appendBe16(map, address);
    appendBe16(map, kUserMemoryStart + kUserMemoryBytes);
    return map;
}

bool BrickMemory::setDatalogSize(int size)
{
    const int others = used() - datalogSize * kDatalogEntryBytes;
    datalog.clear();
    if (others + size * kDatalogEntryBytes <= kUserMemoryBytes) {
        datalogSize = size;
        return true;
    }
    datalogSize = 0;
    return false;
}

DatalogEntry BrickMemory::datalogEntry(int i) const
{
    return i == 0 ? DatalogEntry{0xFF, qint16(datalogUploadCount())} : datalog[i - 1];
}

QByteArray BrickMemory::uploadDatalog(int first, int count) const
{
    // Entry 0 tells how many entries there are, itself included; the log follows from 1.
    QByteArray out;
    const int total = datalogUploadCount();
    for (int i = std::max(0, first); i < total && i < first + count; ++i) {
        const DatalogEntry e = datalogEntry(i);
        out.append(char(e.type));
        appendLe16(out, e.value);
    }
    return out;
}

} // namespace tarvex
