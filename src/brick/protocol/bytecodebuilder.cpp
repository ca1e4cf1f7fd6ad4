#include "brick/protocol/bytecodebuilder.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "link/brickcodes.h"

#include <vector>

namespace tarvex {

namespace {

using operand::Relation;

/** Bit patterns of the output-mode and direction bytes, beside the output mask. */
constexpr quint8 kModeOn = 0x80;
constexpr quint8 kModeOff = 0x40;
constexpr quint8 kModeFloat = 0x00;
constexpr quint8 kDirForward = 0x80;
constexpr quint8 kDirReverse = 0x00;
constexpr quint8 kDirFlip = 0x40;
/** The longest tone one command plays, in 1/100 s: its duration is a single byte. */
constexpr int kMaxToneLength = 255;

EncodedCall failure(BuildError error, QString text)
{
    EncodedCall r;
    r.error = error;
    r.errorString = std::move(text);
    return r;
}

EncodedCall single(quint8 opcode, QByteArray arguments = {})
{
    EncodedCall r;
    r.instructions.append({opcode, std::move(arguments)});
    return r;
}

/** A spirit relation code (0 >, 1 <, 2 ==, 3 !=) turned into the brick relation of its negation. */
std::optional<Relation> negatedRelation(int relation)
{
    switch (relation) {
    case codes::relation::GreaterThan:
        return Relation::LessOrEqual;
    case codes::relation::LessThan:
        return Relation::GreaterOrEqual;
    case codes::relation::EqualTo:
        return Relation::NotEqual;
    case codes::relation::NotEqualTo:
        return Relation::Equal;
    default:
        return std::nullopt;
    }
}

bool holds(Relation relation, int a, int b)
{
    switch (relation) {
    case Relation::LessOrEqual:
        return a <= b;
    case Relation::GreaterOrEqual:
        return a >= b;
    case Relation::NotEqual:
        return a != b;
    case Relation::Equal:
        return a == b;
    }
    return false;
}

/** One piece of code being laid out: fixed bytes, a branch to a label, or a label. */
struct Item {
    enum class Kind { Bytes, Jump, Test, LoopCounter, Label } kind;
    QByteArray bytes; ///< the bytes; for a test, its five condition bytes
    int label = -1;   ///< the branch target, or the label this item marks
    bool far = false;

