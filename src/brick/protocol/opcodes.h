#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <string_view>

/**
 * The brick's opcodes (RCX firmware 0309, the ROM commands every firmware download needs, and
 * the CyberMaster's own commands), as one table that the host control, the bytecode builder, the
 * disassembler and the virtual brick all read; and the instructions that the RCX 2.0 firmware
 * (0328 and later) adds, as a second table. An opcode byte means different things to different
 * firmware (0xC2 is the CyberMaster's on-wait and the RCX 2.0 serial send), so the bytecode of a
 * brick is always read through its InstructionSet.
 *
 * A direct command is one message: the opcode byte and its arguments. The brick answers with the
 * complement of the opcode byte it received (see framecodec.h) followed by reply data. The same
 * opcode byte with bit 3 set (0x08, "the toggle bit") is the command's twin: the host alternates
 * between the two when it sends one command twice in a row, so the brick can tell a new command
 * from a resent one.
 *
 * Inside a downloaded task or sub, the same opcodes appear without the toggle bit, plus a few that
 * exist only in bytecode (branches, tests, loop counters, wait, call, send message).
 *
 * Multi-byte arguments are little-endian, except the reply data of get-versions and of the memory
 * map, which are big-endian 16-bit words.
 */
namespace tarvex::opcode {

// Direct commands (most also valid in bytecode). The twin is the code XOR kToggleBit.
inline constexpr quint8 Alive = 0x10;
inline constexpr quint8 ClearTachoCounter = 0x11; ///< CyberMaster only
inline constexpr quint8 GetValue = 0x12;
inline constexpr quint8 SetPower = 0x13;
inline constexpr quint8 SetVariable = 0x14;
inline constexpr quint8 GetVersions = 0x15;
inline constexpr quint8 GetMemoryMap = 0x20;
inline constexpr quint8 SetOutputMode = 0x21;
inline constexpr quint8 SetWatch = 0x22;
inline constexpr quint8 PlayTone = 0x23;
inline constexpr quint8 AddVariable = 0x24;
inline constexpr quint8 BeginTask = 0x25;
inline constexpr quint8 GetBattery = 0x30;
inline constexpr quint8 SetTransmitterRange = 0x31;
inline constexpr quint8 SetSensorType = 0x32;
inline constexpr quint8 SetDisplay = 0x33;
inline constexpr quint8 SubVariable = 0x34;
inline constexpr quint8 BeginSub = 0x35;
inline constexpr quint8 DeleteAllTasks = 0x40;
inline constexpr quint8 Drive = 0x41; ///< CyberMaster only
inline constexpr quint8 SetSensorMode = 0x42;
inline constexpr quint8 DivVariable = 0x44;
inline constexpr quint8 TransferData = 0x45;
inline constexpr quint8 StopAllTasks = 0x50;
inline constexpr quint8 PlaySound = 0x51;
inline constexpr quint8 SetDatalogSize = 0x52;
inline constexpr quint8 OnWaitDifferent = 0x53; ///< CyberMaster only
inline constexpr quint8 MulVariable = 0x54;
inline constexpr quint8 PowerOff = 0x60;
inline constexpr quint8 DeleteTask = 0x61;
inline constexpr quint8 DatalogNext = 0x62;
inline constexpr quint8 SgnVariable = 0x64;
inline constexpr quint8 DeleteFirmware = 0x65;
inline constexpr quint8 DeleteAllSubs = 0x70;
inline constexpr quint8 StartTask = 0x71;
inline constexpr quint8 AbsVariable = 0x74;
inline constexpr quint8 BeginFirmware = 0x75;
inline constexpr quint8 StopTask = 0x81;
inline constexpr quint8 AndVariable = 0x84;
inline constexpr quint8 SelectProgram = 0x91;
inline constexpr quint8 OrVariable = 0x94;
inline constexpr quint8 ClearTimer = 0xA1;
inline constexpr quint8 UploadDatalog = 0xA4;
inline constexpr quint8 Unlock = 0xA5;
inline constexpr quint8 SetPowerDownDelay = 0xB1;
inline constexpr quint8 DeleteSub = 0xC1;
inline constexpr quint8 OnWait = 0xC2; ///< CyberMaster only
inline constexpr quint8 ClearSensor = 0xD1;
inline constexpr quint8 RemoteCommand = 0xD2; ///< no reply
inline constexpr quint8 SetDirection = 0xE1;
inline constexpr quint8 SetMessage = 0xF7; ///< no reply: a message "heard" by the brick

// Bytecode only.
inline constexpr quint8 CallSub = 0x17;
inline constexpr quint8 BranchNear = 0x27;
inline constexpr quint8 LoopNear = 0x37;
inline constexpr quint8 Wait = 0x43;
inline constexpr quint8 BranchFar = 0x72;
inline constexpr quint8 SetLoopCounter = 0x82;
inline constexpr quint8 TestNear = 0x85;
inline constexpr quint8 ClearMessage = 0x90;
inline constexpr quint8 LoopFar = 0x92;
inline constexpr quint8 TestFar = 0x95;
inline constexpr quint8 SendMessage = 0xB2;
inline constexpr quint8 ReturnFromSub = 0xF6;

// RCX 2.0 firmware (0328 and later) only. Operand layouts are those nqc -TRCX2 emits and lists.
inline constexpr quint8 PlayToneVar = 0x02;       ///< variable(1) holding Hz, duration(1)
inline constexpr quint8 TriggerEvents = 0x03;     ///< mask value: source(1) argument(LE16)
inline constexpr quint8 CalibrateEvent = 0x04;    ///< event(1), upper(1), lower(1), hysteresis(1)
inline constexpr quint8 SetGeneric = 0x05;        ///< destination source(1) number(1), value source(1) argument(LE16)
inline constexpr quint8 ClearAllEvents = 0x06;
inline constexpr quint8 SetGlobalOutput = 0x67;   ///< outputs byte as SetOutputMode
inline constexpr quint8 AcquireResources = 0x73;  ///< resources(1), handler offset(LE16) from its field
inline constexpr quint8 SetGlobalDirection = 0x77; ///< outputs byte as SetDirection
inline constexpr quint8 ClearSound = 0x80;
inline constexpr quint8 SetEvent = 0x93;          ///< event(1), event source(1), event type(1)
inline constexpr quint8 IncCounter = 0x97;
inline constexpr quint8 ReleaseResources = 0xA0;
inline constexpr quint8 SetMaxPower = 0xA3;       ///< outputs(1), source(1), argument(1)
inline constexpr quint8 DecCounter = 0xA7;
inline constexpr quint8 ExitEventMonitor = 0xB0;
inline constexpr quint8 EventMonitorNear = 0xB4;  ///< mask value src(1) arg(LE16), handler offset(1)
inline constexpr quint8 EventMonitorFar = 0xB5;   ///< mask value src(1) arg(LE16), handler offset(LE16)
inline constexpr quint8 ClearCounter = 0xB7;
inline constexpr quint8 SendSerial = 0xC2;        ///< first(1), count(1): collides with the CyberMaster's OnWait
inline constexpr quint8 MuteSound = 0xD0;
inline constexpr quint8 SetPriority = 0xD7;
inline constexpr quint8 UnmuteSound = 0xE0;
inline constexpr quint8 SetUserDisplay = 0xE5;    ///< 0(1), decimals(1), source(1), argument(LE16)
inline constexpr quint8 DecVarJumpNear = 0xF2;    ///< variable(1), offset(1) sign-magnitude, from its field
inline constexpr quint8 DecVarJumpFar = 0xF3;     ///< variable(1), offset(2) as BranchFar, from its field

} // namespace tarvex::opcode

