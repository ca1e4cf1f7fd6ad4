#pragma once

#include "brick/transport/transport.h"

namespace tarvex {

/**
 * The USB infrared tower through the kernel's legousbtower driver: a character device
 * (/dev/usb/legousbtower0 ...) read and written whole frames at a time, without an echo. The
 * port name `usb` (or `usb:` followed by anything) picks the first tower present when the link
 * opens: the kernel numbers the towers from 0, or from 1 after a replug.
 */
class UsbTowerTransport final : public Transport {
public:
    /** `path` is a device path or `usb`; `deviceDir` is where `usb` looks (tests pass their own). */
    explicit UsbTowerTransport(QString path, QString deviceDir = QStringLiteral("/dev/usb"));
    ~UsbTowerTransport() override;

    /** Whether a port name asks for the USB tower: `usb`, `usb:...`, or a legousbtower device. */
    static bool isUsbName(const QString &name);
    /** The first legousbtower device in `deviceDir`, lowest number first; empty if none. */
    static QString findTower(const QString &deviceDir);

    /** The device opened, or to be opened. */
    QString devicePath() const { return m_device; }

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool write(const QByteArray &bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    QString errorString() const override { return m_error; }
    QString silenceText() const override;

private:
    QString m_path;
    QString m_deviceDir;
    QString m_device;
    int m_fd = -1;
    QString m_error;
};

} // namespace tarvex
