#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>

/**
 * The brick's opcodes (RCX firmware 0309, the ROM commands every firmware download needs, and
 * the CyberMaster's own commands), as one table that the host control, the bytecode builder, the
 * disassembler and the virtual brick all read.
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

} // namespace tarvex::opcode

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
};

/** Where an opcode may appear. */
enum OpcodeContext : quint8 {
    Direct = 0x01,       ///< accepted as a direct command
    InProgram = 0x02,    ///< valid inside a downloaded task or sub
    Rom = 0x04,          ///< answered by a brick without firmware
    CyberMasterOnly = 0x08,
};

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

/** Brick limits. */
inline constexpr int kProgramSlots = 5;
inline constexpr int kTasksRcx = 10;
inline constexpr int kSubsRcx = 8;
inline constexpr int kTasksCyberMaster = 4;
inline constexpr int kSubsCyberMaster = 4;
inline constexpr int kVariables = 32;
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
            // Only direct commands that answer have twins.
            if (info.code == base && (info.contexts & Direct) && info.replyLength != kNoReply)
                return &info;
        }
    }
    return nullptr;
}

} // namespace tarvex
