#include "brick/virtual/virtualbrickregistry.h"

namespace tarvex {

VirtualBrickRegistry::VirtualBrickRegistry() = default;

VirtualBrickRegistry::~VirtualBrickRegistry() = default;

VirtualBrick &VirtualBrickRegistry::brick(int port)
{
    std::lock_guard lock(m_mutex);
    auto &slot = m_bricks[port];
    if (!slot) {
        VirtualBrick::Options options;
        options.randomSeed = quint32(port) * 7919u + 1u;
        slot = std::make_unique<VirtualBrick>(options);
    }
    return *slot;
}

VirtualBrick *VirtualBrickRegistry::find(int port) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_bricks.find(port);
    return it == m_bricks.end() ? nullptr : it->second.get();
}

QList<int> VirtualBrickRegistry::ports() const
{
    std::lock_guard lock(m_mutex);
    QList<int> out;
    for (const auto &[port, brick] : m_bricks)
        out.append(port);
    return out;
}

} // namespace tarvex
