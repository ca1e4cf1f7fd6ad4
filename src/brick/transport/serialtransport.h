#pragma once

#include "brick/transport/towerecho.h"
#include "brick/transport/transport.h"

#include <QDateTime>
#include <QSerialPort>

#include <chrono>
#include <memory>

namespace tarvex {

class Clock;

/**
 * A tower on a serial line (a tty path such as /dev/ttyUSB0 or /dev/ttyS0, or a pseudo-terminal
 * standing in for one): 2400 baud, 8 data bits, odd parity, 1 stop bit.
 *
 * The infrared tower hears its own transmitter, so every byte written comes back first; that
 * echo is checked against what was sent and consumed here, and `read` returns only what follows
 * it. The tower powers itself down when idle: before the first frame, and after the line was
 * quiet for `kTowerIdle`, a short wake-up sequence goes out first and its echo is awaited
 * briefly. The radio tower (a CyberMaster's) wants DTR on and RTS off, and its echo is optional.
 */
class SerialTransport final : public Transport {
public:
    enum class Tower { Infrared, Radio };

    /** Quiet time after which the infrared tower has to be woken again. */
    static constexpr std::chrono::seconds kTowerIdle{4};
    /**
     * Longest wait for the wake-up sequence's echo: its four bytes take 18 ms at 2400 baud, and a
     * tower that is there starts echoing at once; one that stays mute is then given short waits.
     */
    static constexpr std::chrono::milliseconds kWakeWait{60};
    /** Bytes that wake the tower; the brick takes them for noise before a frame's header. */
    static const QByteArray kWakeUp;
    /** While a lost line stays away, `open` tries the device at most once in this time. */
    static constexpr std::chrono::seconds kReopenInterval{1};

    /** `clock` (which must outlive this) tells the idle time; default: the system clock. */
    explicit SerialTransport(QString path, Clock *clock = nullptr);
    ~SerialTransport() override;

    void setTower(Tower tower);
    Tower tower() const { return m_tower; }
    QString path() const { return m_path; }

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool isTowerAlive() override;
    bool write(const QByteArray &bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    QString errorString() const override { return m_error; }
    bool echoes() const override { return m_tower == Tower::Infrared; }
    bool heardSinceWrite() const override { return m_heard; }
    bool echoDamaged() const override { return m_echo.damaged(); }
    qsizetype receivedSinceWrite() const override { return m_echo.received(); }
    QString silenceText() const override;
    bool isLost() const override { return m_lost; }
    /** 11 bits a byte (start, 8 data, parity, stop) at the line's baud rate: 4.6 ms a byte at 2400; 10 without parity. */
    std::chrono::milliseconds lineTime(qsizetype bytes) const override;
    bool setLineRate(int baud, bool parity) override;

    /** Wake-up sequences sent so far. */
    int wakeUps() const { return m_wakeUps; }
    /** Echoes that differed from what was sent (a damaged line between host and tower). */
    int echoMismatches() const { return m_echo.mismatches(); }
    /** How often the open line was found dead (hung up, gone, failing with an I/O error). */
    int losses() const { return m_losses; }
    /** How often a lost line was tried again. */
    int reopenAttempts() const { return m_reopenAttempts; }

    /**
     * Why `path` cannot be opened as a tower, in words that name the device and the fix; empty
     * when nothing stands in the way that can be seen before opening it.
     */
    static QString openProblem(const QString &path);

private:
    bool openPort();
    bool writeRaw(const QByteArray &bytes);
    void wake();
    /**
     * Whether the open line is dead: the device hung up (the far end of a pseudo-terminal
     * closed) or failed with an error that only a device that went away gives. A dead line is
     * closed at once: its descriptor would wake the link thread without end.
     */
    bool checkLost();
    void dropLine(const QString &reason);

    QString m_path;
    Tower m_tower = Tower::Infrared;
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock;
    QSerialPort m_port;
    QString m_error;
    TowerEcho m_echo;
    bool m_heard = true;
    QDateTime m_lastActivity;
    int m_wakeUps = 0;
    bool m_towerMute = false; ///< the last wait heard nothing at all, not even the echo
    bool m_lost = false;      ///< the line died under the open link; `open` tries it again
    QString m_lostText;       ///< what was said when it died
    QDateTime m_lastReopen;   ///< when the lost line was last tried (or found dead)
    int m_losses = 0;
    int m_reopenAttempts = 0;
    int m_bitsPerByte = 11; ///< 10 while the line runs without its parity bit
};

} // namespace tarvex
