#pragma once

#include "link/spirit.h"

#include <QFileDevice>
#include <QIODevice>

#include <memory>

namespace tarvex {

/**
 * A control that writes every call as one trace line and reaches no brick. It answers `Poll`
 * with 0, the alive questions with true, `UnlockBrick` and `MemMap` with an empty text, and
 * raises no events.
 */
class TraceSpirit : public Spirit {
    Q_OBJECT
public:
    /** Writes to `device`, which must be open for writing and outlive this control if not shared. */
    explicit TraceSpirit(std::shared_ptr<QIODevice> device, QObject *parent = nullptr);
    /** A trace that could not be opened: every call fails with `reason`. */
    explicit TraceSpirit(const QString &reason, QObject *parent = nullptr);

protected:
    QVariant perform(const SpiritCall &c) override;
    void propertySet(SpiritProperty property, int value) override;

private:
    void writeLine(const QString &line);
    std::shared_ptr<QIODevice> m_device;
    QString m_openError;
};

/** The answers a trace gives to the calls that return something. */
QVariant traceAnswer(SpiritOp op);

} // namespace tarvex
