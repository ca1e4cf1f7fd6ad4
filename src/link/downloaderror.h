#pragma once

#include <QtGlobal>

namespace tarvex {

/**
 * The ErrorCode that `DownloadDone` carries. Codes 1 to 6 are the brick's own status bytes,
 * passed on unchanged; the others are found by the host.
 */
enum class DownloadError : qint16 {
    None = 0,             ///< the download went through
    BrickOutOfMemory = 1, ///< the brick has no room for the task or sub (begin status 1)
    BrickBadNumber = 2,   ///< the brick refused the task or sub number (begin status 2)
    BlockChecksum = 3,    ///< a block kept arriving damaged (transfer status 3 on every try)
    ImageChecksum = 4,    ///< the brick found the firmware image's checksum wrong (transfer status 4)
    BrickRefused = 5,     ///< the brick answered with a status byte this program does not know
    NotInProgress = 6,    ///< the brick had no download in progress for a block (transfer status 6)
    NoReply = 10,         ///< the brick did not answer, even after the retries
    LinkFailed = 11,      ///< the port could not be opened or written
    UnbalancedBlock = 12, ///< Else/EndIf/EndWhile/EndLoop without its opening, or a block left open
    TooLarge = 13,        ///< the task or sub is larger than the brick's memory
    NothingOpen = 14,     ///< EndOfTask or EndOfSub without a matching BeginOfTask or BeginOfSub
    LoopTooDeep = 15,     ///< counted loops nested deeper than the brick allows
    BadCall = 16,         ///< a recorded call has an argument the brick cannot take
    FirmwareFile = 17,    ///< the firmware file could not be read or is not a valid image
    NotSupported = 18,    ///< this brick takes no such download (a CyberMaster has no firmware to load)
    Cancelled = 19,       ///< the firmware download was cancelled before it ended; the link stays usable
};

/** The DownloadNo that a firmware download reports itself with in `DownloadDone` and `downloadStatus`. */
inline constexpr qint16 kFirmwareDownloadNo = 100;

} // namespace tarvex
