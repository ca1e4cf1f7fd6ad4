#include "brick/host/hostspirit.h"
#include "brick/protocol/framecodec.h"
#include "brick/transport/brickpeer.h"
#include "brick/transport/loopbacktransport.h"
#include "services/clock.h"

#include <QTest>

using namespace tarvex;

namespace {

/** A brick that answers every whole request with its bare reply opcode. */
class EchoReplyPeer final : public BrickPeer {
public:
    QByteArray receiveFromHost(const QByteArray &bytes) override
    {
        m_buffer += bytes;
        QByteArray out;
        for (;;) {
            const DecodedFrame d = m_codec.decodeRequest(m_buffer);
            if (d.isValid())
                out += m_codec.encode(FrameCodec::replyOpcode(d.opcode()), {});
            else if (d.error != FrameError::Incomplete)
                ++damaged;
            m_buffer.remove(0, d.consumed);
            if (d.consumed == 0 || d.error == FrameError::Incomplete)
                break;
        }
        return out;
    }
    QByteArray takeUnsolicited() override { return std::exchange(unsolicited, {}); }

    QByteArray unsolicited;
    int damaged = 0;

private:
    FrameCodec m_codec;
    QByteArray m_buffer;
};

} // namespace

class tst_LoopbackTransport : public QObject {
    Q_OBJECT

private slots:
    void bytesCrossBothWays();
    void faultsRepeatFromTheSeed();
    void pacingAtTheLineSpeed();
};

void tst_LoopbackTransport::bytesCrossBothWays()
{
    EchoReplyPeer peer;
    LoopbackTransport wire(&peer);
    QVERIFY(!wire.write("x")); // not open yet
    QVERIFY(wire.open());
    QVERIFY(wire.write(FrameCodec().encode(0x10, {})));
    QCOMPARE(hexBytes(wire.read(std::chrono::milliseconds(0))), QStringLiteral("55 FF 00 EF 10 EF 10"));
    QVERIFY(wire.read(std::chrono::milliseconds(0)).isEmpty());
    peer.unsolicited = "abc";
    QCOMPARE(wire.read(std::chrono::milliseconds(0)), QByteArray("abc"));
    QCOMPARE(wire.bytesSent(), 7);
    QVERIFY(!LoopbackTransport(nullptr).open());
}

// Under a 2% byte fault rate, alive questions either get through or fail cleanly; the same seed
// damages the same bytes.
void tst_LoopbackTransport::faultsRepeatFromTheSeed()
{
    auto run = [](quint32 seed) {
        EchoReplyPeer peer;
        auto t = std::make_unique<LoopbackTransport>(&peer);
        LoopbackTransport *wire = t.get();
        wire->setFaults({0.01, 0.01, seed});
        HostSpirit spirit(std::move(t));
        int answered = 0;
        for (int i = 0; i < 200; ++i) {
            const bool ok = spirit.PlaySystemSound(qint16(i % 6));
            answered += ok ? 1 : 0;
            // A command that did not get through says so.
            if (ok != (spirit.error() == SpiritError::NoError))
                return std::pair{-1, qint64(-1)};
        }
        return std::pair{answered, wire->bytesDamaged()};
    };
    const auto a = run(7);
    const auto b = run(7);
    QCOMPARE(a, b);
    QVERIFY(a.second > 0);
    QVERIFY2(a.first > 190, qPrintable(QString::number(a.first))); // retries carry nearly all through

    EchoReplyPeer peer;
    auto t = std::make_unique<LoopbackTransport>(&peer);
    t->setFaults({1.0, 0.0, 1});
    HostSpirit spirit(std::move(t));
    QVERIFY(!spirit.PlaySystemSound(1));
    QCOMPARE(spirit.error(), SpiritError::LinkFailed);
}

void tst_LoopbackTransport::pacingAtTheLineSpeed()
{
    QCOMPARE(LoopbackTransport::wireTime(240, 2400).count(), 1'100'000); // 11 bits a byte
    ManualClock clock(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    EchoReplyPeer peer;
    LoopbackTransport wire(&peer);
    wire.setPacing(2400, &clock);
    QVERIFY(wire.open());
    const QDateTime before = clock.now();
    QVERIFY(wire.write(FrameCodec().encode(0x10, {})));
    QCOMPARE(before.msecsTo(clock.now()), 2 * 32); // 7 bytes out, 7 back: 32 ms each way
}

QTEST_GUILESS_MAIN(tst_LoopbackTransport)
#include "tst_loopbacktransport.moc"
