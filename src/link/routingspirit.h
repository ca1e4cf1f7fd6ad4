#pragma once

#include "link/portmap.h"
#include "link/spirit.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarvex {

class PortLink;

/** Makes the control behind one port; it must not return null. */
using BackendFactory = std::function<std::unique_ptr<Spirit>(int port, const PortTarget &target)>;

/** Where the ports' controls do their work. */
enum class LinkThreading {
    /**
     * On the caller's thread: a call is done when it returns and a request is answered before
     * `request()` returns (tests that expect a click to have sent its calls, tarvexctl).
     */
    Inline,
    /**
     * Each port on a link thread of its own, so that the windows never wait on the wire or on a
     * job's waits; a trace port too, so that a script's waits on it never hold the windows.
     */
    PerPort,
};

/**
 * The program's one control, `Spirit1`. It keeps one control per port (made on first use and
 * kept for the life of the program, so a virtual brick keeps its state across re-openings) and
 * passes every call and property set to the control of the port that `ComPort` names when the
 * call is made: the port of a call is fixed when it is queued. Calls to one port run in the
 * order they were made, whichever window made them. Events of every port's control arrive here,
 * on this object's thread.
 */
class RoutingSpirit : public Spirit {
    Q_OBJECT
public:
    RoutingSpirit(BackendFactory factory, EnvironmentLookup env = processEnvironment,
                  LinkThreading threading = LinkThreading::Inline, QObject *parent = nullptr);
    ~RoutingSpirit() override;

    LinkThreading threading() const { return m_threading; }

    /**
     * The control behind `port`, made now if it does not exist yet. With link threads it lives
     * on its port's thread: connect to it, but call it only through this control.
     */
    Spirit *backend(int port);
    /** The control behind the current `ComPort`. */
    Spirit *current() { return backend(ComPort()); }
    PortTarget target(int port) const { return portTarget(port, m_env); }

    /**
     * Runs `job` on the port that `ComPort` names now, or on `port` when given. The job gets a control of its own that
     * starts with this control's properties: setting its ComPort re-points the job alone, never
     * the shared control or another window's job, and its calls reach the ports through their
     * queues (a call to the job's own port is made directly on its thread).
     */
    void runJob(Job job, QObject *context = nullptr, ResultHandler done = {}, CancelFlag cancel = {},
                int port = 0) override;

protected:
    QVariant perform(const SpiritCall &c) override;
    void submit(const SpiritCall &c, const CancelFlag &cancel, std::function<void(CallResult)> answer) override;
    void propertySet(SpiritProperty property, int value) override;

private:
    class JobSpirit;
    friend class JobSpirit;

    struct Port {
        std::unique_ptr<Spirit> inlineControl; ///< a port without a link thread
        std::unique_ptr<PortLink> link;        ///< a port with one
        Spirit *control() const;
    };
    /** The port, made now if needed; on this object's thread only. */
    Port &port(int number);
    /** The port if it has been made; from any thread. */
    const Port *findPort(int number);

    BackendFactory m_factory;
    EnvironmentLookup m_env;
    LinkThreading m_threading;
    std::map<int, Port> m_ports;
    /** Guards m_ports between this object's thread (which alone adds to it) and jobs' lookups. */
    std::mutex m_portsMutex;
};

} // namespace tarvex
