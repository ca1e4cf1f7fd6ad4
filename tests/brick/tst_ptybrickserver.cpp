// The line a paced server plays between a client on the pseudo-terminal and the brick: which
// bytes have come back after how many byte times, on a clock the test moves by hand. And clients
// one after another, each setting the terminal up as a serial tower's port.

#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"
#include "brickprocess.h"
#include "ptyclient.h"

#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace tarvex;

namespace {

using Client = test::PtyClient;

const QByteArray kPing = QByteArray::fromHex("55ff0010ef10ef");
const QByteArray kPingReply = QByteArray::fromHex("55ff00ef10ef10");

/**
 * A client as firmware downloaders write them: opens the terminal, asks for 2400 baud 8O1 raw and
 * checks that the system took it, pings the brick and closes. Empty when all went well.
 */
QString cClient(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("open: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    QString fault;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    tio.c_cflag |= PARENB | PARODD | CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        fault = QStringLiteral("tcsetattr: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (::write(fd, kPing.constData(), size_t(kPing.size())) != kPing.size()) {
        fault = QStringLiteral("write failed");
    } else {
        QByteArray back;
        const QDeadlineTimer deadline(5000);
        while (back.size() < 2 * kPing.size() && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            char buffer[64];
            if (::poll(&p, 1, int(deadline.remainingTime())) > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    back.append(buffer, int(n));
            }
        }
        if (back != kPing + kPingReply)
            fault = QStringLiteral("heard %1").arg(QString::fromLatin1(back.toHex(' ')));
    }
    ::close(fd);
    return fault;
}

/**
 * A Python that has the serial module: Debian's (python3-serial is installed for it), or the
 * first on the path. Empty when neither has it.
 */
QString pythonWithSerial()
{
    for (const QString &python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        if (tarvex::test::runClient(python, {"-c", "import serial"}, 30000).status == 0)
            return python;
    }
    return {};
}

/** The same with pyserial, in a process of its own, as a Python tool opens the port. */
QString pyserialClient(const QString &python, const QString &path)
{
    const QString script = QStringLiteral(
        "import serial, sys\n"
        "s = serial.Serial(sys.argv[1], 2400, parity=serial.PARITY_ODD, timeout=5)\n"
        "s.write(bytes.fromhex('%1'))\n"
        "back = s.read(%2)\n"
        "s.close()\n"
        "sys.exit(0 if back == bytes.fromhex('%3') else print('heard', back.hex(' ')) or 3)\n")
                               .arg(QString::fromLatin1(kPing.toHex()))
                               .arg(2 * kPing.size())
                               .arg(QString::fromLatin1((kPing + kPingReply).toHex()));
    const tarvex::test::ClientRun r = tarvex::test::runClient(python, {"-c", script, path}, 30000);
    return r.status == 0 ? QString() : QStringLiteral("status %1: %2").arg(r.status).arg(r.output.trimmed());
}

} // namespace

class tst_PtyBrickServer : public QObject {
    Q_OBJECT
private slots:
    void lineCarriesOneByteAtATime_data();
    void lineCarriesOneByteAtATime();
    void clientsOneAfterAnother_data();
    void clientsOneAfterAnother();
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

void tst_PtyBrickServer::clientsOneAfterAnother_data()
{
    // Which clients open the terminal, in turn: "c" sets 8O1 with tcsetattr and checks the
    // result, "pyserial" is Python's serial module, which does the same.
    QTest::addColumn<QStringList>("clients");
    QTest::newRow("three C clients") << QStringList{"c", "c", "c"};
    QTest::newRow("pyserial, C, pyserial") << QStringList{"pyserial", "c", "pyserial"};
}

void tst_PtyBrickServer::clientsOneAfterAnother()
{
    QFETCH(QStringList, clients);
    const QString python = clients.contains(QLatin1String("pyserial")) ? pythonWithSerial() : QString();
    if (clients.contains(QLatin1String("pyserial")) && python.isEmpty())
        QSKIP("python3-serial is not installed (scripts/setup.sh installs it)");

    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, 1, true});
    PtyBrickServer server(brick);
    QVERIFY2(server.open(), qPrintable(server.errorString()));
    struct Serving {
        explicit Serving(PtyBrickServer &server)
            : thread([this, &server] { server.serve(stop); })
        {
        }
        ~Serving()
        {
            stop = true;
            thread.join();
        }
        std::atomic_bool stop{false};
        std::thread thread;
    } serving(server);
    for (int i = 0; i < clients.size(); ++i) {
        const QString fault = clients.at(i) == QLatin1String("c") ? cClient(server.devicePath())
                                                                  : pyserialClient(python, server.devicePath());
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("client %1 (%2): %3").arg(i + 1).arg(clients.at(i), fault)));
        // The next client comes once the server has seen this one go; one that came sooner
        // could find the terminal as this one left it.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientsGone(), i + 1, 5000);
    }
}

QTEST_GUILESS_MAIN(tst_PtyBrickServer)
#include "tst_ptybrickserver.moc"
