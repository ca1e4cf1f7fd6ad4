#pragma once

#include <QString>

#include <functional>

namespace tarvex {

/**
 * Where one of the program's ports 1 to 4 leads, as the environment variable TARVEX_COMn says:
 * a device path (`usb` and `usb:PATH` name the USB tower, see makeTowerSpirit), `virtual` (the
 * built-in virtual brick, also when unset), or `trace:FILE` (`trace:-` for standard output).
 */
struct PortTarget {
    enum class Kind { Virtual, Trace, Device };
    Kind kind = Kind::Virtual;
    QString path; ///< the device or trace file; empty for Virtual

    /** Reads a port's setting: empty text means Virtual. */
    static PortTarget parse(const QString &text);
    /** Where the port leads, for a person: "the virtual brick", "the USB tower /tmp/usbtower", ... */
    QString description() const;
    bool operator==(const PortTarget &) const = default;
};

/** Looks up an environment variable; tests pass their own. */
using EnvironmentLookup = std::function<QString(const QString &name)>;

/** The process environment. */
QString processEnvironment(const QString &name);

/** The target of port `port` (1 to 4) under `env`. */
PortTarget portTarget(int port, const EnvironmentLookup &env = processEnvironment);

} // namespace tarvex
