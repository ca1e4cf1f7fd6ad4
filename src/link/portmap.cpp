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

QString PortTarget::description() const
{
    switch (kind) {
    case Kind::Virtual:
        return QStringLiteral("the virtual brick");
    case Kind::Trace:
        return QStringLiteral("no brick: every call is written to %1").arg(path == QLatin1String("-") ? QStringLiteral("standard output") : path);
    case Kind::Device:
        break;
    }
    if (path.compare(QLatin1String("usb"), Qt::CaseInsensitive) == 0 || path.compare(QLatin1String("usb:"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("the first USB tower plugged in");
    if (path.startsWith(QLatin1String("usb:"), Qt::CaseInsensitive))
        return QStringLiteral("the USB tower %1").arg(path.mid(4));
    if (path.contains(QLatin1String("legousbtower")))
        return QStringLiteral("the USB tower %1").arg(path);
    return QStringLiteral("a serial tower on %1").arg(path);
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
