#include "link/routingspirit.h"

#include "link/job.h"
#include "link/portlink.h"

#include <QPointer>
#include <QThread>

#include <array>

namespace tarvex {

namespace {

/** Stands in when the factory gives no control for a port: every call fails, naming the port. */
class UnservedSpirit final : public Spirit {
public:
    explicit UnservedSpirit(int port)
        : m_port(port)
    {
    }

protected:
    QVariant perform(const SpiritCall &) override
    {
        setError(SpiritError::NotSupported, QStringLiteral("Port %1 leads to no brick control").arg(m_port));
        return {};
    }

private:
    int m_port;
};

/**
 * Carries out `c` on a port's control with the settings of whoever made the call: a port serves
 * the shared control and the windows' jobs alike, and each call goes out for the brick its
 * caller names, whatever the call before it named. Taking them over is not traced.
 */
using PortSettings = std::array<int, 3>;

/** A control's ComPort, LinkType and BrickType, as a call carries them to its port. */
PortSettings settingsOf(const Spirit &s)
{
    return {s.ComPort(), s.LinkType(), s.BrickType()};
}

CallResult executeAs(Spirit &s, const SpiritCall &c, const CancelFlag &cancel, PortSettings settings)
{
    if (s.ComPort() != settings[0] || s.LinkType() != settings[1] || s.BrickType() != settings[2])
        s.adoptProperties(settings[0], settings[1], settings[2]);
    return s.execute(c, cancel);
}

/** What a job on a port's link thread sees: posts go through the link's queue of answers. */
class LinkJobScope final : public JobScope {
public:
    LinkJobScope(Spirit &control, PortLink &link, CancelFlag cancel)
        : m_control(control)
        , m_link(link)
        , m_cancel(std::move(cancel))
    {
    }
    Spirit &spirit() override { return m_control; }
    void post(std::function<void()> work) override { m_link.relay(std::move(work)); }
    bool runOnWindows(std::function<void()> work) override
    {
        struct Done {
            std::mutex mutex;
            std::condition_variable ran;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        m_link.relay([done, work = std::move(work)] {
            work();
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->ran.notify_all();
        });
        std::unique_lock lock(done->mutex);
        while (!done->ran.wait_for(lock, std::chrono::milliseconds(50), [&] { return done->done; })) {
            if (cancelled())
                return false;
        }
        return true;
    }
    bool cancelled() const override { return m_cancel && m_cancel->load(); }
    const CancelFlag &cancelFlag() const override { return m_cancel; }

private:
    Spirit &m_control;
    PortLink &m_link;
    CancelFlag m_cancel;
};

} // namespace

/**
 * A job's own control: it routes each call and property set to the port its own ComPort names,
 * as the shared control does, but its properties are the job's alone. Calls to the port the job
 * runs on are made directly; calls to another port wait in that port's queue.
 */
class RoutingSpirit::JobSpirit final : public Spirit {
public:
    explicit JobSpirit(RoutingSpirit &routing)
        : m_routing(routing)
    {
    }
    void setScope(JobScope *scope) { m_scope = scope; }

protected:
    QVariant perform(const SpiritCall &c) override
    {
        // A task or sub left open by a stopped job is still closed (without a download): left
        // open, it would take in every later call to the brick.
        const bool closing = c.op == SpiritOp::EndOfTaskNoDownload || c.op == SpiritOp::EndOfSubNoDownload;
        const CallResult r = onPort(
            [c, cancel = m_scope->cancelFlag(), settings = settingsOf(*this)](Spirit &s) {
                return executeAs(s, c, cancel, settings);
            },
            closing);
        if (!r.ok())
            setError(r.error, r.errorString);
        return r.ok() ? r.value : QVariant();
    }
    void propertySet(SpiritProperty property, int value) override
    {
        // Waited for, so that each set reaches its port before the job's next call anywhere.
        const bool newPort = property == SpiritProperty::ComPort;
        const int comPort = ComPort(), linkType = LinkType(), brickType = BrickType();
        onPort([=](Spirit &s) {
            if (newPort)
                s.adoptProperties(comPort, linkType, brickType);
            s.setIntProperty(property, value);
            return CallResult{};
        });
    }

private:
    CallResult onPort(const PortLink::Work &work, bool evenIfCancelled = false)
    {
        if (m_scope->cancelled() && !evenIfCancelled)
            return cancelledResult();
        const Port *p = m_routing.findPort(ComPort());
        if (!p) {
            // Ports are made on the windows' thread, where their answers are delivered.
            const int number = ComPort();
            RoutingSpirit *routing = &m_routing;
            if (QThread::currentThread() == m_routing.thread())
                m_routing.port(number);
            else
                m_scope->runOnWindows([routing, number] { routing->port(number); });
            p = m_routing.findPort(number);
            if (!p)
                return cancelledResult();
        }
        if (p->link)
            return p->link->callAndWait(work, m_scope->cancelFlag());
        return work(*p->inlineControl);
    }

