#include "link/portmap.h"

#include <QByteArray>

namespace tarvex {

PortTarget PortTarget::parse(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("virtual"))
        return {Kind::Virtual, {}};
    if (t.startsWith(QLatin1String("trace:")))
        return {Kind::Trace, t.mid(6)};
    return {Kind::Device, t};
}

QString processEnvironment(const QString &name)
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

PortTarget portTarget(int port, const EnvironmentLookup &env)
{
    return PortTarget::parse(env(QStringLiteral("TARVEX_COM%1").arg(port)));
}

} // namespace tarvex
