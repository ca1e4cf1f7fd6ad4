#pragma once

#include "brick/protocol/bytecodebuilder.h"
#include "brick/protocol/taskrecording.h"
#include "brick/trace/tracespirit.h"

namespace tarvex {

/**
 * The dry run's control: writes each call as a trace line, as a trace does, and refuses what a
 * brick's host control would refuse before sending anything, with the same words: a call that
 * works only inside a task or sub (or only outside), an argument the brick cannot carry, a
 * block left unbalanced or too large at its end. A script it runs through therefore stops
 * where the real run would stop, short of the link's own failures.
 */
class CheckingTrace final : public TraceSpirit {
    Q_OBJECT
public:
    CheckingTrace(std::shared_ptr<QIODevice> device, BrickKind kind, QObject *parent = nullptr);

protected:
    QVariant perform(const SpiritCall &c) override;

private:
    QVariant refuse(SpiritError error, const QString &why);

    BrickKind m_kind;
    TaskRecording m_recording;
};

} // namespace tarvex