    RoutingSpirit &m_routing;
    JobScope *m_scope = nullptr;
};

Spirit *RoutingSpirit::Port::control() const
{
    return link ? link->control() : inlineControl.get();
}

RoutingSpirit::RoutingSpirit(BackendFactory factory, EnvironmentLookup env, LinkThreading threading, QObject *parent)
    : Spirit(parent)
    , m_factory(std::move(factory))
    , m_env(std::move(env))
    , m_threading(threading)
{
}

RoutingSpirit::~RoutingSpirit()
{
    // Every job is asked to stop before any port goes: a job of one port may be waiting for a
    // call on another, and must find it ending, not gone.
    for (auto &[number, p] : m_ports) {
        if (p.link)
            p.link->stop();
    }
    for (auto &[number, p] : m_ports) {
        if (p.link)
            p.link->shutdown();
    }
}

const RoutingSpirit::Port *RoutingSpirit::findPort(int number)
{
    std::lock_guard lock(m_portsMutex);
    const auto it = m_ports.find(number);
    return it == m_ports.end() ? nullptr : &it->second;
}

RoutingSpirit::Port &RoutingSpirit::port(int number)
{
    auto it = m_ports.find(number);
    if (it != m_ports.end())
        return it->second;
    const PortTarget where = target(number);
    auto make = [factory = m_factory, number, where]() -> std::unique_ptr<Spirit> {
        std::unique_ptr<Spirit> made = factory ? factory(number, where) : nullptr;
        if (!made)
            made = std::make_unique<UnservedSpirit>(number);
        return made;
    };
    Port p;
    if (m_threading == LinkThreading::PerPort)
        p.link = std::make_unique<PortLink>(make, QStringLiteral("link %1").arg(number));
    else
        p.inlineControl = make();
    Spirit *s = p.control();
    if (PortLink *link = p.link.get()) {
        // A control on a link thread raises its events there; they cross to this thread through
        // the link's queue, in order with the answers to the calls.
        const auto forward = [this, link, s](auto signal) {
            const auto raise = [this, link, signal](auto... args) {
                link->relay([this, signal, args...] { emit(this->*signal)(args...); });
            };
            connect(s, signal, link, raise, Qt::DirectConnection);
        };
        forward(&Spirit::DownloadDone);
        forward(&Spirit::downloadStatus);
        forward(&Spirit::inputChange);
        forward(&Spirit::transferProgress);
        forward(&Spirit::transferNote);
    } else {
        connect(s, &Spirit::DownloadDone, this, &Spirit::DownloadDone);
        connect(s, &Spirit::downloadStatus, this, &Spirit::downloadStatus);
        connect(s, &Spirit::inputChange, this, &Spirit::inputChange);
        connect(s, &Spirit::transferProgress, this, &Spirit::transferProgress);
        connect(s, &Spirit::transferNote, this, &Spirit::transferNote);
    }
    std::lock_guard lock(m_portsMutex);
    return m_ports.emplace(number, std::move(p)).first->second;
}

Spirit *RoutingSpirit::backend(int number)
{
    return port(number).control();
}

void RoutingSpirit::submit(const SpiritCall &c, const CancelFlag &cancel, std::function<void(CallResult)> answer)
{
    Port &p = port(ComPort());
    if (!p.link) {
        answer(executeAs(*p.inlineControl, c, cancel, settingsOf(*this)));
        return;
    }
    p.link->submit([c, cancel, settings = settingsOf(*this)](Spirit &s) { return executeAs(s, c, cancel, settings); },
                   std::move(answer), cancel);
}

QVariant RoutingSpirit::perform(const SpiritCall &c)
{
    Port &p = port(ComPort());
    CallResult r;
    if (!p.link) {
        r = executeAs(*p.inlineControl, c, cancelFlag(), settingsOf(*this));
    } else {
        // The blocking form, for callers that are not the windows (tests, benches): the windows
        // run whole sequences as jobs and never wait here. Should this thread wait all the same,
        // the port's answers and events are handed over meanwhile, so that a job that waits for
        // this thread (a message box) cannot hold it for ever.
        PortLink *link = p.link.get();
        r = link->callAndWait([c, cancel = cancelFlag(), settings = settingsOf(*this)](
                                  Spirit &s) { return executeAs(s, c, cancel, settings); },
                              cancelFlag(),
                              [link] { link->deliverPending(); });
    }
    // Set even for a call that went through: a call made while this one waited (a timer's) may
    // have left its own outcome behind.
    setError(r.error, r.errorString);
    return r.ok() ? r.value : QVariant();
}

void RoutingSpirit::runJob(Job job, QObject *context, ResultHandler done, CancelFlag cancel, int home)
{
    if (!cancel)
        cancel = std::make_shared<std::atomic_bool>(false);
    Port &p = port(home > 0 ? home : ComPort());
    // A job for a port of its own starts there.
    const int comPort = home > 0 ? home : ComPort(), linkType = LinkType(), brickType = BrickType();
    const QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    auto deliver = [guard, bound, done = std::move(done)](CallResult result) {
        if (done && (!bound || guard))
            done(result);
    };
    auto run = [this, job = std::move(job), comPort, linkType, brickType](PortLink *link, const CancelFlag &flag) {
        JobSpirit own(*this);
        own.adoptProperties(comPort, linkType, brickType);
        if (link) {
            LinkJobScope scope(own, *link, flag);
            own.setScope(&scope);
            return job(scope);
        }
        InlineJobScope scope(own, flag);
        own.setScope(&scope);
        return job(scope);
    };
    if (!p.link) {
        deliver(run(nullptr, cancel));
        return;
    }
    PortLink *link = p.link.get();
    link->submit([run = std::move(run), link, cancel](Spirit &) { return run(link, cancel); }, std::move(deliver), cancel);
}

void RoutingSpirit::propertySet(SpiritProperty property, int value)
{
    Port &p = port(ComPort());
    const bool newPort = property == SpiritProperty::ComPort;
    const int comPort = ComPort(), linkType = LinkType(), brickType = BrickType();
    auto set = [=](Spirit &s) {
        // The port's control takes over the settings of the one used before it.
        if (newPort)
            s.adoptProperties(comPort, linkType, brickType);
        s.setIntProperty(property, value);
    };
    if (p.link)
        p.link->post(set);
    else
        set(*p.inlineControl);
}

} // namespace tarvex
