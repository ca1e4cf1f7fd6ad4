// The line a paced server plays between a client on the pseudo-terminal and the brick: which
// bytes have come back after how many byte times, on a clock the test moves by hand.

#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"

#include <QDeadlineTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tarvex;

namespace {

/** A client on the terminal's other end. */
class Client {
public:
    explicit Client(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    /**
     * Everything that has come back: waits until `count` bytes are there (a terminal passes bytes
     * on a moment after they were written), then a little for any that should not be.
     */
    QByteArray read(int count)
    {
        const QDeadlineTimer deadline(5000);
        while (m_received.size() < count && !deadline.hasExpired())
            take(int(deadline.remainingTime()));
        take(30);
        return m_received;
    }

private:
    void take(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return;
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            m_received.append(buffer, int(n));
    }

    int m_fd = -1;
    QByteArray m_received;
};

const QByteArray kPing = QByteArray::fromHex("55ff0010ef10ef");
const QByteArray kPingReply = QByteArray::fromHex("55ff00ef10ef10");

} // namespace

class tst_PtyBrickServer : public QObject {
    Q_OBJECT
private slots:
    void lineCarriesOneByteAtATime_data();
    void lineCarriesOneByteAtATime();
};

void tst_PtyBrickServer::lineCarriesOneByteAtATime_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QList<int>>("byteTimes");      // when to look, in byte times from the write
    QTest::addColumn<QList<QByteArray>>("expected"); // all that has come back by then

    const QByteArray both = kPing + kPingReply;
    QTest::newRow("echo as each byte crosses, then the answer")
        << true << QList<int>{0, 1, 6, 7, 8, 13, 14}
        << QList<QByteArray>{{}, kPing.left(1), kPing.left(6), kPing, both.left(8), both.left(13), both};
    QTest::newRow("no echo: the answer after the request's last byte")
        << false << QList<int>{0, 7, 8, 14} << QList<QByteArray>{{}, {}, kPingReply.left(1), kPingReply};
}

void tst_PtyBrickServer::lineCarriesOneByteAtATime()
{
    QFETCH(bool, echo);
    QFETCH(QList<int>, byteTimes);
    QFETCH(QList<QByteArray>, expected);

    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 1, echo});
    PtyBrickServer server(brick);
    server.setLinePacing(2400);
    QCOMPARE(server.byteTime(), std::chrono::nanoseconds(4'583'333)); // 11 bits at 2400 baud
    PtyBrickServer::TimePoint now{std::chrono::hours(1)};
    server.setClock([&now] { return now; });
    QVERIFY2(server.open(), qPrintable(server.errorString()));
    Client client(server.devicePath());
    QVERIFY(client.isOpen());

    // The whole request is written at once, as a client's serial port takes it.
    QVERIFY(client.write(kPing));
    const PtyBrickServer::TimePoint written = now;
    QVERIFY(server.serveFor(std::chrono::milliseconds(5000))); // takes the request in
    for (int i = 0; i < byteTimes.size(); ++i) {
        now = written + byteTimes.at(i) * server.byteTime();
        QVERIFY(server.serveFor(std::chrono::milliseconds(0)));
        QCOMPARE(client.read(int(expected.at(i).size())).toHex(' '), expected.at(i).toHex(' '));
    }
}

QTEST_GUILESS_MAIN(tst_PtyBrickServer)
#include "tst_ptybrickserver.moc"
