#pragma once

#include "brick/transport/transport.h"

#include <chrono>

namespace tarvex {

/**
 * The USB infrared tower through the kernel's legousbtower driver: a character device
 * (/dev/usb/legousbtower0 ...), or a file that acts as one (`tarvex-brick --usb PATH`).
 *
 * The port name `usb` picks the first tower present each time the link opens (the kernel numbers
 * the towers from 0, or from 1 after a replug); `usb:PATH` (or a legousbtower device path) names
 * the device.
 *
 * What the driver does, and how this transport takes it:
 *   - one opener at a time: EBUSY says another program has the tower;
 *   - no echo: what is read is the brick's answer alone;
 *   - the tower sends its bytes on the infrared line at 2400 baud after write() has returned, and
 *     read() hands over what came back only after 50 ms of silence; a wait for an answer counts
 *     from when the request has left the tower, and lineTime() includes the hand-over;
 *   - a read that finds nothing reports ETIMEDOUT (blocking) or EAGAIN (non-blocking): silence,
 *     not a failure;
 *   - poll() tells POLLIN once bytes are handed over, but the driver wakes a poller only when
 *     bytes arrive, not when their silence is over; the waits therefore poll in short slices;
 *   - an unplugged tower fails everything with ENODEV: the link closes, the tower counts as down,
 *     and the next call opens it again, so a tower plugged back in is picked up at once;
 *   - readers of these towers lose the first byte of a reply now and then; a reply that comes
 *     without its header's first byte gets it back, so the answer is not lost with it.
 */
class UsbTowerTransport final : public Transport {
public:
    /** `path` is a port name (`usb`, `usb:PATH`) or a device path; `deviceDir` is where `usb` looks. */
    explicit UsbTowerTransport(QString path, QString deviceDir = QStringLiteral("/dev/usb"));
    ~UsbTowerTransport() override;

    /** Whether a port name asks for the USB tower: `usb`, `usb:...`, or a legousbtower device. */
    static bool isUsbName(const QString &name);
    /** The device a port name names; empty for `usb` (or `usb:`), which looks for one. */
    static QString namedDevice(const QString &name);
    /** The first legousbtower device in `deviceDir`, lowest number first; empty if none. */
    static QString findTower(const QString &deviceDir);

    /** The device opened, or to be opened. */
    QString devicePath() const { return m_device; }
    /** Whether the last `open` failed because another program has the tower open. */
    bool isBusy() const { return m_busy; }
    /** Whether the open link found the tower gone (unplugged); the next `open` looks again. */
    bool wasUnplugged() const { return m_unplugged; }
    /** Bytes written to the tower and read from it so far (for measurements). */
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 bytesReceived() const { return m_bytesReceived; }

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool isTowerAlive() override;
    bool write(const QByteArray &bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    QString errorString() const override { return m_error; }
    QString silenceText() const override;
    std::chrono::milliseconds lineTime(qsizetype bytes) const override;

private:
    /** The tower went away under the open link. */
    void lost();

    QString m_path;
    QString m_deviceDir;
    QString m_device;
    int m_fd = -1;
    QString m_error;
    bool m_unplugged = false;
    bool m_busy = false;
    qint64 m_bytesSent = 0;
    qint64 m_bytesReceived = 0;
    /** The next bytes read are the first since a write: the start of an answer. */
    bool m_answerStarts = false;
    /** When the tower has sent the last frame written on its infrared line. */
    std::chrono::steady_clock::time_point m_sentAt;
};

} // namespace tarvex
