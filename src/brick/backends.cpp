#include "brick/backends.h"

#include "brick/host/hostspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/virtual/virtualbrickregistry.h"
#include "link/brickcodes.h"
#include "link/routingspirit.h"

#include <QCoreApplication>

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
 * The control of a port that names a device while this build cannot drive a tower: every call
 * fails with a text that says so, rather than pretending that a brick answered.
 */
class NoTowerSpirit final : public Spirit {
public:
    explicit NoTowerSpirit(QString path)
        : m_path(std::move(path))
    {
    }

protected:
    QVariant perform(const SpiritCall &) override
    {
        setError(SpiritError::LinkFailed,
                 QCoreApplication::translate("tarvex::Backends", "no tower support for %1 yet").arg(m_path));
        return {};
    }

private:
    QString m_path;
};

} // namespace

void installBrickBackends()
{
    DefaultBackends::setVirtualFactory([](int port, const PortTarget &) -> std::unique_ptr<Spirit> {
        return std::make_unique<VirtualPortSpirit>(VirtualBrickRegistry::brick(port));
    });
    DefaultBackends::setDeviceFactory([](int, const PortTarget &target) -> std::unique_ptr<Spirit> {
        return std::make_unique<NoTowerSpirit>(target.path);
    });
}

} // namespace tarvex
