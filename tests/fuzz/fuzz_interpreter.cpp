// Script lines, as a script file or a typed line brings them, through the interpreter into a
// recording control: each line ends in one outcome, and the outcome says what happened. A line
// that is skipped or refused sends nothing; a refused one says so once; a line carried out says
// nothing; a failed call stops nothing but its own line.

#include "brick/trace/recordingspirit.h"
#include "fuzzcheck.h"
#include "interpreter/interpreter.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/clock.h"

#include <cstdint>

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    RecordingSpirit spirit;
    test::RecordingMessages messages;
    const QDateTime start(QDate(2024, 5, 6), QTime(10, 0));
    ManualClock clock(start);
    AppContext ctx;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    ctx.clock = &clock;

    // The first byte picks calls that fail, as a brick that stops answering makes them fail.
    const quint8 failures = data[0];
    if (failures & 0x01)
        spirit.failing.insert(SpiritOp::SetPower);
    if (failures & 0x02)
        spirit.failing.insert(SpiritOp::On);
    if (failures & 0x04)
        spirit.failing.insert(SpiritOp::SetVar);
    if (failures & 0x08)
        spirit.failing.insert(SpiritOp::EndOfTask);

    const QList<QByteArray> lines = fuzz::bytesOf(data + 1, size - 1).split('\n');
    int number = 0;
    for (const QByteArray &raw : lines) {
        if (++number > 64)
            break;
        const qsizetype calls = spirit.journal().size();
        const qsizetype shown = messages.texts.size();
        const QDateTime before = clock.now();
        const LineOutcome outcome = InterpretLine(ctx, QString::fromLatin1(raw), number);
        const qsizetype sent = spirit.journal().size() - calls;
        const qsizetype said = messages.texts.size() - shown;
        FUZZ_CHECK(clock.now() >= before);
        switch (outcome) {
        case LineOutcome::Skipped:
            FUZZ_CHECK(sent == 0 && said == 0);
            FUZZ_CHECK(clock.now() == before);
            break;
        case LineOutcome::Unrecognised:
            FUZZ_CHECK(sent == 0 && said == 1);
            FUZZ_CHECK(messages.texts.constLast().startsWith(QLatin1String("Command ")));
            FUZZ_CHECK(messages.texts.constLast().endsWith(QLatin1String(" not recognized in line ") + QString::number(number)));
            break;
        case LineOutcome::OperandFailed:
            FUZZ_CHECK(sent == 0 && said == 1);
            FUZZ_CHECK(messages.texts.constLast().contains(QLatin1String("nothing was sent")));
            break;
        case LineOutcome::Done:
            FUZZ_CHECK(said == 0);
            if (sent > 0) // a line without a call (a pause) leaves the last call's error as it was
                FUZZ_CHECK(spirit.error() == SpiritError::NoError);
            break;
        case LineOutcome::CallFailed:
            FUZZ_CHECK(sent >= 1 && said == 1);
            FUZZ_CHECK(spirit.failing.contains(SpiritOp::SetPower) || spirit.failing.contains(SpiritOp::On)
                       || spirit.failing.contains(SpiritOp::SetVar) || spirit.failing.contains(SpiritOp::EndOfTask));
            FUZZ_CHECK(clock.now() == before); // no wait after a call that failed
            break;
        }
    }
    return 0;
}
