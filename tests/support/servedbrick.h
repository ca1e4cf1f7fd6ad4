#pragma once

#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"

#include <atomic>
#include <thread>

namespace tarvex::test {

/**
 * A virtual brick served on a pseudo-terminal from a thread of its own, as a tower would offer
 * it to an outside client (nqc, tarvexctl), with the brick itself at hand to look into.
 */
class ServedBrick {
public:
    explicit ServedBrick(BrickKind kind, RcxFirmware firmware = RcxFirmware::V328)
        : ServedBrick(VirtualBrick::Options{kind, BrickMachine::Timing::RealTime, 1, true, firmware})
    {
    }
    explicit ServedBrick(const VirtualBrick::Options &options)
        : m_brick(options)
        , m_server(m_brick)
    {
        m_open = m_server.open();
        if (m_open)
            m_thread = std::thread([this] { m_server.serve(m_stop); });
    }
    ~ServedBrick()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ServedBrick(const ServedBrick &) = delete;
    ServedBrick &operator=(const ServedBrick &) = delete;

    bool isOpen() const { return m_open; }
    QString path() const { return m_server.devicePath(); }
    VirtualBrick &brick() { return m_brick; }

private:
    VirtualBrick m_brick;
    PtyBrickServer m_server;
    std::atomic_bool m_stop{false};
    bool m_open = false;
    std::thread m_thread;
};

} // namespace tarvex::test