/**
 * Value sources that the RCX 2.0 firmware adds to those of 1.0 (0..15, `codes::source`), as nqc's
 * API file names them (Set() and @(0xSSNNNN) reads) and its -TRCX2 listings show them.
 */
namespace tarvex::rcx2source {
inline constexpr int GlobalOutput = 17;
inline constexpr int Counter = 21;
inline constexpr int ActiveEvents = 23;
inline constexpr int EventState = 25;
inline constexpr int FastTimer = 26;
inline constexpr int ClickCounter = 27;
inline constexpr int UpperLimit = 28;
inline constexpr int LowerLimit = 29;
inline constexpr int Hysteresis = 30;
inline constexpr int ClickTime = 31;
inline constexpr int Serial = 33;           ///< 0..15 the data bytes, 16 packet format, 17 line settings
inline constexpr int kSerialPacket = 16;
inline constexpr int kSerialComm = 17;
inline constexpr int BatteryLevel = 34;
inline constexpr int FirmwareVersion = 35;
inline constexpr int Indirect = 36;         ///< the variable whose number a variable holds
inline constexpr int DatalogTypeIndirect = 37;
inline constexpr int DatalogTypeDirect = 38;
inline constexpr int DatalogValueIndirect = 39;
inline constexpr int DatalogValueDirect = 40;
inline constexpr int DatalogByteIndirect = 41;
inline constexpr int DatalogByteDirect = 42;
/** What FirmwareVersion reads on 3.28. Not confirmed: nqc documents only that it is the version. */
inline constexpr int kFirmwareVersionNumber = 328;
} // namespace tarvex::rcx2source

