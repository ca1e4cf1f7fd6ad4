#pragma once

#include <QByteArray>
#include <QString>

namespace tarvex {

/**
 * The memory map as MemMap returns it: the brick's reply (big-endian words) as lines of
 * four-digit hex words. An RCX's map is laid out by program: each slot's sub start addresses,
 * then each slot's task start addresses, then the datalog and free-memory pointers ("Program 1
 * subs: CC00 ..."); a shorter map (a CyberMaster's) is one line, "Memory map: ...".
 */
QString memoryMapText(const QByteArray &reply);

} // namespace tarvex
