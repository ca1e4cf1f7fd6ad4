#pragma once

#include "link/portmap.h"
#include "link/spirit.h"

#include <map>
#include <memory>

namespace tarvex {

/** Makes the control behind one port. */
using BackendFactory = std::function<std::unique_ptr<Spirit>(int port, const PortTarget &target)>;

/**
 * The program's one control, `Spirit1`. It keeps one control per port (made on first use and
 * kept for the life of the program, so a virtual brick keeps its state across re-openings) and
 * passes every call to the control of the port that `ComPort` names at that moment. Events of
 * every port's control arrive here.
 */
class RoutingSpirit : public Spirit {
    Q_OBJECT
public:
    RoutingSpirit(BackendFactory factory, EnvironmentLookup env = processEnvironment, QObject *parent = nullptr);
    ~RoutingSpirit() override;

    /** The control behind `port`, made now if it does not exist yet. */
    Spirit *backend(int port);
    /** The control behind the current `ComPort`. */
    Spirit *current() { return backend(ComPort()); }
    PortTarget target(int port) const { return portTarget(port, m_env); }

protected:
    QVariant perform(const SpiritCall &c) override;
    void propertySet(SpiritProperty property, int value) override;

private:
    BackendFactory m_factory;
    EnvironmentLookup m_env;
    std::map<int, std::unique_ptr<Spirit>> m_backends;
};

/**
 * The factory the program uses: trace files for `trace:`, and for the other targets the
 * controls that this build offers (`setDeviceFactory` and `setVirtualFactory` install them).
 * Without them, a port has "no brick": a control that sends nothing.
 */
class DefaultBackends {
public:
    static std::unique_ptr<Spirit> make(int port, const PortTarget &target);
    static void setVirtualFactory(BackendFactory factory);
    static void setDeviceFactory(BackendFactory factory);
};

} // namespace tarvex
