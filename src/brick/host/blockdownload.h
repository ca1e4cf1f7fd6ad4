#pragma once

#include "brick/host/hostexchange.h"

#include <QByteArray>

#include <functional>

namespace tarvex {

struct FirmwareImage;

/**
 * The block download: a task, a sub or a firmware image sent to the brick in blocks, each
 * verified by the brick (its length and checksum) and answered before the next goes, through
 * the exchange engine. A firmware download reports its progress after each block and honours a
 * cancel between blocks, never inside one.
 *
 * On a noisy line a block that keeps failing before anything of its chunk is stored starts the
 * chunk again with blocks half as long (the begin command resets the brick's download); later
 * blocks are made shorter while they need several tries, and longer again while they pass at
 * once. A block once sent keeps its length and index until it is answered, so a brick that
 * stored it and lost only its answer sees the same block again.
 */
class BlockDownload {
public:
    using Reply = HostExchange::Reply;
    /** What a firmware download tells as it goes, and asks before each block. */
    struct Watch {
        std::function<bool()> isCancelled;                      ///< true ends the download before the next block
        std::function<void(qint64 sent, qint64 total)> progress; ///< bytes stored so far, of all
    };

    explicit BlockDownload(HostExchange &exchange);

    /** Sends `code` as task or sub `number` of the program slot the brick has selected. */
    Reply sendProgram(bool isSub, int number, const QByteArray &code);
    /**
     * Sends a firmware image: the brick is asked whether it is there, its firmware deleted, and
     * the image sent in blocks. The brick checks the image's checksum at the unlock, not here.
     */
    Reply sendFirmware(const FirmwareImage &image, const Watch &watch);

    /**
     * Zero bytes in a row at most in the data of one block on a line without complement bytes
     * (the fast download): a long run of zeros there gives the receiver nothing to keep its step
     * by. The index and length fields beside the data can add a few zeros more, still well short
     * of what a real fast line is known to lose its step on.
     */
    static constexpr int kFastZeroRun = 24;
    /**
     * The length of the block at `offset` of `data`, at most `length`, on a line without
     * complement bytes: it ends before a longer run of zeros, or holds only kFastZeroRun of the
     * zeros it starts with.
     */
    static qsizetype zeroGuardedLength(const QByteArray &data, qsizetype offset, qsizetype length);

private:
    /** Sends the begin command of a chunk; `again` is true when it starts the chunk anew. */
    using Begin = std::function<Reply(bool again)>;
    Reply sendChunk(const Begin &begin, const QByteArray &data, int blockSize, const Watch *watch);

    HostExchange &m_exchange;
};

} // namespace tarvex
