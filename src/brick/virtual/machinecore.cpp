#include "brick/virtual/machinecore.h"

#include "brick/virtual/brickmachineinternal.h"

namespace tarvex {

using namespace machine;

MachineCore::MachineCore(BrickKind kind, RcxFirmware firmware, quint32 randomSeed)
    : kind(kind)
    , firmware(firmware)
    , random(randomSeed)
{
}

InstructionSet MachineCore::instructionSet() const
{
    if (kind == BrickKind::CyberMaster)
        return InstructionSet::CyberMaster;
    return firmware == RcxFirmware::V328 ? InstructionSet::Rcx2 : InstructionSet::Rcx1;
}

int MachineCore::variableCount() const
{
    return instructionSet() == InstructionSet::Rcx2 ? kVariablesRcx2 : tarvex::kVariables;
}

void MachineCore::fault(const QString &text)
{
    faults.append(text);
    while (faults.size() > kFaultHistory)
        faults.removeFirst();
}

void MachineCore::reportUnknown(const QString &line)
{
    fault(line);
    lastUnknown = line;
    reports.push_back(line);
    kick = true;
    if (wake)
        wake();
}

} // namespace tarvex
