#pragma once

#include "link/spirit.h"

#include <QQueue>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

namespace tarvex {

/**
 * A control for tests: it records every call and property set as a trace line in a journal
 * (which others, such as the main window's `Sending`, may write to as well), and answers from
 * values set by the test.
 */
class RecordingSpirit : public Spirit {
    Q_OBJECT
public:
    explicit RecordingSpirit(QObject *parent = nullptr);

    QStringList &journal() { return *m_journal; }
    std::shared_ptr<QStringList> sharedJournal() const { return m_journal; }
    void note(const QString &line) { m_journal->append(line); }

    /** Answers for `Poll`, taken in order; once empty, `Poll` answers 0. */
    QQueue<qint16> pollAnswers;
    /** Answers for the alive questions, by operation; missing ones answer true. */
    QHash<SpiritOp, QQueue<bool>> aliveAnswers;
    QString unlockReply;
    QString memMapReply;
    /** What FirmwareVersion answers (empty: as a trace, not known). */
    QString firmwareVersionReply;
    /** Operations that fail with a link error (the call is still recorded). */
    QSet<SpiritOp> failing;
    /** Runs after a call is recorded, for tests that need to act inside a call. */
    std::function<void(const SpiritCall &)> onCall;

protected:
    QVariant perform(const SpiritCall &c) override;
    void propertySet(SpiritProperty property, int value) override;

private:
    std::shared_ptr<QStringList> m_journal = std::make_shared<QStringList>();
};

} // namespace tarvex
