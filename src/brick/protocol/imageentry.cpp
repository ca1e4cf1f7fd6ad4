#include "brick/protocol/imageentry.h"

#include <array>
#include <optional>

namespace tarvex {

namespace {

constexpr quint16 kSerialMode = 0xFFD8;    // bit 5: parity on
constexpr quint16 kRateRegister = 0xFFD9;
constexpr quint16 kComplementFlag = 0xEF51;
constexpr quint8 kParityBit = 0x20;
constexpr quint16 kImageStart = 0x8000;

/** A 16-bit value of which only the bits in `known` are known. */
struct Value {
    quint16 bits = 0;
    quint16 known = 0;
    static Value of(quint16 v) { return {v, 0xFFFF}; }
    bool whole(quint16 mask = 0xFFFF) const { return (known & mask) == mask; }
};

class Follower {
public:
    explicit Follower(const QByteArray &image)
        : m_image(image)
    {
        // The ROM runs the line at 2400 baud with odd parity; what it holds besides is not known.
        m_mode = {0x30, kParityBit | 0x10};
        m_rate = Value::of(207);
    }

    ImageEntry run()
    {
        for (int n = 0; n < kMaxEntryInstructions; ++n) {
            if (m_pc + 2 > m_image.size())
                return firmware(QStringLiteral("runs past the end of the image"));
            const int a = byte(m_pc), b = byte(m_pc + 1);
            if (a == 0x54 && b == 0x70)
                return returned();
            if (!step(a, b))
                return firmware(m_why.isEmpty() ? QStringLiteral("instruction %1 %2 at 0x%3 is not one a small program "
                                                                 "that returns to the ROM uses")
                                                      .arg(a, 2, 16, QLatin1Char('0'))
                                                      .arg(b, 2, 16, QLatin1Char('0'))
                                                      .arg(kImageStart + m_pc, 4, 16)
                                                : m_why);
        }
        return firmware(QStringLiteral("does not return to the ROM within %1 instructions").arg(kMaxEntryInstructions));
    }

private:
    int byte(int i) const { return i < m_image.size() ? quint8(m_image.at(i)) : 0; }
    quint16 word(int i) const { return quint16((byte(i) << 8) | byte(i + 1)); }
    bool have(int length) const { return m_pc + length <= m_image.size(); }

    Value reg8(int r) const
    {
        // 0-7: r0h-r7h, 8-15: r0l-r7l
        const Value &w = m_regs[r & 7];
        const int shift = (r & 8) ? 0 : 8;
        return {quint16((w.bits >> shift) & 0xFF), quint16(((w.known >> shift) & 0xFF) | 0xFF00)};
    }
    void setReg8(int r, Value v)
    {
        Value &w = m_regs[r & 7];
        const int shift = (r & 8) ? 0 : 8;
        const quint16 mask = quint16(0xFF << shift);
        w.bits = quint16((w.bits & ~mask) | ((v.bits & 0xFF) << shift));
        w.known = quint16((w.known & ~mask) | ((v.known & 0xFF) << shift));
    }
    void store8(quint16 address, Value v)
    {
        if (address == kRateRegister)
            m_rate = {quint16(v.bits & 0xFF), quint16(v.known & 0xFF)};
        else if (address == kSerialMode)
            m_mode = {quint16(v.bits & 0xFF), quint16(v.known & 0xFF)};
        else if (address == kComplementFlag)
            m_complements = v.whole(0xFF) ? std::optional<bool>((v.bits & 0xFF) != 0) : std::nullopt;
    }
    void store16(quint16 address, Value v)
    {
        store8(address, {quint16(v.bits >> 8), quint16(v.known >> 8)});
        store8(quint16(address + 1), {quint16(v.bits & 0xFF), quint16(v.known & 0xFF)});
    }
    Value load8(quint16 address) const
    {
        if (address == kRateRegister)
            return m_rate;
        if (address == kSerialMode)
            return m_mode;
        return {};
    }
    void forgetRegisters() { m_regs = {}; }