/** Event types of the RCX 2.0 firmware (SetEvent's third byte), as nqc's API file defines them. */
namespace tarvex::rcx2event {
inline constexpr int Pressed = 0;
inline constexpr int Released = 1;
inline constexpr int Pulse = 2;
inline constexpr int Edge = 3;
inline constexpr int FastChange = 7;
inline constexpr int Low = 8;
inline constexpr int Normal = 9;
inline constexpr int High = 10;
inline constexpr int Click = 11;
inline constexpr int DoubleClick = 12;
inline constexpr int Message = 14;
inline constexpr int Cleared = 16; ///< nqc's ClearEvent() sets this type
// Event sources (SetEvent's second byte): inputs 0..2, timers 3..6, the message 7, counters 8..
inline constexpr int SourceTimer = 3;
inline constexpr int SourceMessage = 7;
inline constexpr int SourceCounter = 8;
} // namespace tarvex::rcx2event

namespace tarvex {

/** Bit 3 of a direct command's opcode: set on every other consecutive send of the same command. */
inline constexpr quint8 kToggleBit = 0x08;

/** How the bytes after an opcode are laid out; the disassembler and the virtual brick decode by it. */
enum class Operands : quint8 {
    None,
    Byte,          ///< one unsigned byte (task, sub, sound, program, minutes, sensor, timer)
    Outputs,       ///< outputs byte: bits 0..2 = A, B, C; bits 6..7 = the mode or direction
    Motors,        ///< outputs byte without flags (bits 0..2 = A, B, C)
    PowerValue,    ///< outputs(1), source(1), argument(1)
    VarValue16,    ///< variable(1), source(1), argument(LE16)
    Value16,       ///< source(1), argument(LE16)
    Value8,        ///< source(1), argument(1)
    Tone,          ///< frequency(LE16, Hz), duration(1, 1/100 s)
    TwoBytes,      ///< two unsigned bytes (hours and minutes, sensor and type, sensor and mode)
    Word16,        ///< one LE16 number
    BranchNear,    ///< offset(1), sign and magnitude
    BranchFar,     ///< offset(2): bit 7 of the first byte backward, distance in 7 + 8 bits
    TestNear,      ///< condition(5), offset(1) forward, unsigned
    TestFar,       ///< condition(5), offset(LE16, two's complement)
    LoopNear,      ///< offset(1) forward, unsigned
    LoopFar,       ///< offset(LE16, two's complement)
    DownloadBegin, ///< 00, number(LE16), length(LE16)
    Transfer,      ///< index(LE16), length(LE16), data[length], block checksum(1)
    FirmwareBegin, ///< address(LE16), image checksum(LE16), 00
    Key5,          ///< the five key bytes 01 03 05 07 0B
    UnlockKey,     ///< RCX: the five bytes "LEGO" AE; CyberMaster: a 26-character phrase
    DatalogRange,  ///< first(LE16), count(LE16)
    CyberOnWait,   ///< motors<<4 | speed and direction(1), time(1)
    CyberOnWaitDifferent, ///< three bytes of motor settings and time
    // RCX 2.0
    VarByte,       ///< variable(1), byte(1): play tone from a variable
    FourBytes,     ///< four unsigned bytes (calibrate event)
    SetGeneric,    ///< destination source(1) and number(1), then source(1) argument(LE16)
    ThreeBytes,    ///< three unsigned bytes (set event)
    Acquire,       ///< resources(1), handler offset(LE16)
    MonitorNear,   ///< mask source(1) argument(LE16), handler offset(1)
    MonitorFar,    ///< mask source(1) argument(LE16), handler offset(LE16)
    UserDisplay,   ///< 0(1), decimals(1), source(1), argument(LE16)
    DecVarNear,    ///< variable(1), offset(1) sign-magnitude
    DecVarFar,     ///< variable(1), offset(2) as a far branch
};

/** Where an opcode may appear. */
enum OpcodeContext : quint8 {
    Direct = 0x01,       ///< accepted as a direct command
    InProgram = 0x02,    ///< valid inside a downloaded task or sub
    Rom = 0x04,          ///< answered by a brick without firmware
    CyberMasterOnly = 0x08,
};

/**
 * Which firmware's instructions a brick runs: the RCX 1.0 firmware (0309), the RCX 2.0 firmware
 * (0328, a superset of 0309), or the CyberMaster's firmware in ROM.
 */
enum class InstructionSet : quint8 { Rcx1, Rcx2, CyberMaster };

/** The request payload length of an opcode whose length comes from its own length field. */
inline constexpr int kVariableLength = -1;
/** The reply length of a command that the brick never answers. */
inline constexpr int kNoReply = -1;
/** The reply length of upload datalog: three bytes per entry asked for. */
inline constexpr int kDatalogReply = -2;

/** One row of the opcode table. */
struct OpcodeInfo {
    quint8 code;
    std::string_view name;     ///< the command's name in this program
    std::string_view mnemonic; ///< the disassembler's word for it
    Operands operands;
    int requestLength; ///< argument bytes after the opcode, or kVariableLength
    int replyLength;   ///< data bytes after the reply opcode, kNoReply or kDatalogReply
    quint8 contexts;   ///< OpcodeContext flags
};

/**
 * A version pair of get-versions as people write it: 0003 0009 is "3.09", 0003 0001 "3.01". The
 * low word holds the digits after the point: one byte each for the tenths (0 on 1.0) and the
 * rest, so firmware 0328 reports 0003 0208, "3.28" (as nqc printed it after downloading
 * firm0328.lgo to a real brick).
 */
inline QString versionText(int major, int minor)
{
    const int high = (minor >> 8) & 0xFF;
    const int low = minor & 0xFF;
    if (high == 0)
        return QStringLiteral("%1.%2").arg(major).arg(low, 2, 16, QLatin1Char('0'));
    return QStringLiteral("%1.%2%3").arg(major).arg(high, 0, 16).arg(low, 0, 16);
}

/** The length of the CyberMaster's unlock phrase in bytes (its reply carries 25 bytes of text). */
inline constexpr int kCyberMasterUnlockLength = 26;
/** The RCX firmware unlock key: "LEGO" followed by the registered sign. */
inline constexpr std::array<quint8, 5> kFirmwareUnlockKey = {0x4C, 0x45, 0x47, 0x4F, 0xAE};
/** The key that get-versions and delete-firmware carry. */
inline constexpr std::array<quint8, 5> kVersionKey = {0x01, 0x03, 0x05, 0x07, 0x0B};
/** Data bytes of the unlock reply: "Just a bit off the block!" on an RCX. */
inline constexpr int kUnlockReplyLength = 25;
/** Data bytes of the memory map reply: 94 big-endian words on an RCX, 10 on a CyberMaster. */
inline constexpr int kMemoryMapReplyRcx = 188;
inline constexpr int kMemoryMapReplyCyberMaster = 20;

/** Brick limits (the program slots are codes::kProgramSlots). */
inline constexpr int kTasksRcx = 10;
inline constexpr int kSubsRcx = 8;
inline constexpr int kTasksCyberMaster = 4;
inline constexpr int kSubsCyberMaster = 4;
inline constexpr int kVariables = 32;
/** Variables of the RCX 2.0 firmware: 0..31 as on the 1.0 firmware, 32..47 new. */
inline constexpr int kVariablesRcx2 = 48;
inline constexpr int kTimers = 4;
/** Depth of a task's loop-counter stack: counted loops nest this deep. */
inline constexpr int kLoopCounterDepth = 4;
/**
 * Bytes of the brick's memory for user bytecode (tasks, subs and datalog share it). A task or
 * sub larger than this can never be stored, so the builder refuses it before anything is sent.
 */
inline constexpr int kUserMemoryBytes = 6144;
/** Data bytes per transfer block: programs and firmware. */
inline constexpr int kProgramBlockSize = 20;
inline constexpr int kFirmwareBlockSize = 200;

/** Status byte of begin-download, begin-firmware and transfer-data replies. */
enum class BrickStatus : quint8 {
    Ok = 0,
    OutOfMemory = 1,        ///< begin download: not enough free memory
    BadNumber = 2,          ///< begin download: task or sub number out of range
    BlockChecksum = 3,      ///< transfer data: the block checksum did not match
    ImageChecksum = 4,      ///< transfer data (firmware): the image checksum did not match
    NoDownload = 6,         ///< transfer data: no download in progress (or a block out of order)
};

// The table. Lengths follow the low-three-bits rule (see requestPayloadLength() in framecodec.h)
// except where noted.
inline constexpr std::array kOpcodeTable = {
    //          code  name                    mnemonic     operands                     req  reply          contexts
    OpcodeInfo{0x10, "Alive", "alive", Operands::None, 0, 0, Direct | Rom},
    OpcodeInfo{0x11, "ClearTachoCounter", "cleartacho", Operands::Motors, 1, 0, Direct | InProgram | CyberMasterOnly},
    OpcodeInfo{0x12, "GetValue", "getvalue", Operands::Value8, 2, 2, Direct},
    OpcodeInfo{0x13, "SetPower", "power", Operands::PowerValue, 3, 0, Direct | InProgram},
    OpcodeInfo{0x14, "SetVariable", "setvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x15, "GetVersions", "versions", Operands::Key5, 5, 8, Direct | Rom},
    OpcodeInfo{0x17, "CallSub", "call", Operands::Byte, 1, kNoReply, InProgram},
    OpcodeInfo{0x20, "GetMemoryMap", "memmap", Operands::None, 0, kMemoryMapReplyRcx, Direct},
    OpcodeInfo{0x21, "SetOutputMode", "output", Operands::Outputs, 1, 0, Direct | InProgram},
    OpcodeInfo{0x22, "SetWatch", "watch", Operands::TwoBytes, 2, 0, Direct | InProgram},
    OpcodeInfo{0x23, "PlayTone", "tone", Operands::Tone, 3, 0, Direct | InProgram},
    OpcodeInfo{0x24, "AddVariable", "addvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x25, "BeginTask", "begintask", Operands::DownloadBegin, 5, 1, Direct},
    OpcodeInfo{0x27, "BranchNear", "jump", Operands::BranchNear, 1, kNoReply, InProgram},
    OpcodeInfo{0x30, "GetBattery", "battery", Operands::None, 0, 2, Direct},
    OpcodeInfo{0x31, "SetTransmitterRange", "range", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0x32, "SetSensorType", "sensortype", Operands::TwoBytes, 2, 0, Direct | InProgram},
    OpcodeInfo{0x33, "SetDisplay", "display", Operands::Value16, 3, 0, Direct | InProgram},
    OpcodeInfo{0x34, "SubVariable", "subvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x35, "BeginSub", "beginsub", Operands::DownloadBegin, 5, 1, Direct},
    OpcodeInfo{0x37, "LoopNear", "loop", Operands::LoopNear, 1, kNoReply, InProgram},
    OpcodeInfo{0x40, "DeleteAllTasks", "deltasks", Operands::None, 0, 0, Direct},
    OpcodeInfo{0x41, "Drive", "drive", Operands::Byte, 1, 0, Direct | InProgram | CyberMasterOnly},
    OpcodeInfo{0x42, "SetSensorMode", "sensormode", Operands::TwoBytes, 2, 0, Direct | InProgram},
    OpcodeInfo{0x43, "Wait", "wait", Operands::Value16, 3, kNoReply, InProgram},
    OpcodeInfo{0x44, "DivVariable", "divvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    // Transfer data: index(2) length(2) data[length] checksum(1) — the length field decides.
    OpcodeInfo{0x45, "TransferData", "transfer", Operands::Transfer, kVariableLength, 1, Direct | Rom},
    OpcodeInfo{0x50, "StopAllTasks", "stopall", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0x51, "PlaySound", "sound", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0x52, "SetDatalogSize", "logsize", Operands::Word16, 2, 0, Direct | InProgram},
    OpcodeInfo{0x53, "OnWaitDifferent", "onwaitdiff", Operands::CyberOnWaitDifferent, 3, 0,
               Direct | InProgram | CyberMasterOnly},
    OpcodeInfo{0x54, "MulVariable", "mulvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x60, "PowerOff", "poweroff", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0x61, "DeleteTask", "deltask", Operands::Byte, 1, 0, Direct},
    OpcodeInfo{0x62, "DatalogNext", "log", Operands::Value8, 2, 0, Direct | InProgram},
    OpcodeInfo{0x64, "SgnVariable", "sgnvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x65, "DeleteFirmware", "delfirmware", Operands::Key5, 5, 0, Direct | Rom},
    OpcodeInfo{0x70, "DeleteAllSubs", "delsubs", Operands::None, 0, 0, Direct},
    OpcodeInfo{0x71, "StartTask", "start", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0x72, "BranchFar", "jumpfar", Operands::BranchFar, 2, kNoReply, InProgram},
    OpcodeInfo{0x74, "AbsVariable", "absvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x75, "BeginFirmware", "beginfirmware", Operands::FirmwareBegin, 5, 1, Direct | Rom},
    OpcodeInfo{0x81, "StopTask", "stop", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0x82, "SetLoopCounter", "setloop", Operands::Value8, 2, kNoReply, InProgram},
    OpcodeInfo{0x84, "AndVariable", "andvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    // The tests carry a 5-byte condition before their offset: 6 and 7 argument bytes.
    OpcodeInfo{0x85, "TestNear", "test", Operands::TestNear, 6, kNoReply, InProgram},
    OpcodeInfo{0x90, "ClearMessage", "clearmsg", Operands::None, 0, kNoReply, InProgram},
    OpcodeInfo{0x91, "SelectProgram", "program", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0x92, "LoopFar", "loopfar", Operands::LoopFar, 2, kNoReply, InProgram},
    OpcodeInfo{0x94, "OrVariable", "orvar", Operands::VarValue16, 4, 0, Direct | InProgram},
    OpcodeInfo{0x95, "TestFar", "testfar", Operands::TestFar, 7, kNoReply, InProgram},
    OpcodeInfo{0xA1, "ClearTimer", "cleartimer", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xA4, "UploadDatalog", "upload", Operands::DatalogRange, 4, kDatalogReply, Direct},
    // RCX: 5 key bytes; a CyberMaster takes a 26-byte phrase (requestPayloadLength() knows).
    OpcodeInfo{0xA5, "Unlock", "unlock", Operands::UnlockKey, 5, kUnlockReplyLength, Direct | Rom},
    OpcodeInfo{0xB1, "SetPowerDownDelay", "sleep", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xB2, "SendMessage", "sendmsg", Operands::Value8, 2, kNoReply, InProgram},
    OpcodeInfo{0xC1, "DeleteSub", "delsub", Operands::Byte, 1, 0, Direct},
    OpcodeInfo{0xC2, "OnWait", "onwait", Operands::CyberOnWait, 2, 0, Direct | InProgram | CyberMasterOnly},
    OpcodeInfo{0xD1, "ClearSensor", "clearsensor", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xD2, "RemoteCommand", "remote", Operands::Word16, 2, kNoReply, Direct},
    OpcodeInfo{0xE1, "SetDirection", "direction", Operands::Outputs, 1, 0, Direct | InProgram},
    OpcodeInfo{0xF6, "ReturnFromSub", "return", Operands::None, 0, kNoReply, InProgram},
    OpcodeInfo{0xF7, "SetMessage", "setmsg", Operands::Byte, 1, kNoReply, Direct},
};

/**
 * What the RCX 2.0 firmware adds. Sources of each fact: nqc's -TRCX2 listings and its API file
 * (the operand layouts and mnemonics), the firmware's change notes in the RCX 2.0 SDK (which
 * instructions are new). All of them follow the low-three-bits length rule. Which of them the
 * firmware also takes as a direct command is not documented where we looked: the ones that
 * change configuration or state are accepted directly, the control-flow ones only in bytecode.
 */
inline constexpr std::array kRcx2OpcodeTable = {
    OpcodeInfo{0x02, "PlayToneVar", "tonevar", Operands::VarByte, 2, 0, Direct | InProgram},
    OpcodeInfo{0x03, "TriggerEvents", "event", Operands::Value16, 3, 0, Direct | InProgram},
    OpcodeInfo{0x04, "CalibrateEvent", "calibrate", Operands::FourBytes, 4, 0, Direct | InProgram},
    OpcodeInfo{0x05, "SetGeneric", "set", Operands::SetGeneric, 5, 0, Direct | InProgram},
    OpcodeInfo{0x06, "ClearAllEvents", "clearevents", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0x67, "SetGlobalOutput", "globaloutput", Operands::Outputs, 1, 0, Direct | InProgram},
    OpcodeInfo{0x73, "AcquireResources", "acquire", Operands::Acquire, 3, kNoReply, InProgram},
    OpcodeInfo{0x77, "SetGlobalDirection", "globaldirection", Operands::Outputs, 1, 0, Direct | InProgram},
    OpcodeInfo{0x80, "ClearSound", "clearsound", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0x93, "SetEvent", "setevent", Operands::ThreeBytes, 3, 0, Direct | InProgram},
    OpcodeInfo{0x97, "IncCounter", "inccounter", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xA0, "ReleaseResources", "release", Operands::None, 0, kNoReply, InProgram},
    OpcodeInfo{0xA3, "SetMaxPower", "maxpower", Operands::PowerValue, 3, 0, Direct | InProgram},
    OpcodeInfo{0xA7, "DecCounter", "deccounter", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xB0, "ExitEventMonitor", "monitorexit", Operands::None, 0, kNoReply, InProgram},
    OpcodeInfo{0xB4, "EventMonitorNear", "monitor", Operands::MonitorNear, 4, kNoReply, InProgram},
    OpcodeInfo{0xB5, "EventMonitorFar", "monitorfar", Operands::MonitorFar, 5, kNoReply, InProgram},
    OpcodeInfo{0xB7, "ClearCounter", "clearcounter", Operands::Byte, 1, 0, Direct | InProgram},
    OpcodeInfo{0xC2, "SendSerial", "serial", Operands::TwoBytes, 2, 0, Direct | InProgram},
    OpcodeInfo{0xD0, "MuteSound", "mute", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0xD7, "SetPriority", "priority", Operands::Byte, 1, 0, InProgram},
    OpcodeInfo{0xE0, "UnmuteSound", "unmute", Operands::None, 0, 0, Direct | InProgram},
    OpcodeInfo{0xE5, "SetUserDisplay", "userdisplay", Operands::UserDisplay, 5, 0, Direct | InProgram},
    OpcodeInfo{0xF2, "DecVarJumpNear", "decjump", Operands::DecVarNear, 2, kNoReply, InProgram},
    OpcodeInfo{0xF3, "DecVarJumpFar", "decjumpfar", Operands::DecVarFar, 3, kNoReply, InProgram},
    // The 2.0 firmware also takes set-message inside a program (nqc's SetMessage()).
    OpcodeInfo{0xF7, "SetMessage", "setmsg", Operands::Byte, 1, kNoReply, Direct | InProgram},
};

/**
 * The row of an instruction of `set` (exact code, no toggle bit): the RCX 2.0 rows first on a
 * 2.0 brick, then the common table without the other brick kind's rows; nullptr when that
 * firmware does not know the opcode. SetMessage (0xF7) is also a program instruction on 2.0.
 */
constexpr const OpcodeInfo *findInstruction(quint8 code, InstructionSet set)
{
    if (set == InstructionSet::Rcx2) {
        for (const OpcodeInfo &info : kRcx2OpcodeTable) {
            if (info.code == code)
                return &info;
        }
    }
    for (const OpcodeInfo &info : kOpcodeTable) {
        if (info.code != code)
            continue;
        if ((info.contexts & CyberMasterOnly) && set != InstructionSet::CyberMaster)
            return nullptr;
        return &info;
    }
    return nullptr;
}

/**
 * Whether the firmware acts on a direct command whatever its toggle bit: with the bit set it is
 * the same command, and a repeat of the very same byte is carried out again rather than taken
 * for a resend. So it does for the remote control and set message (senders that never wait for
 * an answer, and may toggle them or not), transfer data (whose blocks carry their own index) and
 * upload datalog (a question).
 */
constexpr bool ignoresToggleBit(quint8 code)
{
    switch (quint8(code & quint8(~kToggleBit))) {
    case 0xD2: // remote command
    case 0xF7: // set message
    case 0x45: // transfer data
    case 0xA4: // upload datalog
        return true;
    default:
        return false;
    }
}

/**
 * The row of a direct command's opcode byte as sent to a brick running `set`: exact, or the twin
 * (toggle bit set) of a command that answers or ignores the bit; nullptr when that firmware does
 * not take it.
 */
constexpr const OpcodeInfo *findCommand(quint8 code, InstructionSet set)
{
    const OpcodeInfo *exact = findInstruction(code, set);
    if (exact && (exact->contexts & Direct))
        return exact;
    const quint8 base = code & quint8(~kToggleBit);
    if (base != code) {
        const OpcodeInfo *info = findInstruction(base, set);
        if (info && (info->contexts & Direct) && (info->replyLength != kNoReply || ignoresToggleBit(base)))
            return info;
    }
    return nullptr;
}

/**
 * The row of an opcode byte as sent (a direct command's twin with the toggle bit set finds its
 * command), or nullptr for an opcode the brick does not know.
 */
constexpr const OpcodeInfo *findOpcode(quint8 code)
{
    for (const OpcodeInfo &info : kOpcodeTable) {
        if (info.code == code)
            return &info;
    }
    const quint8 base = code & quint8(~kToggleBit);
    if (base != code) {
        for (const OpcodeInfo &info : kOpcodeTable) {
            // Only direct commands that answer, or that ignore the bit, have twins.
            if (info.code == base && (info.contexts & Direct) && (info.replyLength != kNoReply || ignoresToggleBit(base)))
                return &info;
        }
    }
    return nullptr;
}

} // namespace tarvex
