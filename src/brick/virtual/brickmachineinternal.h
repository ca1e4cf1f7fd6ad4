#pragma once

// Limits, figures and byte readers shared by the parts of the virtual brick's machine.

#include "brick/protocol/opcodes.h"

#include <QByteArray>

#include <array>
#include <chrono>

namespace tarvex::machine {

// Limits of the firmware besides those in opcodes.h. BrickMachine shows them under the same names.
constexpr std::chrono::milliseconds kInstructionTime{1};
constexpr std::chrono::milliseconds kRealTimeSlice{10};
constexpr int kVariableStorage = tarvex::kVariablesRcx2; ///< variables kept; 3.09 uses the first 32
constexpr int kOutputs = 3;
constexpr int kSensors = 3;
constexpr int kMaxCallDepth = 1; ///< a sub cannot call another sub
/** Sounds waiting to play. A program waits for room; a direct command finding it full is dropped. */
constexpr int kSoundQueueLength = 8;
constexpr int kSoundHistory = 512; ///< sounds kept for observers
constexpr int kMessageHistory = 256;
/** Messages sent but not yet taken by a link; older ones are lost, as if nobody heard them. */
constexpr int kOutboxLength = 64;
constexpr int kFaultHistory = 32;
constexpr int kDatalogEntryBytes = 3;
constexpr int kBatteryMillivolts = 9000;
constexpr int kEvents = 16;     ///< RCX 2.0 events 0..15
constexpr int kCounters = 3;
constexpr int kResources = 8;   ///< acquire bits: A, B, sound, C, four user resources
constexpr int kSerialBytes = 16; ///< the serial data buffer of the 2.0 firmware
constexpr int kSerialHistory = 256;
constexpr qint64 kEventLookMs = 10; ///< how often a waiting brick looks at monitored events
constexpr int kUserDisplay = 7;  ///< display number 7: the user display of the 2.0 firmware

// How long each system sound lasts, in ms (0 click, 1 double beep, 2 sweep down, 3 sweep up,
// 4 low buzz, 5 fast sweep up). Rough figures: only their order of magnitude matters, for
// queueing the sounds that follow.
constexpr std::array<int, 6> kSystemSoundMs = {100, 250, 400, 400, 600, 300};

// Tacho counts per second at full power of the CyberMaster's drive motors (A, B; C has no
// counter). The figures are the model's; they differ on purpose, as two real motors never run at
// quite the same speed, which is why a program that drives straight holds the counters together.
constexpr std::array<qint64, 3> kTachoCountsPerSecond = {120, 115, 0};

// In boolean mode an input reads "true" below 45 % of the 10-bit range and "false" again above
// 55 %; the gap between the two keeps a reading near the threshold from flickering.
constexpr int kBooleanOnBelow = 460;
constexpr int kBooleanOffAbove = 562;

// Where user memory starts in the brick's address space, for the memory map.
constexpr int kUserMemoryStart = 0xCC00;

// Brick timers count in 1/10 s and the watch in minutes.
constexpr qint64 kTimerTickMs = 100;
constexpr qint64 kMinuteMs = 60'000;
constexpr int kMinutesPerDay = 24 * 60;

inline int u8(const QByteArray &a, int i)
{
    return i < a.size() ? quint8(a.at(i)) : 0;
}

inline qint16 s16(const QByteArray &a, int i)
{
    return qint16(quint16(u8(a, i) | (u8(a, i + 1) << 8)));
}

inline void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

inline void appendBe16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

/**
 * The 4-bit speed field of the CyberMaster's drive commands, read as a signed number: 0 stop,
 * 1..7 forward, -1..-8 reverse. No public description of the field gives more; this is the
 * reading the virtual brick uses.
 */
inline int nibbleSpeed(int nibble)
{
    nibble &= 0x0F;
    return nibble >= 8 ? nibble - 16 : nibble;
}

} // namespace tarvex::machine
