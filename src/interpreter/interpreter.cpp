#include "interpreter/interpreter.h"

#include "services/waitseconds.h"
#include "link/openblock.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"
#include "services/programinfo.h"
#include "services/shownword.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstring>
#include <optional>

namespace tarvex {

// Quiet unless asked for (QT_LOGGING_RULES="brick.script.info=true"): the reports already reach
// the user through the messages and the log.
Q_LOGGING_CATEGORY(lcScript, "brick.script", QtWarningMsg)

namespace {

/** Shows a problem of the run and writes it into the open download log, if any. */
void report(const AppContext &ctx, const QString &text, const QString &logLine)
{
    qCInfo(lcScript).noquote() << text;
    if (ctx.messages)
        ctx.messages->show(text, MessageService::Icon::Warning);
    if (ctx.downloadLog)
        ctx.downloadLog->append(logLine);
}

void report(const AppContext &ctx, const QString &text)
{
    report(ctx, text, DownloadLog::lineBreak() + text);
}

QString whyNotRead(OperandKind kind, NumberError error)
{
    switch (error) {
    case NumberError::None:
        break;
    case NumberError::Missing:
        return QStringLiteral("is missing");
    case NumberError::OutOfRange:
        return QStringLiteral("is outside -32768 to 32767");
    case NumberError::NotANumber:
        if (kind == OperandKind::Source)
            return QStringLiteral("is neither a source name nor a number");
        if (kind == OperandKind::Relation)
            return QStringLiteral("is neither a relation name nor a number");
        return QStringLiteral("is not a number");
    }
    return {};
}

QString operandFailureText(const QString &word, int position, const QString &operand, OperandKind kind,
                           NumberError error, int lineNumber)
{
    const QString shown =
        error == NumberError::Missing ? QString() : QStringLiteral(" \"") + shownWord(operand) + QLatin1Char('"');
    return QStringLiteral("Operand %1%2 of %3 in line %4 %5; nothing was sent for this line")
        .arg(position)
        .arg(shown, word)
        .arg(lineNumber)
        .arg(whyNotRead(kind, error));
}

void showAboutBox(const AppContext &ctx)
{
    if (ctx.aboutBox)
        ctx.aboutBox();
    else if (ctx.messages)
        ctx.messages->show(ProgramInfo::aboutText(), MessageService::Icon::Information);
}

void waitOn(const AppContext &ctx, int seconds)
{
    if (ctx.clock) {
        WaitSeconds(*ctx.clock, seconds);
    } else {
        SystemClock clock;
        WaitSeconds(clock, seconds);
    }
}

/**
 * InterpretLine without the report of a failed call; `failedCall` receives its trace line and
 * `calledOp` the operation of the call made, if any.
 */
LineOutcome interpretLine(const AppContext &ctx, QString line, int lineNumber, QString *failedCall,
                          std::optional<SpiritOp> *calledOp = nullptr)
{
    NormaliseLine(line);
    const QString word = TakeCommandWord(line);
    if (word.isEmpty())
        return LineOutcome::Skipped;

    const ScriptCommand *command = findScriptCommand(word);
    if (!command) {
        report(ctx, notRecognizedText(word, lineNumber), DownloadLog::notRecognizedLine(word, lineNumber));
        return LineOutcome::Unrecognised;
    }

    // Every operand is read before anything is sent, so a line is sent whole or not at all.
    QVariantList args;
    int position = 0;
    for (const char k : command->operands) {
        ++position;
        const auto kind = OperandKind(k);
        const QString operand = TakeOperand(line);
        NumberReading reading;
        switch (kind) {
        case OperandKind::Outputs:
            args << OutputList(operand);
            continue;
        case OperandKind::Source:
            reading = ReadSource(operand);
            break;
        case OperandKind::Relation:
            reading = ReadRelation(operand);
            break;
        case OperandKind::Number:
            reading = StrictNumber(operand);
            break;
        case OperandKind::Lenient:
            reading = LenientNumber(operand);
            break;
        }
        if (!reading.ok()) {
            report(ctx, operandFailureText(word, position, operand, kind, reading.error, lineNumber));
            return LineOutcome::OperandFailed;
        }
        args << int(reading.value);
    }

    if (command->op) {
        const SpiritCall call{*command->op, args};
        ctx.spirit->call(call);
        if (calledOp)
            *calledOp = call.op;
        if (call.op == SpiritOp::AboutBox && ctx.spirit->error() == SpiritError::NotSupported) {
            // The control has no about box of its own: the program answers with its own.
            showAboutBox(ctx);
        } else if (ctx.spirit->error() != SpiritError::NoError) {
            if (failedCall)
                *failedCall = call.toTraceLine();
            return LineOutcome::CallFailed;
        }
    }

    switch (command->then) {
    case ThenWait::None:
        break;
    case ThenWait::TwoSeconds:
        // The control downloads at a task's or sub's end; give the brick time to take it in.
        waitOn(ctx, 2);
        break;
    case ThenWait::Operand:
        waitOn(ctx, args.value(0).toInt());
        break;
    }
    return LineOutcome::Done;
}

/** The text as a sentence: a full stop is added unless it already ends in one, "?" or "!". */
QString sentence(const QString &text)
{
    if (text.endsWith(u'.') || text.endsWith(u'?') || text.endsWith(u'!'))
        return text;
    return text + u'.';
}

QString callFailureText(int lineNumber, const QString &call, const QString &reason)
{
    // The trace line already writes C0 controls as escapes; C1 controls and the control's own
    // text are escaped here.
    return QStringLiteral("Line %1: %2 failed: %3").arg(lineNumber).arg(escapeControls(call), escapeControls(reason));
}

} // namespace

QString notRecognizedText(const QString &word, int lineNumber)
{
    return QStringLiteral("Command ") + shownWord(word) + QStringLiteral(" not recognized in line ")
        + QString::number(lineNumber);
}

LineOutcome InterpretLine(const AppContext &ctx, QString line, int lineNumber)
{
    QString failedCall;
    const LineOutcome outcome = interpretLine(ctx, std::move(line), lineNumber, &failedCall);
    // A call stopped on request (the user's Stop, the program ending) is no failure to report.
    if (outcome == LineOutcome::CallFailed && ctx.spirit->error() != SpiritError::Cancelled)
        report(ctx, callFailureText(lineNumber, failedCall, ctx.spirit->errorString()));
    return outcome;
}

bool InterpretFile(const AppContext &ctx, const QString &path, InterpretSummary *summary)
{
    InterpretSummary local;
    InterpretSummary &s = summary ? *summary : local;
    s = {};

    QFile file(path);
    QString reason;
    if (QFileInfo(path).isDir())
        reason = QStringLiteral("it is a folder");
    else if (!file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    if (!reason.isEmpty()) {
        report(ctx, QStringLiteral("The script file %1 cannot be opened: %2. Nothing was sent.")
                        .arg(escapeControls(path), reason));
        s.fileFailed = true;
        return false;
    }

    // A file that holds NUL bytes is a program or other binary picked by mistake, not a script:
    // it is refused whole, before anything is sent, instead of being reported line by "line".
    // The scan reads the file once; a regular file is then read again from its start, and what
    // a pipe or device gave is kept for the run.
    QIODevice *source = &file;
    QBuffer kept;
    {
        QByteArray seen;
        QByteArray block(64 * 1024, Qt::Uninitialized);
        bool holdsNul = false;
        while (!holdsNul) {
            const qint64 n = file.read(block.data(), block.size());
            if (n <= 0)
                break;
            holdsNul = std::memchr(block.constData(), 0, size_t(n)) != nullptr;
            if (file.isSequential())
                seen.append(block.constData(), n);
        }
        if (holdsNul) {
            report(ctx, QStringLiteral("The file %1 is not a script: it holds NUL bytes, as a program or other binary "
                                       "file does. Nothing was sent.")
                            .arg(escapeControls(path)));
            s.fileFailed = true;
            return false;
        }
        if (file.error() == QFileDevice::NoError && file.isSequential()) {
            kept.setData(seen);
            kept.open(QIODevice::ReadOnly);
            source = &kept;
        } else if (file.error() == QFileDevice::NoError) {
            file.seek(0);
        }
    }

    // The number of lines, for the progress the windows show ("Line 12 of 48"), counted by the
    // same line-end rule as the reading below; text after the last line end is a line too.
    int lines = 0;
    if (ctx.lineSent && !source->isSequential()) {
        const QByteArray all = source->readAll();
        char previous = 0;
        bool open = false;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const char c = all.at(i);
            const bool lineFeedEnds = c == '\n' && previous != '\r';
            previous = c;
            if (c != '\r' && !lineFeedEnds) {
                open = true;
                continue;
            }
            ++lines;
            open = false;
            if (c == '\r' && i + 1 < all.size())
                previous = all.at(++i);
        }
        if (open)
            ++lines;
        source->seek(0);
    }

    // Counted in a plain int: a script of more than 32767 lines goes on counting upwards.
    int lineNumber = 1;
    QByteArray current;
    bool stopped = false;

    // The task or sub the script has open, so that a stop halfway can close it again: left open,
    // it would take in every later call to the brick.
    OpenBlock openBlock;
    const auto run = [&](const QByteArray &bytes) {
        ++s.lines;
        if (ctx.lineSent)
            ctx.lineSent(lineNumber, lines);
        QString failedCall;
        std::optional<SpiritOp> op;
        const LineOutcome outcome = interpretLine(ctx, QString::fromLatin1(bytes), lineNumber, &failedCall, &op);
        if (outcome == LineOutcome::Done && op)
            openBlock.follow(*op);
        switch (outcome) {
        case LineOutcome::Skipped:
        case LineOutcome::Done:
            break;
        case LineOutcome::Unrecognised:
            ++s.unrecognised;
            break;
        case LineOutcome::OperandFailed:
            ++s.operandFailures;
            break;
        case LineOutcome::CallFailed:
            s.callFailed = true;
            stopped = true;
            if (ctx.spirit->error() != SpiritError::Cancelled)
                report(ctx, sentence(callFailureText(lineNumber, failedCall, ctx.spirit->errorString()))
                                + QStringLiteral(" The rest of the script was not sent."));
            openBlock.closeAfterStop(ctx, op);
            break;
        }
    };

    // A carriage return ends a line, and the character after it is dropped unseen: the line feed
    // of a CR LF pair. A line feed that does not follow a carriage return (the line end of a
    // Linux text file) ends a line too. "Follow" counts the character read last, dropped or not,
    // so in CR CR LF the line feed after the dropped second carriage return stays in the line.
    char c = 0;
    char previous = 0;
    while (!stopped && file.error() == QFileDevice::NoError && source->getChar(&c)) {
        const bool lineFeedEnds = c == '\n' && previous != '\r';
        previous = c;
        if (c != '\r' && !lineFeedEnds) {
            current.append(c);
            continue;
        }
        run(current);
        ++lineNumber;
        current.clear();
        if (c == '\r' && source->getChar(&c))
            previous = c;
    }
    if (!stopped && file.error() != QFileDevice::NoError) {
        report(ctx, QStringLiteral("The script file %1 could not be read to its end: %2. Line %3 and the lines "
                                   "after it were not sent.")
                        .arg(escapeControls(path), file.errorString())
                        .arg(lineNumber));
        s.fileFailed = true;
        return false;
    }
    if (!stopped && !current.isEmpty())
        run(current);
    return true;
}

} // namespace tarvex
