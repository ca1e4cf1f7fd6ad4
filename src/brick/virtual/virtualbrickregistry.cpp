#include "brick/virtual/virtualbrickregistry.h"

#include <map>
#include <memory>
#include <mutex>

namespace tarvex {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<int, std::unique_ptr<VirtualBrick>> bricks;
};

Registry &registry()
{
    // Destroyed at exit, after every control that used a brick: each brick then stops its thread.
    static Registry r;
    return r;
}

} // namespace

VirtualBrick &VirtualBrickRegistry::brick(int port)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto &slot = r.bricks[port];
    if (!slot) {
        VirtualBrick::Options options;
        options.randomSeed = quint32(port) * 7919u + 1u;
        slot = std::make_unique<VirtualBrick>(options);
    }
    return *slot;
}

VirtualBrick *VirtualBrickRegistry::find(int port)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.bricks.find(port);
    return it == r.bricks.end() ? nullptr : it->second.get();
}

QList<int> VirtualBrickRegistry::ports()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QList<int> out;
    for (const auto &[port, brick] : r.bricks)
        out.append(port);
    return out;
}

} // namespace tarvex
