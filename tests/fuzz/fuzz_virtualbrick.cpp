// The virtual brick from outside, on a hand-moved clock: any bytes on its line, or any bytecode
// downloaded as a task or as a sub and run for some seconds of brick time. Whatever came, the run
// ends in bounded time, and the brick still answers a ping, a poll (with the variable's true
// value) and its memory map (which agrees with its free memory).
//
// The first input byte chooses: bit 0 a CyberMaster (else an RCX); bits 1-2 the bytes as line
// bytes (0), as task 0 (1), as sub 0 called by task 0 (2), or as line bytes in four pieces with
// brick time passing between them (3); bits 3-4 the seconds of brick time, 1 to 4; bit 5 a
// tower's echo on the line.

#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"
#include "brick/virtual/virtualbrick.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

/**
 * Real time one input may take. Seconds of brick time on a manual clock cost milliseconds, so an
 * input that takes this long is stuck; the watchdog ends the process, and libFuzzer keeps the input.
 */
constexpr auto kRunLimit = 10s;
std::atomic<Steady::rep> g_deadline{0};

void watchdog()
{
    for (;;) {
        std::this_thread::sleep_for(100ms);
        const Steady::rep deadline = g_deadline.load();
        if (deadline != 0 && Steady::now().time_since_epoch().count() > deadline) {
            std::fprintf(stderr, "virtual brick: the run did not end within %lld s of real time\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count()));
            std::abort();
        }
    }
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

/** The host's side of the line: framing, toggle bits and replies of known length. */
struct Host {
    VirtualBrick &brick;
    FrameCodec codec;
    bool echo;
    ToggleState toggle;

    /** Sends a command and returns its reply data, or nothing when no valid reply came. */
    std::optional<QByteArray> ask(quint8 op, const QByteArray &args, int replyLength)
    {
        const quint8 sent = toggle.next(op);
        QByteArray body(1, char(sent));
        body += args;
        const QByteArray frame = codec.encode(body);
        const QByteArray answer = brick.receiveFromHost(frame);
        if (echo)
            FUZZ_CHECK(answer.startsWith(frame));
        const DecodedFrame reply = codec.decodeReply(answer, sent, replyLength);
        if (!reply.isValid())
            return std::nullopt;
        return reply.data();
    }

    /** A question asked until answered, as the host retries; a working brick answers within a few. */
    std::optional<QByteArray> askAgain(quint8 op, const QByteArray &args, int replyLength)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (auto r = ask(op, args, replyLength))
                return r;
        }
        return std::nullopt;
    }

    void unlockIfLocked()
    {
        if (brick.kind() != BrickKind::CyberMaster || brick.snapshot().unlocked)
            return;
        const auto reply = askAgain(opcode::Unlock, VirtualBrick::kKnockPhrase, kUnlockReplyLength);
        FUZZ_CHECK(reply && *reply == VirtualBrick::kUnlockReply);
    }

    /** Downloads `code` as task or sub `number` of the current slot; true when the brick took it. */
    bool download(bool sub, int number, const QByteArray &code)
    {
        const int n = int(code.size());
        const auto begin = ask(sub ? opcode::BeginSub : opcode::BeginTask, bytes({0, number, 0, n & 0xFF, n >> 8}), 1);
        FUZZ_CHECK(begin);
        if (begin->at(0) != 0)
            return false; // refused: no room, or a number the brick does not have
        const int blocks = std::max(1, (n + 19) / 20);
        for (int i = 0; i < blocks; ++i) {
            const QByteArray data = code.mid(i * 20, 20);
            const int index = i + 1 == blocks ? 0 : i + 1;
            QByteArray args = bytes({index & 0xFF, index >> 8, int(data.size()), 0});
            args += data;
            args += char(FrameCodec::checksum(data));
            const auto reply = ask(opcode::TransferData, args, 1);
            FUZZ_CHECK(reply && reply->at(0) == 0);
        }
        return true;
    }
};

