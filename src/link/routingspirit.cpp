#include "link/routingspirit.h"

#include "brick/trace/nullspirit.h"
#include "brick/trace/tracespirit.h"

#include <QFile>
#include <QHash>

#include <cstdio>

namespace tarvex {

RoutingSpirit::RoutingSpirit(BackendFactory factory, EnvironmentLookup env, QObject *parent)
    : Spirit(parent)
    , m_factory(std::move(factory))
    , m_env(std::move(env))
{
}

RoutingSpirit::~RoutingSpirit() = default;

Spirit *RoutingSpirit::backend(int port)
{
    auto it = m_backends.find(port);
    if (it != m_backends.end())
        return it->second.get();
    std::unique_ptr<Spirit> made = m_factory(port, target(port));
    if (!made)
        made = std::make_unique<NullSpirit>();
    Spirit *s = made.get();
    connect(s, &Spirit::DownloadDone, this, &Spirit::DownloadDone);
    connect(s, &Spirit::downloadStatus, this, &Spirit::downloadStatus);
    connect(s, &Spirit::inputChange, this, &Spirit::inputChange);
    m_backends.emplace(port, std::move(made));
    return s;
}

QVariant RoutingSpirit::perform(const SpiritCall &c)
{
    Spirit *s = current();
    QVariant result = s->call(c);
    if (s->error() != SpiritError::NoError) {
        setError(s->error(), s->errorString());
        return {};
    }
    return result;
}

void RoutingSpirit::propertySet(SpiritProperty property, int value)
{
    Spirit *s = current();
    if (property == SpiritProperty::ComPort)
        s->adoptPropertiesFrom(*this);
    s->setIntProperty(property, value);
}

namespace {
BackendFactory &virtualFactory()
{
    static BackendFactory f;
    return f;
}
BackendFactory &deviceFactory()
{
    static BackendFactory f;
    return f;
}

std::shared_ptr<QIODevice> openTrace(const QString &path, QString *reason)
{
    // Ports that name the same trace file share it, so their lines stay in call order.
    static QHash<QString, std::weak_ptr<QIODevice>> open;
    if (auto shared = open.value(path).lock())
        return shared;
    auto file = std::make_shared<QFile>();
    const bool ok = path == QLatin1String("-") ? file->open(stdout, QIODevice::WriteOnly)
                                                : (file->setFileName(path), file->open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!ok) {
        *reason = file->errorString();
        return nullptr;
    }
    open.insert(path, file);
    return file;
}
} // namespace

std::unique_ptr<Spirit> DefaultBackends::make(int port, const PortTarget &target)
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
        if (virtualFactory())
            return virtualFactory()(port, target);
        return std::make_unique<NullSpirit>();
    case PortTarget::Kind::Device:
        if (deviceFactory())
            return deviceFactory()(port, target);
        return std::make_unique<NullSpirit>();
    }
    return nullptr;
}

void DefaultBackends::setVirtualFactory(BackendFactory factory)
{
    virtualFactory() = std::move(factory);
}

void DefaultBackends::setDeviceFactory(BackendFactory factory)
{
    deviceFactory() = std::move(factory);
}

} // namespace tarvex
