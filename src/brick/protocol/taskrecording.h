#pragma once

#include "brick/protocol/bytecodebuilder.h"
#include "link/spirit.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvex {

/** Why a call is refused before anything is sent: the control's error and its text. */
struct CallRefusal {
    SpiritError error = SpiritError::NoError;
    QString text;

    bool refused() const { return error != SpiritError::NoError; }
};

/**
 * The task or sub that a brick's host control records between its begin and end calls, with the
 * checks it makes before anything goes to the brick: one block open at a time, each call one
 * the brick can hold in a program, and the end matching the begin. The host control and the
 * command line's dry run share it, so both refuse the same calls with the same words.
 */
class TaskRecording {
public:
    struct Block {
        bool isSub = false;
        int number = 0;
        QList<SpiritCall> calls;
    };

    bool isOpen() const { return m_open.has_value(); }
    /** The open block, or null. */
    const Block *open() const { return m_open ? &*m_open : nullptr; }
    /** Forgets an open block (a run that stopped halfway is not carried on). */
    void reset() { m_open.reset(); }

    /** BeginOfTask or BeginOfSub: opens its block, unless one is still open. */
    CallRefusal begin(const SpiritCall &c);
    /** A call made while a block is open: checked as part of a program for `kind`, then kept. */
    CallRefusal record(const SpiritCall &c, BrickKind kind);
    /** The end of a task (or sub): the block it closes, or the refusal when none of its kind is open. */
    std::optional<Block> end(bool isSub, CallRefusal *refusal);

    /** "task 3" or "sub 1": the open block, as the texts name it. */
    static QString blockName(const Block &block);

private:
    std::optional<Block> m_open;
};

} // namespace tarvex
