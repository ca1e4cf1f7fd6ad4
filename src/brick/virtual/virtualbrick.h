#pragma once

#include "brick/protocol/framecodec.h"
#include "brick/protocol/imageentry.h"
#include "brick/protocol/srecord.h"
#include "brick/transport/brickpeer.h"
#include "brick/virtual/brickmachine.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <optional>

namespace tarvex {

/**
 * A brick in software: the brick's side of the protocol over a BrickMachine.
 *
 * It takes the bytes a host sends, finds the requests in them with the real codec and answers
 * each as the brick does: the reply opcode is the complement of the opcode byte received, toggle
 * bit included; begin-download, begin-firmware and transfer-data answers carry a status byte;
 * set-message and the remote command get no answer; a damaged frame gets none either.
 *
 * Duplicates: a command whose opcode byte equals the previous one received (the host resent it
 * after losing the answer) is answered again with the same answer but not carried out twice.
 * Questions that change nothing (alive, get value, versions, memory map, battery, datalog) are
 * simply answered afresh. Set message, the remote control and upload datalog ignore the toggle
 * bit (ignoresToggleBit()): their twin is the same command, and a repeat is carried out again.
 * So does transfer data, which goes by its block index instead: a block repeated with the index
 * just stored is acknowledged and not stored again.
 *
 * An RCX without firmware answers only what its ROM answers (alive, versions, delete firmware,
 * begin firmware, transfer data, unlock). A firmware image becomes the running firmware at the
 * unlock, if its checksum over the ROM's window matches the one announced and it carries the
 * ROM's knock phrase. A CyberMaster's firmware is in ROM; it answers nothing but alive and its
 * unlock until it has heard its unlock phrase (the one other tools send, or the program's own
 * `codes::kUnlockPhrase`); it locks again when it is turned off.
 *
 * Not every image unlocked is a firmware (see examineImageEntry): one whose code returns to the
 * ROM leaves the brick in its ROM, with no firmware. A fast-download program among those (it
 * clears the ROM's complement flag and sets a rate the line has) is answered in the line's
 * framing of the moment; then the line is what the program set (line()): its rate, no
 * complement bytes, requests with the header FF, replies with 55 FF 00 (FrameCodec's fast
 * framing). The line goes back to 2400 baud with complements once a firmware is unlocked (after
 * its answer, still sent fast) or the brick is turned off.
 *
 * Thread-safe; the machine runs the downloaded programs on its own thread. Lock order: this
 * brick's mutex, then the machine's; never the other way round.
 */
class VirtualBrick final : public BrickPeer {
public:
    struct Options {
        BrickKind kind = BrickKind::Rcx;
        BrickMachine::Timing timing = BrickMachine::Timing::RealTime;
        quint32 randomSeed = 1;
        /** Send every received byte back first, as an infrared tower does on a serial line. */
        bool echo = false;
        /** The firmware an RCX runs; 3.28 (RCX 2.0) runs every program written for 3.09 as well. */
        RcxFirmware firmware = RcxFirmware::V328;
        /**
         * Whether the ROM takes up the line a fast-download program sets. False makes a brick
         * that keeps its line whatever such a program did, as a brick behind a tower that cannot
         * follow the new rate appears to the host.
         */
        bool followsFastLine = true;
    };

    /** The phrase a CyberMaster expects after its unlock opcode, and the ROM looks for in firmware. */
    static const QByteArray kKnockPhrase;
    /** The brick's answer to an unlock. */
    static const QByteArray kUnlockReply;
    /** Bytes kept of a request that has not come in whole; more means the line is garbage. */
    static constexpr int kMaxPendingBytes = 4096;
    /** Version words of the ROM that get-versions reports (the firmware's: firmwareVersionWords()). */
    static constexpr std::array<quint16, 2> kRomVersion = {0x0003, 0x0001};
    /**
     * A firmware image that reaches past the ROM's checksum window (its last byte at or above
     * 0xCC00) is taken for an RCX 2.0 firmware, a smaller one for 1.0: the 1.0 firmware (0309)
     * ends at 0xBFFF, the 2.0 firmware (0328) reaches 0xE16F.
     */
    static RcxFirmware firmwareOfImage(int startAddress, int size);

    explicit VirtualBrick(const Options &options);
    ~VirtualBrick() override;

    QByteArray receiveFromHost(const QByteArray &bytes) override;
    QByteArray takeUnsolicited() override;

    BrickKind kind() const;
    /** Turns this into a fresh brick of the other kind; nothing happens if it is that kind already. */
    void setKind(BrickKind kind);

    /**
     * Paces the exchange as a serial line of `baud` bits per second with 11 bits a character
     * (8O1) would: `receiveFromHost` returns only after the request and the answer would have
     * crossed the line. 0 turns pacing off.
     */
    void setLinePacing(int baud);
    void setEcho(bool echo);
    /** Whether every received byte comes back first. */
    bool echo() const;
    /** The brick's serial line now: what a fast-download program set, or the ROM's own. */
    BrickLineSetting line() const;
    /** The firmware an RCX runs; a change makes a fresh brick (nothing stored). */
    RcxFirmware firmware() const;
    void setFirmware(RcxFirmware firmware);
    /**
     * Called, on the machine's thread, when a task stops at an instruction the firmware does
     * not know: "task N stopped: unknown instruction 0xNN at offset M".
     */
    void setTaskStoppedListener(BrickMachine::TaskStoppedListener listener);

    BrickMachine &machine() { return *m_machine; }
    /** The machine's state plus the protocol's: the unlock and the byte counters. */
    BrickSnapshot snapshot();

private:
    enum class DownloadKind { None, Task, Sub, Firmware };
    struct Download {
        DownloadKind kind = DownloadKind::None;
        int number = 0;
        int length = 0;
        quint16 address = 0;
        quint16 checksum = 0;
        QByteArray data;
        int lastIndex = 0;
        QByteArray lastBlock;
    };

    std::optional<QByteArray> handleLocked(quint8 opcodeByte, const QByteArray &args);
    std::optional<QByteArray> executeLocked(quint8 op, const QByteArray &args);
    QByteArray transferLocked(const QByteArray &args);
    bool finishFirmwareLocked();
    std::optional<QByteArray> unlockLocked(const QByteArray &args);
    void resetProtocolLocked();
    FrameCodec codecLocked() const;
    BrickLineSetting lineLocked() const;

    std::unique_ptr<BrickMachine> m_machine;
    mutable std::mutex m_mutex;
    BrickKind m_kind;
    bool m_echo;
    bool m_followsFastLine;
    int m_baud = 0;
    QByteArray m_pending;
    std::optional<quint8> m_lastOpcode;
    std::optional<QByteArray> m_lastReply;
    Download m_download;
    QByteArray m_lastFinalBlock;
    std::optional<QByteArray> m_firmwareImage;
    quint16 m_firmwareChecksum = 0;
    int m_firmwareAddress = kFirmwareAreaStart;
    bool m_unlocked = false;
    int m_powerCycles = 0; ///< the machine's count when the protocol state was last valid
    BrickLineSetting m_line;                    ///< as a fast-download program set it
    std::optional<BrickLineSetting> m_nextLine; ///< the line from the next answer on
    qint64 m_bytesReceived = 0;
    qint64 m_bytesSent = 0;
    int m_messages = 0;
    int m_duplicates = 0;
    int m_badFrames = 0;
};

} // namespace tarvex
