#pragma once

#include "link/spirit.h"

#include <QStringView>

#include <array>
#include <optional>
#include <string_view>

namespace tarvex {

/** How one operand of a script command is read (one character per operand in the table). */
enum class OperandKind : char {
    Source = 's',   ///< SourceCode, then StrictNumber
    Relation = 'r', ///< RelationCode, then StrictNumber
    Outputs = 'o',  ///< OutputList
    Number = 'n',   ///< StrictNumber
    Lenient = 'l',  ///< LenientNumber
};

/** What a command does after its call. */
enum class ThenWait : char {
    None,
    TwoSeconds, ///< a task or sub end: give the brick time to take the download
    Operand,    ///< "pausedownload": no call; wait as many seconds as the operand says
};

/** One keyword of the script language: its operands in line order, its operation, its wait. */
struct ScriptCommand {
    std::string_view keyword;
    std::string_view operands; ///< OperandKind characters; the call takes them in this order
    std::optional<SpiritOp> op;
    ThenWait then = ThenWait::None;
};

/** The script language: 63 keywords, all lower case, matched exactly. */
inline constexpr std::array<ScriptCommand, 63> kScriptCommands = {{
    // Without operands.
    {"aboutbox", "", SpiritOp::AboutBox},
    {"stopalltasks", "", SpiritOp::StopAllTasks},
    {"deletealltasks", "", SpiritOp::DeleteAllTasks},
    {"deleteallsubs", "", SpiritOp::DeleteAllSubs},
    {"clearallevents", "", SpiritOp::ClearAllEvents},
    {"else", "", SpiritOp::Else},
    {"endif", "", SpiritOp::EndIf},
    {"endloop", "", SpiritOp::EndLoop},
    {"endwhile", "", SpiritOp::EndWhile},
    {"clearpbmessage", "", SpiritOp::ClearPBMessage},
    {"pbturnoff", "", SpiritOp::TurnOffBrick},
    {"memmap", "", SpiritOp::MemMap},
    {"endoftask", "", SpiritOp::EndOfTask, ThenWait::TwoSeconds},
    {"endoftasknodownload", "", SpiritOp::EndOfTaskNoDownload, ThenWait::TwoSeconds},
    {"endofsub", "", SpiritOp::EndOfSub, ThenWait::TwoSeconds},
    {"endofsubnodownload", "", SpiritOp::EndOfSubNoDownload, ThenWait::TwoSeconds},
    // One number.
    {"beginoftask", "n", SpiritOp::BeginOfTask},
    {"starttask", "n", SpiritOp::StartTask},
    {"stoptask", "n", SpiritOp::StopTask},
    {"deletetask", "n", SpiritOp::DeleteTask},
    {"beginofsub", "n", SpiritOp::BeginOfSub},
    {"gosub", "n", SpiritOp::GoSub},
    {"deletesub", "n", SpiritOp::DeleteSub},
    {"clearsensorvalue", "n", SpiritOp::ClearSensorValue},
    {"playsystemsound", "n", SpiritOp::PlaySystemSound},
    {"pbpowerdowntime", "n", SpiritOp::SetPowerDownTime},
    {"setdatalog", "n", SpiritOp::SetDatalog},
    // One output list.
    {"on", "o", SpiritOp::On},
    {"off", "o", SpiritOp::Off},
    {"float", "o", SpiritOp::Float},
    {"setfwd", "o", SpiritOp::SetFwd},
    {"setrwd", "o", SpiritOp::SetRwd},
    {"alterdir", "o", SpiritOp::AlterDir},
    {"cleartachocounter", "o", SpiritOp::ClearTachoCounter},
    // A source and a number.
    {"wait", "sn", SpiritOp::Wait},
    {"loop", "sn", SpiritOp::Loop},
    {"clearevent", "sn", SpiritOp::ClearEvent},
    {"datalognext", "sn", SpiritOp::DatalogNext},
    {"sendpbmessage", "sn", SpiritOp::SendPBMessage},
    {"selectdisplay", "sn", SpiritOp::SelectDisplay},
    {"poll", "sn", SpiritOp::Poll},
    // A variable, a source and a number.
    {"setvar", "nsn", SpiritOp::SetVar},
    {"sumvar", "nsn", SpiritOp::SumVar},
    {"subvar", "nsn", SpiritOp::SubVar},
    {"mulvar", "nsn", SpiritOp::MulVar},
    {"divvar", "nsn", SpiritOp::DivVar},
    {"andvar", "nsn", SpiritOp::AndVar},
    {"orvar", "nsn", SpiritOp::OrVar},
    {"sgnvar", "nsn", SpiritOp::SgnVar},
    {"absvar", "nsn", SpiritOp::AbsVar},
    // The others.
    {"if", "snrsn", SpiritOp::If},
    {"while", "snrsn", SpiritOp::While},
    {"setevent", "snn", SpiritOp::SetEvent},
    {"setpower", "osn", SpiritOp::SetPower},
    {"onwait", "onn", SpiritOp::OnWait},
    {"onwaitdifferent", "onnnn", SpiritOp::OnWaitDifferent},
    {"setsensortype", "nn", SpiritOp::SetSensorType},
    {"setsensormode", "nnn", SpiritOp::SetSensorMode},
    {"setwatch", "nn", SpiritOp::SetWatch},
    {"drive", "nn", SpiritOp::Drive},
    {"uploaddatalog", "nn", SpiritOp::UploadDatalog},
    {"playtone", "ll", SpiritOp::PlayTone},
    {"pausedownload", "l", std::nullopt, ThenWait::Operand},
}};

/** The command of a (lower-case) command word, or null for a word that is no keyword. */
const ScriptCommand *findScriptCommand(QStringView word);

} // namespace tarvex