    int size() const
    {
        switch (kind) {
        case Kind::Bytes:
            return int(bytes.size());
        case Kind::Jump:
        case Kind::LoopCounter:
            return far ? 3 : 2;
        case Kind::Test:
            return far ? 8 : 7;
        case Kind::Label:
            return 0;
        }
        return 0;
    }
    /** Where the offset field sits, from the start of the instruction. */
    int fieldOffset() const { return kind == Kind::Test ? 6 : 1; }
};

struct Block {
    enum class Kind { If, While, Loop } kind;
    int elseLabel = -1; ///< If: where the test lands when false
    int endLabel = -1;
    int topLabel = -1; ///< While and Loop: where the jump back goes
    bool hasElse = false;
    bool counted = false; ///< Loop: uses the loop-counter stack
};

} // namespace

std::optional<quint8> outputMask(const QString &outputs)
{
    quint8 mask = 0;
    for (const QChar ch : outputs) {
        if (ch < u'0' || ch > u'2')
            return std::nullopt;
        mask |= quint8(1u << (ch.unicode() - u'0'));
    }
    return mask;
}

bool BytecodeBuilder::isBlockCall(SpiritOp op)
{
    switch (op) {
    case SpiritOp::If:
    case SpiritOp::Else:
    case SpiritOp::EndIf:
    case SpiritOp::While:
    case SpiritOp::EndWhile:
    case SpiritOp::Loop:
    case SpiritOp::EndLoop:
        return true;
    default:
        return false;
    }
}

EncodedCall BytecodeBuilder::encode(const SpiritCall &call, CallContext context) const
{
    const QString name = spiritOpName(call.op);
    auto num = [&call](int i) { return i < call.args.size() ? call.args.at(i).toInt() : 0; };
    auto text = [&call](int i) { return i < call.args.size() ? call.args.at(i).toString() : QString(); };
    const bool inProgram = context == CallContext::Program;
    const bool cyberMaster = m_kind == BrickKind::CyberMaster;

    // Checks of the argument bytes; each names the call and the value it could not carry.
    QString problem;
    auto byteArg = [&](int i, const char *what, int max = 0xFF) -> char {
        const int v = num(i);
        if (problem.isEmpty() && (v < 0 || v > max))
            problem = QStringLiteral("%1: %2 %3 is out of range (0 to %4)").arg(name, QLatin1String(what)).arg(v).arg(max);
        return char(v);
    };
    std::optional<quint8> mask;
    auto outputs = [&](int i) -> quint8 {
        mask = outputMask(text(i));
        if (!mask && problem.isEmpty())
            problem = QStringLiteral("%1: the output list \"%2\" may only hold the digits 0, 1 and 2")
                          .arg(name, text(i));
        return mask.value_or(0);
    };
    auto done = [&](EncodedCall r) { return problem.isEmpty() ? r : failure(BuildError::BadArgument, problem); };
    auto programOnly = [&]() {
        return failure(BuildError::NotSupported, QStringLiteral("%1 works only inside a task or sub").arg(name));
    };
    auto directOnly = [&]() {
        return failure(BuildError::NotSupported, QStringLiteral("%1 cannot be part of a task or sub").arg(name));
    };
    auto cyberMasterOnly = [&]() {
        return failure(BuildError::NotSupported, QStringLiteral("%1 needs a CyberMaster; the RCX has no such command").arg(name));
    };
    auto varOp = [&](quint8 opcode) {
        QByteArray a;
        a.append(byteArg(0, "variable", kVariables - 1));
        a += operand::value16(num(1), num(2));
        byteArg(1, "source");
        return done(single(opcode, a));
    };

    switch (call.op) {
    case SpiritOp::Float:
        return done(single(opcode::SetOutputMode, QByteArray(1, char(outputs(0) | kModeFloat))));
    case SpiritOp::On:
        return done(single(opcode::SetOutputMode, QByteArray(1, char(outputs(0) | kModeOn))));
    case SpiritOp::Off:
        return done(single(opcode::SetOutputMode, QByteArray(1, char(outputs(0) | kModeOff))));
    case SpiritOp::SetFwd:
        return done(single(opcode::SetDirection, QByteArray(1, char(outputs(0) | kDirForward))));
    case SpiritOp::SetRwd:
        return done(single(opcode::SetDirection, QByteArray(1, char(outputs(0) | kDirReverse))));
    case SpiritOp::AlterDir:
        return done(single(opcode::SetDirection, QByteArray(1, char(outputs(0) | kDirFlip))));
    case SpiritOp::ClearTachoCounter:
        if (!cyberMaster)
            return cyberMasterOnly();
        return done(single(opcode::ClearTachoCounter, QByteArray(1, char(outputs(0)))));
    case SpiritOp::SetPower: {
        QByteArray a;
        a.append(char(outputs(0)));
        a.append(byteArg(1, "source"));
        a.append(byteArg(2, "power"));
        return done(single(opcode::SetPower, a));
    }
    case SpiritOp::DeleteTask:
        if (inProgram)
            return directOnly();
        return done(single(opcode::DeleteTask, QByteArray(1, byteArg(0, "task"))));
    case SpiritOp::DeleteSub:
        if (inProgram)
            return directOnly();
        return done(single(opcode::DeleteSub, QByteArray(1, byteArg(0, "sub"))));
    case SpiritOp::DeleteAllTasks:
        return inProgram ? directOnly() : single(opcode::DeleteAllTasks);
    case SpiritOp::DeleteAllSubs:
        return inProgram ? directOnly() : single(opcode::DeleteAllSubs);
    case SpiritOp::StartTask:
        return done(single(opcode::StartTask, QByteArray(1, byteArg(0, "task"))));
    case SpiritOp::StopTask:
        return done(single(opcode::StopTask, QByteArray(1, byteArg(0, "task"))));
    case SpiritOp::StopAllTasks:
        return single(opcode::StopAllTasks);
    case SpiritOp::TurnOffBrick:
        return single(opcode::PowerOff);
    case SpiritOp::GoSub:
        if (!inProgram)
            return programOnly();
        return done(single(opcode::CallSub, QByteArray(1, byteArg(0, "sub"))));
    case SpiritOp::PlaySystemSound:
        return done(single(opcode::PlaySound, QByteArray(1, byteArg(0, "sound"))));
    case SpiritOp::SetPowerDownTime:
        return done(single(opcode::SetPowerDownDelay, QByteArray(1, byteArg(0, "minutes"))));
    case SpiritOp::ClearSensorValue:
        return done(single(opcode::ClearSensor, QByteArray(1, byteArg(0, "input"))));
    case SpiritOp::SelectProgramSlot:
        return done(single(opcode::SelectProgram, QByteArray(1, byteArg(0, "slot", codes::kProgramSlots - 1))));
    case SpiritOp::SetDatalog: {
        QByteArray a;
        operand::appendLe16(a, num(0));
        return single(opcode::SetDatalogSize, a);
    }
    case SpiritOp::SelectDisplay:
        byteArg(0, "source");
        return done(single(opcode::SetDisplay, operand::value16(num(0), num(1))));
    case SpiritOp::Wait:
        if (!inProgram)
            return programOnly();
        byteArg(0, "source");
        return done(single(opcode::Wait, operand::value16(num(0), num(1))));
    case SpiritOp::SendPBMessage:
        if (!inProgram) {
            // From the host, a message is "heard" by the brick: only a number can be sent.
            if (num(0) != codes::source::Constant)
                return failure(BuildError::NotSupported,
                               QStringLiteral("%1: only a constant message can be sent directly").arg(name));
            return done(single(opcode::SetMessage, QByteArray(1, byteArg(1, "message"))));
        }
        byteArg(0, "source");
        byteArg(1, "message");
        return done(single(opcode::SendMessage, operand::value8(num(0), num(1))));
    case SpiritOp::ClearPBMessage:
        // A direct "set message 0" empties the brick's message buffer just as the bytecode
        // command does.
        return inProgram ? single(opcode::ClearMessage) : single(opcode::SetMessage, QByteArray(1, '\0'));
    case SpiritOp::DatalogNext:
        byteArg(0, "source");
        byteArg(1, "number");
        return done(single(opcode::DatalogNext, operand::value8(num(0), num(1))));
    case SpiritOp::SetVar:
        return varOp(opcode::SetVariable);
    case SpiritOp::SumVar:
        return varOp(opcode::AddVariable);
    case SpiritOp::SubVar:
        return varOp(opcode::SubVariable);
    case SpiritOp::DivVar:
        return varOp(opcode::DivVariable);
    case SpiritOp::MulVar:
        return varOp(opcode::MulVariable);
    case SpiritOp::SgnVar:
        return varOp(opcode::SgnVariable);
    case SpiritOp::AbsVar:
        return varOp(opcode::AbsVariable);
    case SpiritOp::AndVar:
        return varOp(opcode::AndVariable);
    case SpiritOp::OrVar:
        return varOp(opcode::OrVariable);
    case SpiritOp::PlayTone: {
        // The brick takes the duration as one byte of 1/100 s: a longer tone is played as
        // consecutive tones of at most 255, so the whole length plays.
        EncodedCall r;
        for (int left = num(1); left > 0; left -= kMaxToneLength) {
            QByteArray a;
            operand::appendLe16(a, num(0));
            a.append(char(std::min(left, kMaxToneLength)));
            r.instructions.append({opcode::PlayTone, a});
        }
        return r;
    }
    case SpiritOp::SetWatch: {
        QByteArray a;
        a.append(byteArg(0, "hours", 23));
        a.append(byteArg(1, "minutes", 59));
        return done(single(opcode::SetWatch, a));
    }
    case SpiritOp::SetSensorType: {
        QByteArray a;
        a.append(byteArg(0, "input"));
        a.append(byteArg(1, "type"));
        return done(single(opcode::SetSensorType, a));
    }
    case SpiritOp::SetSensorMode: {
        QByteArray a;
        a.append(byteArg(0, "input"));
        // One byte: mode in bits 5..7, slope in bits 0..4.
        const char mode = byteArg(1, "mode", 7);
        const char slope = byteArg(2, "slope", 31);
        a.append(char((quint8(mode) << 5) | quint8(slope)));
        return done(single(opcode::SetSensorMode, a));
    }
    case SpiritOp::Drive: {
        if (!cyberMaster)
            return cyberMasterOnly();
        // Two 4-bit fields: the left motor's direction and speed low, the right motor's high.
        const char left = byteArg(0, "left motor", 15);
        const char right = byteArg(1, "right motor", 15);
        return done(single(opcode::Drive, QByteArray(1, char(quint8(left) | (quint8(right) << 4)))));
    }
    case SpiritOp::OnWait: {
        if (!cyberMaster)
            return cyberMasterOnly();
        const quint8 motors = outputs(0);
        const char speed = byteArg(1, "speed", 15);
        QByteArray a;
        a.append(char((motors << 4) | quint8(speed)));
        a.append(byteArg(2, "time"));
        return done(single(opcode::OnWait, a));
    }
    case SpiritOp::OnWaitDifferent: {
        if (!cyberMaster)
            return cyberMasterOnly();
        const quint8 motors = outputs(0);
        const char s1 = byteArg(1, "first speed", 15);
        const char s2 = byteArg(2, "second speed", 15);
        const char s3 = byteArg(3, "third speed", 15);
        QByteArray a;
        a.append(char((motors << 4) | quint8(s1)));
        a.append(char(quint8(s2) | (quint8(s3) << 4)));
        a.append(byteArg(4, "time"));
        return done(single(opcode::OnWaitDifferent, a));
    }
    case SpiritOp::SetEvent:
    case SpiritOp::ClearEvent:
    case SpiritOp::ClearAllEvents:
        return failure(BuildError::NotSupported,
                       QStringLiteral("%1: this brick's firmware has no events").arg(name));
    default:
        return failure(BuildError::NotSupported,
                       inProgram ? QStringLiteral("%1 cannot be part of a task or sub").arg(name)
                                 : QStringLiteral("%1 has no brick command").arg(name));
    }
}

BuildResult BytecodeBuilder::build(const QList<SpiritCall> &calls) const
{
    BuildResult result;
    std::vector<Item> items;
    std::vector<Block> blocks;
    int labels = 0;
    auto newLabel = [&labels]() { return labels++; };
    auto place = [&items](int label) { items.push_back({Item::Kind::Label, {}, label}); };
    auto jump = [&items](int label) { items.push_back({Item::Kind::Jump, {}, label}); };
    auto fail = [&result](BuildError error, QString text, int index) {
        result.error = error;
        result.errorString = std::move(text);
        result.callIndex = index;
        result.code.clear();
        return result;
    };

    for (int i = 0; i < calls.size(); ++i) {
        const SpiritCall &c = calls.at(i);
        const QString name = spiritOpName(c.op);
        auto num = [&c](int k) { return k < c.args.size() ? c.args.at(k).toInt() : 0; };
        auto top = [&blocks](Block::Kind kind) { return !blocks.empty() && blocks.back().kind == kind; };
        auto unbalanced = [&](const char *opening) {
            return fail(BuildError::UnbalancedBlock,
                        QStringLiteral("%1 without %2 (call %3)").arg(name, QLatin1String(opening)).arg(i + 1), i);
        };

        switch (c.op) {
        case SpiritOp::If:
        case SpiritOp::While: {
            const std::optional<Relation> negated = negatedRelation(num(2));
            if (!negated) {
                return fail(BuildError::BadArgument,
                            QStringLiteral("%1: relation %2 is not one of 0 to 3").arg(name).arg(num(2)), i);
            }
            Block b{c.op == SpiritOp::If ? Block::Kind::If : Block::Kind::While};
            b.endLabel = newLabel();
            if (c.op == SpiritOp::If) {
                b.elseLabel = newLabel();
            } else {
                b.topLabel = newLabel();
                place(b.topLabel);
            }
            const int target = c.op == SpiritOp::If ? b.elseLabel : b.endLabel;
            int s1 = num(0), n1 = num(1), s2 = num(3), n2 = num(4);
            Relation rel = *negated;
            if (s1 < 0 || s1 > 0x3F || s2 < 0 || s2 > 0xFF) {
                return fail(BuildError::BadArgument,
                            QStringLiteral("%1: source %2 cannot be compared").arg(name).arg(s1 < 0 || s1 > 0x3F ? s1 : s2),
                            i);
            }
            // The second value has only one byte for its number; put a wide one first.
            if (!operand::fitsByte(n2) && operand::fitsByte(n1) && s2 <= 0x3F) {
                std::swap(s1, s2);
                std::swap(n1, n2);
                rel = operand::swapped(rel);
            }
            if (!operand::fitsByte(n2)) {
                if (s1 != codes::source::Constant || s2 != codes::source::Constant) {
                    return fail(BuildError::BadArgument,
                                QStringLiteral("%1: numbers %2 and %3 cannot both be compared").arg(name).arg(n1).arg(n2),
                                i);
                }
                // Two constants: the outcome is known now.
                if (holds(rel, qint16(n1), qint16(n2)))
                    jump(target);
            } else {
                items.push_back({Item::Kind::Test, operand::condition(rel, s1, n1, s2, n2), target});
            }
            blocks.push_back(b);
            break;
        }
        case SpiritOp::Else: {
            if (!top(Block::Kind::If) || blocks.back().hasElse)
                return unbalanced("If");
            Block &b = blocks.back();
            jump(b.endLabel);
            place(b.elseLabel);
            b.hasElse = true;
            break;
        }
        case SpiritOp::EndIf: {
            if (!top(Block::Kind::If))
                return unbalanced("If");
            const Block b = blocks.back();
            blocks.pop_back();
            if (!b.hasElse)
                place(b.elseLabel);
            place(b.endLabel);
            break;
        }
        case SpiritOp::EndWhile: {
            if (!top(Block::Kind::While))
                return unbalanced("While");
            const Block b = blocks.back();
            blocks.pop_back();
            jump(b.topLabel);
            place(b.endLabel);
            break;
        }
        case SpiritOp::Loop: {
            Block b{Block::Kind::Loop};
            b.topLabel = newLabel();
            b.endLabel = newLabel();
            b.counted = !(num(0) == codes::source::Constant && num(1) == 0);
            if (b.counted) {
                const int depth = int(std::count_if(blocks.begin(), blocks.end(), [](const Block &o) { return o.counted; }));
                if (depth >= kLoopCounterDepth) {
                    return fail(BuildError::LoopTooDeep,
                                QStringLiteral("Loop: more than %1 counted loops inside each other (call %2)")
                                    .arg(kLoopCounterDepth)
                                    .arg(i + 1),
                                i);
                }
                if (num(0) < 0 || num(0) > 0xFF || !operand::fitsByte(num(1))) {
                    return fail(BuildError::BadArgument,
                                QStringLiteral("Loop: the count %1 is out of range (0 to 255)").arg(num(1)), i);
                }
                items.push_back({Item::Kind::Bytes, char(opcode::SetLoopCounter) + operand::value8(num(0), num(1))});
                place(b.topLabel);
                items.push_back({Item::Kind::LoopCounter, {}, b.endLabel});
            } else {
                place(b.topLabel);
            }
            blocks.push_back(b);
            break;
        }
        case SpiritOp::EndLoop: {
            if (!top(Block::Kind::Loop))
                return unbalanced("Loop");
            const Block b = blocks.back();
            blocks.pop_back();
            jump(b.topLabel);
            place(b.endLabel);
            break;
        }
        default: {
            const EncodedCall e = encode(c, CallContext::Program);
            if (!e.ok())
                return fail(e.error, e.errorString, i);
            for (const Instruction &in : e.instructions)
                items.push_back({Item::Kind::Bytes, in.bytes()});
        }
        }
    }
    if (!blocks.empty()) {
        static const char *const names[] = {"If", "While", "Loop"};
        return fail(BuildError::UnbalancedBlock,
                    QStringLiteral("%1 left open at the end").arg(QLatin1String(names[int(blocks.back().kind)])), -1);
    }

    // Lay out: every branch starts near; one that cannot reach grows far, which can only push
    // other targets further, so the loop ends when a pass changes nothing.
    std::vector<int> labelAt(size_t(labels), 0);
    std::vector<int> itemAt(items.size(), 0);
    for (bool changed = true; changed;) {
        changed = false;
        int address = 0;
        for (size_t k = 0; k < items.size(); ++k) {
            itemAt[k] = address;
            if (items[k].kind == Item::Kind::Label)
                labelAt[size_t(items[k].label)] = address;
            address += items[k].size();
        }
        if (address > kUserMemoryBytes)
            break; // reported below
        for (size_t k = 0; k < items.size(); ++k) {
            Item &it = items[k];
            if (it.kind == Item::Kind::Bytes || it.kind == Item::Kind::Label || it.far)
                continue;
            const int distance = labelAt[size_t(it.label)] - (itemAt[k] + it.fieldOffset());
            const bool fits = it.kind == Item::Kind::Jump ? operand::nearBranchOffset(distance).has_value()
                                                          : distance >= 0 && distance <= 0xFF;
            if (!fits) {
                it.far = true;
                changed = true;
            }
        }
    }

    QByteArray code;
    for (size_t k = 0; k < items.size(); ++k) {
        const Item &it = items[k];
        const int distance = it.label >= 0 ? labelAt[size_t(it.label)] - (itemAt[k] + it.fieldOffset()) : 0;
        switch (it.kind) {
        case Item::Kind::Bytes:
            code += it.bytes;
            break;
        case Item::Kind::Label:
            break;
        case Item::Kind::Jump:
            if (it.far) {
                const auto off = operand::farBranchOffset(distance).value_or(std::pair<quint8, quint8>{0, 0});
                code += char(opcode::BranchFar);
                code += char(off.first);
                code += char(off.second);
            } else {
                code += char(opcode::BranchNear);
                code += char(operand::nearBranchOffset(distance).value_or(0));
            }
            break;
        case Item::Kind::Test:
            code += char(it.far ? opcode::TestFar : opcode::TestNear);
            code += it.bytes;
            if (it.far)
                operand::appendLe16(code, distance);
            else
                code += char(distance);
            break;
        case Item::Kind::LoopCounter:
            code += char(it.far ? opcode::LoopFar : opcode::LoopNear);
            if (it.far)
                operand::appendLe16(code, distance);
            else
                code += char(distance);
            break;
        }
    }
    if (code.size() > kUserMemoryBytes) {
        return fail(BuildError::TooLarge,
                    QStringLiteral("The code takes %1 bytes; the brick holds at most %2").arg(code.size()).arg(kUserMemoryBytes),
                    -1);
    }
    result.code = code;
    return result;
}

} // namespace tarvex