quint16 wordAt(const QByteArray &map, int i)
{
    return quint16((quint8(map.at(2 * i)) << 8) | quint8(map.at(2 * i + 1)));
}

void run(const uint8_t *data, size_t size)
{
    const quint8 flags = data[0];
    const bool cyber = flags & 0x01;
    const int mode = (flags >> 1) & 0x03;
    const int seconds = 1 + ((flags >> 3) & 0x03);
    const bool echo = flags & 0x20;
    const QByteArray payload = fuzz::bytesOf(data + 1, size - 1);

    VirtualBrick brick(VirtualBrick::Options{cyber ? BrickKind::CyberMaster : BrickKind::Rcx,
                                             BrickMachine::Timing::Manual, 1, echo});
    Host host{brick, FrameCodec(cyber ? Framing::CyberMaster : Framing::Rcx), echo, {}};
    host.unlockIfLocked();
    BrickMachine &machine = brick.machine();
    const std::chrono::milliseconds brickTime = std::chrono::seconds(seconds);

    switch (mode) {
    case 0:
        brick.receiveFromHost(payload);
        machine.advance(brickTime);
        break;
    case 1:
    case 2: {
        const bool sub = mode == 2;
        if (host.download(sub, 0, payload)) {
            const BrickSnapshot s = brick.snapshot();
            const StoredProgram &program = s.programs.at(s.programSlot);
            FUZZ_CHECK((sub ? program.subs : program.tasks).at(0) == payload);
            if (sub)
                FUZZ_CHECK(host.download(false, 0, bytes({opcode::CallSub, 0})));
            const auto started = host.ask(opcode::StartTask, bytes({0}), 0);
            FUZZ_CHECK(started);
        } else {
            FUZZ_CHECK(payload.size() > brick.snapshot().freeMemory);
        }
        machine.advance(brickTime);
        break;
    }
    case 3:
        for (int piece = 0; piece < 4; ++piece) {
            const qsizetype from = payload.size() * piece / 4;
            brick.receiveFromHost(payload.mid(from, payload.size() * (piece + 1) / 4 - from));
            machine.advance(brickTime / 4);
        }
        break;
    }
    FUZZ_CHECK(machine.nowMs() >= brickTime.count());

    // Whatever the bytes did, someone can press the button, and the firmware can come back.
    if (!machine.isPoweredOn())
        machine.setPoweredOn(true);
    if (!machine.firmwareInstalled())
        machine.setFirmwareInstalled(true);
    host.unlockIfLocked();

    const auto ping = host.askAgain(opcode::Alive, {}, 0);
    FUZZ_CHECK(ping && ping->isEmpty());

    const int variable = payload.isEmpty() ? 0 : quint8(payload.back()) % kVariables;
    const qint16 expected = brick.snapshot().variables.at(variable);
    const auto poll = host.askAgain(opcode::GetValue, bytes({0, variable}), 2);
    FUZZ_CHECK(poll && poll->size() == 2);
    FUZZ_CHECK(qint16(quint8(poll->at(0)) | (quint8(poll->at(1)) << 8)) == expected);

    const int mapLength = cyber ? kMemoryMapReplyCyberMaster : kMemoryMapReplyRcx;
    const auto map = host.askAgain(opcode::GetMemoryMap, {}, mapLength);
    FUZZ_CHECK(map && map->size() == mapLength);
    if (!cyber) {
        // The last two words: where free memory starts and where memory ends.
        const int freeMemory = brick.snapshot().freeMemory;
        FUZZ_CHECK(wordAt(*map, 92) <= wordAt(*map, 93));
        FUZZ_CHECK(wordAt(*map, 93) - wordAt(*map, 92) == freeMemory);
        FUZZ_CHECK(freeMemory >= 0 && freeMemory <= BrickMachine::kUserMemoryBytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::thread(watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    g_deadline = (Steady::now() + kRunLimit).time_since_epoch().count();
    run(data, size);
    g_deadline = 0;
    return 0;
}
