#include "link/routingspirit.h"

#include "link/portlink.h"

#include <QEventLoop>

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

} // namespace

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

RoutingSpirit::~RoutingSpirit() = default;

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
    if (m_threading == LinkThreading::PerPort && where.kind != PortTarget::Kind::Trace)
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
    } else {
        connect(s, &Spirit::DownloadDone, this, &Spirit::DownloadDone);
        connect(s, &Spirit::downloadStatus, this, &Spirit::downloadStatus);
        connect(s, &Spirit::inputChange, this, &Spirit::inputChange);
        connect(s, &Spirit::transferProgress, this, &Spirit::transferProgress);
    }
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
        answer(p.inlineControl->execute(c, cancel));
        return;
    }
    p.link->submit([c, cancel](Spirit &s) { return s.execute(c, cancel); }, std::move(answer), cancel);
}

QVariant RoutingSpirit::perform(const SpiritCall &c)
{
    Port &p = port(ComPort());
    CallResult r;
    if (!p.link) {
        r = p.inlineControl->execute(c, cancelFlag());
    } else {
        // The blocking form: the call waits its turn on the port's link thread, and this thread
        // keeps painting and running its timers meanwhile; user input waits until the call is
        // answered, so a click cannot start another action in the middle of this one.
        struct Wait {
            bool done = false;
            CallResult result;
            QEventLoop *loop = nullptr;
        };
        auto wait = std::make_shared<Wait>();
        p.link->submit([c, cancel = cancelFlag()](Spirit &s) { return s.execute(c, cancel); },
                       [wait](CallResult answered) {
                           wait->result = std::move(answered);
                           wait->done = true;
                           if (wait->loop)
                               wait->loop->quit();
                       },
                       cancelFlag());
        if (!wait->done) {
            QEventLoop loop;
            wait->loop = &loop;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            wait->loop = nullptr;
        }
        r = std::move(wait->result);
    }
    // Set even for a call that went through: a call made while this one waited (a timer's) may
    // have left its own outcome behind.
    setError(r.error, r.errorString);
    return r.ok() ? r.value : QVariant();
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
