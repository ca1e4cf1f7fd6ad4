// The USB tower's device-file rules on a clock moved by hand: no echo, replies handed over in
// packets after 50 ms of silence, read timeouts, one opener, a reset on each open, unplugging,
// and the infrared line's pace behind the tower.

#include "brick/virtual/usbtowerline.h"
#include "brick/virtual/virtualbrick.h"

#include <QTest>

#include <cerrno>
#include <poll.h>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

const QByteArray kPing = QByteArray::fromHex("55ff0010ef10ef");
const QByteArray kPingReply = QByteArray::fromHex("55ff00ef10ef10");
/** Poll of variable 3, and its answer with the value 0: 11 bytes, a packet and a part. */
const QByteArray kPollVar3 = QByteArray::fromHex("55ff0012ed00ff03fc15ea");
const QByteArray kPollVar3Reply = QByteArray::fromHex("55ff00ed1200ff00ffed12");

/** The tower with a virtual brick behind it, on a clock that only the test moves. */
struct Tower {
    Tower()
        : brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 1, false})
        , line(brick, [this] { return now; })
    {
    }
    /** Moves the clock on and lets the line catch up. */
    void after(std::chrono::nanoseconds step)
    {
        now += step;
        line.advance();
    }
    UsbTowerLine::ReadResult read(quint64 handle, UsbTowerLine::TimePoint started, qsizetype max = 512)
    {
        return line.read(handle, max, started, false);
    }

    UsbTowerLine::TimePoint now = UsbTowerLine::TimePoint() + 1h;
    VirtualBrick brick;
    UsbTowerLine line;
};

} // namespace

class tst_UsbTowerLine : public QObject {
    Q_OBJECT
private slots:
    void answerHandedOverAfterSilence();
    void repliesCloseTogetherComeAsOne();
    void readTimesOutOrDoesNotWait();
    void oneOpenerAndEachOpenResets();
    void unpluggedTowerFailsEverything();
    void pacedLineBringsPacketsAndHoldsTheTimeout();
    void largeWritesAndSmallReads();
    void lostFirstByte();
};

void tst_UsbTowerLine::answerHandedOverAfterSilence()
{
    Tower t;
    quint64 h = 0;
    QCOMPARE(t.line.open(h), 0);
    const auto start = t.now;
    QCOMPARE(t.line.write(h, kPing), qint64(kPing.size()));
    t.after(0ms);
    QVERIFY(t.read(h, start).mustWait());
    QCOMPARE(t.line.poll(h), short(POLLOUT | POLLWRNORM));
    QCOMPARE(t.line.nextChange(), std::optional(start + 50ms));
    t.after(49ms);
    QVERIFY(t.read(h, start).mustWait());
    t.after(1ms);
    QVERIFY(t.line.poll(h) & POLLIN);
    const UsbTowerLine::ReadResult r = t.read(h, start);
    QCOMPARE(r.error, 0);
    QCOMPARE(r.bytes.toHex(' '), kPingReply.toHex(' ')); // the answer alone: no echo
    QCOMPARE(t.line.poll(h) & POLLIN, 0);
    QCOMPARE(t.line.nextChange(), std::nullopt);
}

void tst_UsbTowerLine::repliesCloseTogetherComeAsOne()
{
    Tower t;
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    const auto start = t.now;
    t.line.write(h, kPing);
    t.after(20ms);
    t.line.write(h, kPollVar3);
    t.after(0ms);
    t.after(49ms); // 50 ms after the first answer, 49 after the second
    QVERIFY(t.read(h, start).mustWait());
    t.after(1ms);
    QCOMPARE(t.read(h, start).bytes.toHex(' '), (kPingReply + kPollVar3Reply).toHex(' '));
}

void tst_UsbTowerLine::readTimesOutOrDoesNotWait()
{
    Tower t;
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    const auto start = t.now;
    QCOMPARE(t.line.read(h, 64, start, true).error, EAGAIN);
    t.after(199ms);
    QVERIFY(t.read(h, start).mustWait());
    QCOMPARE(t.line.readDeadline(start), start + 200ms);
    t.after(1ms);
    QCOMPARE(t.read(h, start).error, ETIMEDOUT);

    // A write starts the timeout again, even one that gets no answer.
    const auto second = t.now;
    t.after(150ms);
    t.line.write(h, QByteArray(4, '\x00'));
    t.after(199ms);
    QVERIFY(t.read(h, second).mustWait());
    t.after(1ms);
    QCOMPARE(t.read(h, second).error, ETIMEDOUT);
}

