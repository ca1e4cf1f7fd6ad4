#pragma once

#include "combi/actionsettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <optional>

namespace tarvex {

/**
 * The combicontroller's file "settings": eight slots, each a 108-byte record that holds the whole
 * action table, with no header. Record n (1 to 8) starts at byte (n - 1) × 108. Each of the 18
 * entries, in entry order, is three signed 16-bit little-endian integers: isOn, forward, power.
 * A save writes its own record and nothing else; a record that extends the file past records
 * never written leaves those as zero bytes.
 */
class SettingsFile {
    Q_DECLARE_TR_FUNCTIONS(SettingsFile)
public:
    static constexpr int kRecordSize = 108; ///< 18 entries × 3 fields × 2 bytes
    static constexpr int kSlots = 8;
    static inline const QString kFileName = QStringLiteral("settings");

    enum class Error {
        NoError,
        BadSlot,    ///< a slot outside 1 to 8
        OpenFailed, ///< the file could not be opened or created
        ReadFailed, ///< reading the record failed
        WriteFailed,///< writing the record failed
        NoRecord,   ///< nothing was ever saved in the slot: it lies beyond the end of the file or is all zeros
        Damaged,    ///< the record is cut short or holds a power outside 1 to 7
    };

    /** The file "settings" in `folder` (the program passes its working directory). */
    explicit SettingsFile(QString folder);

    QString filePath() const;

    /** Writes `settings` as record `slot`, creating the file if need be. */
    bool save(int slot, const ActionSettings &settings);
    /**
     * Reads record `slot`. Like a save, it creates the file, empty, when there is none. On
     * failure returns nothing and sets `error()`; the caller's table is never half-loaded.
     */
    std::optional<ActionSettings> load(int slot);

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    /** The 108 bytes of one record. */
    static QByteArray encodeRecord(const ActionSettings &settings);
    /** The table in a record of exactly 108 bytes, with the values as stored. */
    static ActionSettings decodeRecord(const QByteArray &record);

private:
    bool fail(Error error, const QString &text);

    QString m_folder;
    Error m_error = Error::NoError;
    QString m_errorString;
};

} // namespace tarvex
