#include "download/programlibrary.h"

#include "services/waitseconds.h"
#include "link/brickcodes.h"
#include "link/openblock.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/messageservice.h"

#include <QVariantList>

#include <optional>
#include <variant>
#include <vector>

namespace tarvex {

namespace {

namespace src = codes::source;
namespace rel = codes::relation;

/** A pause between two task downloads, so the brick has taken the first before the next comes. */
struct Pause {
    int seconds;
};

using Step = std::variant<SpiritCall, Pause>;

/** Writes a program as the list of its steps. */
class Program {
public:
    Program &call(SpiritOp op, QVariantList args = {})
    {
        m_steps.emplace_back(SpiritCall{op, std::move(args)});
        return *this;
    }
    Program &pause(int seconds)
    {
        m_steps.emplace_back(Pause{seconds});
        return *this;
    }

    /** Records task t: while flag v stays above 0, output o is on while sensor s reads p. */
    Program &switchTask(int t, int v, int s, int p, const QString &o)
    {
        return call(SpiritOp::BeginOfTask, {t})
            .call(SpiritOp::SetVar, {v, src::Constant, 1})
            .call(SpiritOp::While, {src::Variable, v, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::If, {src::SensorValue, s, rel::EqualTo, src::Constant, p})
            .call(SpiritOp::On, {o})
            .call(SpiritOp::Else)
            .call(SpiritOp::Off, {o})
            .call(SpiritOp::EndIf)
            .call(SpiritOp::EndWhile)
            .call(SpiritOp::EndOfTask);
    }

    /** Records task t: output o runs in a random direction at random power for a wait on source q. */
    Program &randomMotorTask(int t, int v, int w, const QString &o, int q)
    {
        return call(SpiritOp::BeginOfTask, {t})
            .call(SpiritOp::SetVar, {v, src::Constant, 1})
            .call(SpiritOp::While, {src::Variable, v, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::SetVar, {w, src::Random, 1})
            .call(SpiritOp::If, {src::Variable, w, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::SetFwd, {o})
            .call(SpiritOp::Else)
            .call(SpiritOp::SetRwd, {o})
            .call(SpiritOp::EndIf)
            .call(SpiritOp::SetPower, {o, src::Random, 2})
            .call(SpiritOp::On, {o})
            .call(SpiritOp::Wait, {q, 100})
            .call(SpiritOp::Off, {o})
            .call(SpiritOp::EndWhile)
            .call(SpiritOp::EndOfTask);
    }

    /** Records task 0, which only starts the listed tasks. */
    Program &starterTask(std::initializer_list<int> tasks)
    {
        call(SpiritOp::BeginOfTask, {0});
        for (const int t : tasks)
            call(SpiritOp::StartTask, {t});
        return call(SpiritOp::EndOfTask);
    }

    const std::vector<Step> &steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

const QString A = codes::outputs::A;
const QString B = codes::outputs::B;
const QString C = codes::outputs::C;
const QString AB = QStringLiteral("01");
const QString AC = QStringLiteral("02");

std::vector<Step> libraryProgram(int number)
{
    Program p;
    p.call(SpiritOp::DeleteAllTasks);
    switch (number) {
    case 1: // a sound, then outputs A and C on
        p.call(SpiritOp::BeginOfTask, {0})
            .call(SpiritOp::PlaySystemSound, {1})
            .call(SpiritOp::SetVar, {1, src::Constant, 1})
            .call(SpiritOp::While, {src::Variable, 1, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::On, {AC})
            .call(SpiritOp::EndWhile)
            .call(SpiritOp::EndOfTask);
        break;
    case 2: // A runs while input 1 reads 0, C while input 3 reads 0; both tasks share flag 1
        p.switchTask(1, 1, 0, 0, A).pause(2).switchTask(2, 1, 2, 0, C).pause(2).starterTask({1, 2});
        break;
    case 3: // two sounding tasks
        p.call(SpiritOp::BeginOfTask, {1})
            .call(SpiritOp::PlayTone, {400, 1000})
            .call(SpiritOp::EndOfTask)
            .pause(1)
            .call(SpiritOp::BeginOfTask, {2})
            .call(SpiritOp::PlaySystemSound, {2})
            .call(SpiritOp::EndOfTask)
            .pause(1)
            .starterTask({1, 2});
        break;
    case 4: // a two-tone siren
        p.call(SpiritOp::BeginOfTask, {0})
            .call(SpiritOp::SetVar, {3, src::Constant, 7})
            .call(SpiritOp::While, {src::Variable, 3, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::PlayTone, {440, 10})
            .call(SpiritOp::Wait, {src::Constant, 10})
            .call(SpiritOp::PlayTone, {840, 10})
            .call(SpiritOp::Wait, {src::Constant, 10})
            .call(SpiritOp::EndWhile)
            .call(SpiritOp::PlaySystemSound, {1})
            .call(SpiritOp::EndOfTask);
        break;
    case 5: // ticks until input 1 reads other than 0, then one beep
        p.call(SpiritOp::BeginOfTask, {0})
            .call(SpiritOp::While, {src::SensorValue, 0, rel::EqualTo, src::Constant, 0})
            .call(SpiritOp::PlayTone, {400, 1})
            .call(SpiritOp::EndWhile)
            .call(SpiritOp::PlayTone, {800, 10})
            .call(SpiritOp::EndOfTask);
        break;
    case 6: // each output follows its sensor, each task with its own flag
        p.switchTask(1, 1, 0, 1, A)
            .pause(2)
            .switchTask(2, 2, 1, 1, B)
            .pause(2)
            .switchTask(3, 3, 2, 1, C)
            .pause(2)
            .starterTask({1, 2, 3});
        break;
    case 7: { // random tones
        p.call(SpiritOp::BeginOfTask, {0})
            .call(SpiritOp::SetVar, {1, src::Constant, 1})
            .call(SpiritOp::While, {src::Variable, 1, rel::GreaterThan, src::Constant, 0})
            .call(SpiritOp::SetVar, {2, src::Random, 3});
        const int tones[][2] = {{0, 400}, {1, 800}, {2, 1600}, {3, 3200}};
        for (const auto &[k, f] : tones) {
            p.call(SpiritOp::If, {src::Variable, 2, rel::EqualTo, src::Constant, k})
                .call(SpiritOp::PlayTone, {f, 1})
                .call(SpiritOp::EndIf);
        }
        p.call(SpiritOp::Wait, {src::Random, 100}).call(SpiritOp::EndWhile).call(SpiritOp::EndOfTask);
        break;
    }
    case 8: // each output in random directions at random power; only C waits a random time
        p.randomMotorTask(1, 1, 2, A, src::Constant)
            .pause(1)
            .randomMotorTask(2, 3, 4, B, src::Constant)
            .pause(1)
            .randomMotorTask(3, 5, 6, C, src::Random)
            .pause(1)
            .starterTask({1, 2, 3});
        break;
    case 9: // A and B together, their tacho counters held within 2 of each other
        p.call(SpiritOp::DeleteAllSubs)
            .call(SpiritOp::BeginOfTask, {0})
            .call(SpiritOp::ClearTachoCounter, {AB})
            .call(SpiritOp::SetFwd, {AB})
            .call(SpiritOp::On, {AB})
            .call(SpiritOp::StartTask, {1})
            .call(SpiritOp::EndOfTask)
            .pause(2)
            .call(SpiritOp::BeginOfTask, {1})
            .call(SpiritOp::Loop, {src::Constant, 0})
            .call(SpiritOp::SetVar, {20, src::TachoCounter, 0})
            .call(SpiritOp::SetVar, {21, src::TachoCounter, 1})
            .call(SpiritOp::SetVar, {18, src::Variable, 20})
            .call(SpiritOp::SubVar, {18, src::Variable, 21})
            .call(SpiritOp::SetVar, {19, src::Variable, 18})
            .call(SpiritOp::If, {src::Variable, 18, rel::GreaterThan, src::Constant, 2})
            .call(SpiritOp::Off, {A})
            .call(SpiritOp::Else)
            .call(SpiritOp::If, {src::Variable, 18, rel::LessThan, src::Constant, -2})
            .call(SpiritOp::Off, {B})
            .call(SpiritOp::Else)
            .call(SpiritOp::On, {AB})
            .call(SpiritOp::EndIf)
            .call(SpiritOp::EndIf)
            .call(SpiritOp::EndLoop)
            .call(SpiritOp::EndOfTask);
        break;
    default:
        return {};
    }
    return p.steps();
}

} // namespace

bool SendProgram(const AppContext &ctx, int number)
{
    if (number < 1 || number > kLibraryPrograms) {
        if (ctx.messages)
            ctx.messages->show(QStringLiteral("Doesn't exist"), MessageService::Icon::Warning);
        return false;
    }
    SystemClock systemClock;
    Clock &clock = ctx.clock ? *ctx.clock : systemClock;
    // The task or sub open, so that a stop halfway closes it: left open, it would take in every
    // later call to the brick.
    OpenBlock openBlock;
    for (const Step &step : libraryProgram(number)) {
        if (const auto *pause = std::get_if<Pause>(&step)) {
            WaitSeconds(clock, pause->seconds);
            continue;
        }
        const auto &call = std::get<SpiritCall>(step);
        ctx.spirit->call(call);
        if (ctx.spirit->error() != SpiritError::NoError) {
            const QString why = ctx.spirit->errorString();
            openBlock.closeAfterStop(ctx, call.op);
            // The rest of the program would be recorded into a task that never opened, or wait
            // out the link's timeout call after call: stop here and say what happened.
            if (ctx.messages && ctx.spirit->error() != SpiritError::Cancelled)
                ctx.messages->show(QStringLiteral("Program %1 was not sent completely: %2 failed: %3")
                                       .arg(number)
                                       .arg(call.toTraceLine(), why),
                                   MessageService::Icon::Warning);
            return false;
        }
        openBlock.follow(call.op);
    }
    return true;
}

} // namespace tarvex
