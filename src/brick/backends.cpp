#include "brick/backends.h"

#include "brick/host/hostspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/transport/serialtransport.h"
#include "brick/transport/usbtowertransport.h"
#include "brick/trace/nullspirit.h"
#include "brick/trace/tracespirit.h"
#include "link/brickcodes.h"

#include <QCoreApplication>
#include <QFile>

namespace tarvex {

namespace {

/**
 * The control of a port whose brick is virtual: the protocol control, talking bytes through an
 * in-process link to the port's own virtual brick. When the link opens, the brick becomes the
 * kind that `BrickType` names (a fresh brick if that changes what it is), and a brick that was
 * turned off is turned on again, as its owner would press its On button before connecting:
 * nobody can reach the virtual brick's button otherwise.
 */
class VirtualPortSpirit final : public HostSpirit {
public:
    explicit VirtualPortSpirit(VirtualBrick &brick)
        : HostSpirit(std::make_unique<LoopbackTransport>(&brick))
        , m_brick(brick)
    {
    }

protected:
    QVariant perform(const SpiritCall &c) override
    {
        if (c.op == SpiritOp::OpenLink) {
            m_brick.setKind(BrickType() == codes::bricktype::CyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx);
            m_brick.machine().setPoweredOn(true);
        }
        return HostSpirit::perform(c);
    }

private:
    VirtualBrick &m_brick;
};

/**
 * The control of a port that names a tower device: the protocol control over a serial tower
 * (infrared, or radio for a CyberMaster) or the USB tower. The serial tower follows the link
 * type and brick type: a radio link or a CyberMaster gets the radio tower's line settings.
 */
class DevicePortSpirit final : public HostSpirit {
public:
    explicit DevicePortSpirit(std::unique_ptr<Transport> transport)
        : HostSpirit(std::move(transport))
    {
        HostTiming t = timing();
        if (dynamic_cast<UsbTowerTransport *>(this->transport())) {
            // The USB tower's driver hands an answer over only after 50 ms of silence; the
            // transport's line time counts that, and a brick taken for silent gets this beyond it.
            t.silentTimeout = std::chrono::milliseconds(120);
        } else {
            // A serial tower echoes every byte as it goes out, and the brick starts its reply a
            // few milliseconds after the last one; the timeouts count silence from the last byte
            // heard, so they can be short. With a brick that is off, the first call's four tries
            // then cost about 0.8 s and each later call little more than its own echo, which
            // keeps the main window's 19 start-up calls within 2 seconds at 2400 baud.
            t.replyTimeout = std::chrono::milliseconds(150);
            t.silentTimeout = std::chrono::milliseconds(15);
        }
        setTiming(t);
    }

protected:
    QVariant perform(const SpiritCall &c) override
    {
        QVariant result = HostSpirit::perform(c);
        // A USB tower that another program holds is said in its one sentence, whatever call
        // found it so.
        auto *usb = dynamic_cast<UsbTowerTransport *>(transport());
        if (usb && usb->isBusy() && error() != SpiritError::NoError)
            setError(error(), usb->errorString());
        return result;
    }
    void propertySet(SpiritProperty property, int value) override
    {
        HostSpirit::propertySet(property, value);
        followTower();
    }
    void propertiesAdopted() override
    {
        HostSpirit::propertiesAdopted();
        followTower();
    }

private:
    void followTower()
    {
        if (auto *serial = dynamic_cast<SerialTransport *>(transport())) {
            const bool radio = LinkType() == codes::linktype::Radio || BrickType() == codes::bricktype::CyberMaster;
            serial->setTower(radio ? SerialTransport::Tower::Radio : SerialTransport::Tower::Infrared);
        }
    }
};

} // namespace

std::unique_ptr<HostSpirit> makeTowerSpirit(const QString &device)
{
    QString path = device.trimmed();
    if (path.startsWith(QLatin1String("serial:"), Qt::CaseInsensitive))
        path = path.mid(int(qstrlen("serial:")));
    std::unique_ptr<Transport> transport;
    if (UsbTowerTransport::isUsbName(path))
        transport = std::make_unique<UsbTowerTransport>(path);
    else
        transport = std::make_unique<SerialTransport>(path);
    return std::make_unique<DevicePortSpirit>(std::move(transport));
}

BrickBackends::BrickBackends() = default;

BrickBackends::~BrickBackends() = default;

std::shared_ptr<QIODevice> BrickBackends::openTrace(const QString &path, QString *reason)
{
    std::lock_guard lock(m_traceMutex);
    if (auto shared = m_traces.value(path).lock())
        return shared;
    auto file = std::make_shared<QFile>();
    const bool ok = path == QLatin1String("-") ? file->open(stdout, QIODevice::WriteOnly)
                                                : (file->setFileName(path), file->open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!ok) {
        *reason = file->errorString();
        return nullptr;
    }
    m_traces.insert(path, file);
    return file;
}

std::unique_ptr<Spirit> BrickBackends::make(int port, const PortTarget &target)
{
    switch (target.kind) {
    case PortTarget::Kind::Trace: {
        QString reason;
        auto device = openTrace(target.path, &reason);
        if (!device)
            return std::make_unique<TraceSpirit>(
                QObject::tr("The trace file %1 of port %2 cannot be written: %3").arg(target.path).arg(port).arg(reason));
        return std::make_unique<TraceSpirit>(device);
    }
    case PortTarget::Kind::Virtual:
        return std::make_unique<VirtualPortSpirit>(m_bricks.brick(port));
    case PortTarget::Kind::Device:
        return makeTowerSpirit(target.path);
    }
    return std::make_unique<NullSpirit>();
}

std::function<std::unique_ptr<Spirit>(int, const PortTarget &)> BrickBackends::factory()
{
    return [this](int port, const PortTarget &target) { return make(port, target); };
}

} // namespace tarvex