void tst_UsbTowerLine::oneOpenerAndEachOpenResets()
{
    Tower t;
    quint64 first = 0, second = 0;
    QCOMPARE(t.line.open(first), 0);
    QCOMPARE(t.line.open(second), EBUSY);
    t.line.write(first, kPing);
    t.after(60ms); // the answer is handed over, and nobody reads it
    QVERIFY(t.line.readable());
    t.line.release(first);
    QCOMPARE(t.line.open(second), 0);
    QVERIFY(!t.line.readable()); // the open reset the tower: the old answer is gone
    const auto start = t.now;
    t.after(200ms);
    QCOMPARE(t.read(second, start).error, ETIMEDOUT);
}

void tst_UsbTowerLine::unpluggedTowerFailsEverything()
{
    Tower t;
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    t.line.write(h, kPing);
    t.after(60ms);
    t.line.unplug();
    QCOMPARE(t.read(h, t.now).error, ENODEV);
    QCOMPARE(t.line.write(h, kPing), qint64(-ENODEV));
    QCOMPARE(t.line.poll(h), short(POLLERR | POLLHUP));
    quint64 other = 0;
    QCOMPARE(t.line.open(other), ENODEV);

    t.line.plugIn();
    QCOMPARE(t.line.open(other), 0); // a new device: the old file does not hold it
    QCOMPARE(t.read(h, t.now).error, ENODEV);
    const auto start = t.now;
    t.line.write(other, kPing);
    t.after(50ms);
    QCOMPARE(t.read(other, start).bytes, kPingReply);
}

void tst_UsbTowerLine::pacedLineBringsPacketsAndHoldsTheTimeout()
{
    // At 2400 baud a byte takes 11/2400 s. The request's 11 bytes cross, then the answer's 11:
    // 8 reach the tower as one packet, the last 3 as a part packet at the end.
    Tower t;
    t.line.setLinePacing(2400);
    const auto byte = std::chrono::nanoseconds(11'000'000'000LL / 2400);
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    const auto start = t.now;
    t.line.write(h, kPollVar3);
    t.after(0ms);
    t.after(byte * 19);
    QCOMPARE(t.line.nextChange(), std::optional(start + byte * 20));
    t.after(50ms); // the first packet's silence is over...
    QVERIFY(t.read(h, start).mustWait()); // ...but the second came in meanwhile
    t.now = start + byte * 22 + 50ms - 1ns;
    t.line.advance();
    QVERIFY(t.read(h, start).mustWait());
    t.after(1ns);
    QCOMPARE(t.read(h, start).bytes, kPollVar3Reply);

    // While a long request is still going out, a read does not time out.
    const QByteArray longRequest(100, '\x00'); // not a frame: no answer
    const auto sent = t.now;
    t.line.write(h, longRequest);
    t.after(byte * 99);
    QVERIFY(t.read(h, sent).mustWait());
    t.after(byte + 199ms);
    QVERIFY(t.read(h, sent).mustWait());
    t.after(1ms);
    QCOMPARE(t.read(h, sent).error, ETIMEDOUT);
}

void tst_UsbTowerLine::largeWritesAndSmallReads()
{
    Tower t;
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    QCOMPARE(t.line.write(h, QByteArray(500, '\x00')), UsbTowerLine::kBufferSize);
    const auto start = t.now;
    t.line.write(h, kPing);
    t.after(50ms);
    QCOMPARE(t.read(h, start, 3).bytes, kPingReply.left(3));
    QCOMPARE(t.read(h, start).bytes, kPingReply.mid(3));
}

void tst_UsbTowerLine::lostFirstByte()
{
    Tower t;
    t.line.setFaults(1.0, 5);
    quint64 h = 0;
    QVERIFY(t.line.open(h) == 0);
    const auto start = t.now;
    t.line.write(h, kPing);
    t.after(50ms);
    QCOMPARE(t.read(h, start).bytes, kPingReply.mid(1));
    QCOMPARE(t.line.repliesCut(), qint64(1));
}

QTEST_GUILESS_MAIN(tst_UsbTowerLine)
#include "tst_usbtowerline.moc"
