#include "interpreter/commandtable.h"

namespace tarvex {

const ScriptCommand *findScriptCommand(QStringView word)
{
    for (const ScriptCommand &command : kScriptCommands) {
        if (word == QLatin1String(command.keyword.data(), qsizetype(command.keyword.size())))
            return &command;
    }
    return nullptr;
}

} // namespace tarvex