    /** Carries out one instruction; false when it is not one such a program uses. */
    bool step(int a, int b)
    {
        const int hi = a >> 4;
        const int rd = b & 0x0F;
        const int rs = b >> 4;
        if (a == 0x00 && b == 0x00) { // nop
            m_pc += 2;
            return true;
        }
        if (hi == 0xF) { // mov.b #xx, rd
            setReg8(a & 0x0F, Value::of(quint16(b)));
            m_pc += 2;
            return true;
        }
        if (hi == 0x3) { // mov.b rs, @aa:8
            store8(quint16(0xFF00 | b), reg8(a & 0x0F));
            m_pc += 2;
            return true;
        }
        if (hi == 0x2) { // mov.b @aa:8, rd
            setReg8(a & 0x0F, load8(quint16(0xFF00 | b)));
            m_pc += 2;
            return true;
        }
        if (hi == 0xC || hi == 0xD || hi == 0xE) { // or.b / xor.b / and.b #xx, rd
            Value v = reg8(a & 0x0F);
            if (hi == 0xC) {
                v.bits |= quint16(b);
                v.known |= quint16(b);
            } else if (hi == 0xE) {
                v.bits &= quint16(b | 0xFF00);
                v.known |= quint16(~b & 0xFF);
            } else {
                v.bits ^= quint16(b);
            }
            setReg8(a & 0x0F, v);
            m_pc += 2;
            return true;
        }
        switch (a) {
        case 0x0C: // mov.b rs, rd
            setReg8(rd, reg8(rs));
            m_pc += 2;
            return true;
        case 0x0D: // mov.w rs, rd
            if ((b & 0x88) != 0)
                return false;
            m_regs[rd & 7] = m_regs[rs & 7];
            m_pc += 2;
            return true;
        case 0x08: // add.b rs, rd
        case 0x18: // sub.b rs, rd
        case 0x14: // or.b rs, rd
        case 0x15: // xor.b rs, rd
        case 0x16: { // and.b rs, rd
            const Value s = reg8(rs), d = reg8(rd);
            Value r;
            if ((a == 0x18 || a == 0x15) && rs == rd) {
                r = Value::of(0); // the usual way to clear a register
            } else if (s.whole(0xFF) && d.whole(0xFF)) {
                const int x = s.bits & 0xFF, y = d.bits & 0xFF;
                const int v = a == 0x08 ? y + x : a == 0x18 ? y - x : a == 0x14 ? (y | x) : a == 0x15 ? (y ^ x) : (y & x);
                r = Value::of(quint16(v & 0xFF));
            }
            setReg8(rd, r);
            m_pc += 2;
            return true;
        }
        case 0x0B: // adds #1/#2, rd
        case 0x1B: // subs #1/#2, rd
            if ((b & 0x78) != 0)
                return false;
            if (m_regs[rd & 7].whole()) {
                const int by = (b & 0x80) ? 2 : 1;
                m_regs[rd & 7] = Value::of(quint16(m_regs[rd & 7].bits + (a == 0x0B ? by : -by)));
            }
            m_pc += 2;
            return true;
        case 0x79: // mov.w #xx:16, rd
            if ((b & 0xF8) != 0 || !have(4))
                return false;
            m_regs[b & 7] = Value::of(word(m_pc + 2));
            m_pc += 4;
            return true;
        case 0x6A: // mov.b rs, @aa:16 (6A 8r) / mov.b @aa:16, rd (6A 0r)
            if (!have(4) || (b & 0x70) != 0)
                return false;
            if (b & 0x80)
                store8(word(m_pc + 2), reg8(b & 0x0F));
            else
                setReg8(b & 0x0F, load8(word(m_pc + 2)));
            m_pc += 4;
            return true;
        case 0x6B: // mov.w rs, @aa:16 (6B 8r) / mov.w @aa:16, rd (6B 0r)
            if (!have(4) || (b & 0x78) != 0)
                return false;
            if (b & 0x80)
                store16(word(m_pc + 2), m_regs[b & 7]);
            else
                m_regs[b & 7] = {};
            m_pc += 4;
            return true;
        case 0x6D: // push (mov.w rs, @-r7) / pop (mov.w @r7+, rd)
            if (rs == 0xF) {
                m_pc += 2;
                return true;
            }
            if (rs == 0x7) {
                m_regs[rd & 7] = {};
                m_pc += 2;
                return true;
            }
            return false;
        case 0x5E: { // jsr @aa:16
            if (!have(4) || b != 0)
                return false;
            const quint16 target = word(m_pc + 2);
            if (target >= kImageStart) {
                m_why = QStringLiteral("calls into its own code at 0x%1").arg(target, 4, 16);
                return false;
            }
            // A routine of the ROM: it comes back, and leaves the registers as it likes.
            forgetRegisters();
            m_pc += 4;
            return true;
        }
        case 0x7F: { // bset/bclr #n, @aa:8
            if (!have(4) || (byte(m_pc + 3) & 0x8F) != 0)
                return false;
            const int op = byte(m_pc + 2);
            if (op != 0x70 && op != 0x72)
                return false;
            const quint16 address = quint16(0xFF00 | b);
            const quint16 bit = quint16(1 << (byte(m_pc + 3) >> 4));
            Value v = load8(address);
            if (op == 0x70)
                v.bits |= bit;
            else
                v.bits &= quint16(~bit);
            v.known |= bit;
            // A bit changed in a register that is not followed leaves it as it was.
            if (address == kRateRegister || address == kSerialMode)
                store8(address, v);
            m_pc += 4;
            return true;
        }
        default:
            return false;
        }
    }

    ImageEntry firmware(const QString &why) const
    {
        ImageEntry e;
        e.kind = ImageEntry::Kind::Firmware;
        e.why = why;
        return e;
    }

    ImageEntry returned() const
    {
        ImageEntry e;
        e.kind = ImageEntry::Kind::ReturnsToRom;
        if (!m_complements || *m_complements) {
            e.why = QStringLiteral("returns to the ROM with the complement bytes on");
            return e;
        }
        const int baud = m_rate.whole(0xFF) ? baudOfRateRegister(m_rate.bits & 0xFF) : 0;
        if (baud == 0) {
            e.why = QStringLiteral("returns to the ROM with a baud rate the line does not have");
            return e;
        }
        if (!m_mode.whole(kParityBit)) {
            e.why = QStringLiteral("returns to the ROM with its parity setting not known");
            return e;
        }
        e.kind = ImageEntry::Kind::FastLoader;
        e.line = {baud, (m_mode.bits & kParityBit) != 0, false};
        e.why = QStringLiteral("sets the line to %1 baud, %2 parity, no complements")
                    .arg(baud)
                    .arg(e.line.parity ? QStringLiteral("odd") : QStringLiteral("no"));
        return e;
    }

    const QByteArray &m_image;
    int m_pc = 0;
    std::array<Value, 8> m_regs{};
    Value m_rate;
    Value m_mode;
    std::optional<bool> m_complements = true;
    QString m_why;
};

} // namespace

int baudOfRateRegister(int value)
{
    switch (value) {
    case 207: return 2400;
    case 103: return 4800;
    case 51: return 9600;
    case 25: return 19200;
    case 12: return 38400;
    default: return 0;
    }
}

ImageEntry examineImageEntry(const QByteArray &image)
{
    return Follower(image).run();
}

} // namespace tarvex
