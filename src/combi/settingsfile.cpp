/*
 * Saves and loads one slot at a time of the combicontroller's "settings" file, translating between
 * an action table and its fixed-size little-endian record. Both save and load reset the error
 * state first, reject slots outside 1 to kSlots, then work out the record's offset from the slot
 * number. Each failure goes through fail, which stores the error kind and a translated message for
 * error() and errorString(). Load hands back a table only once the record is complete, not all
 * zero bytes, and every power is within range.
 */
#include "combi/settingsfile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvex {

SettingsFile::SettingsFile(QString folder)
    : m_folder(std::move(folder))
{
}

QString SettingsFile::filePath() const
{
    return QDir(m_folder).filePath(kFileName);
}

// Returns false so that save can write "return fail(...)", and load can ignore the result.
bool SettingsFile::fail(Error error, const QString &text)
{
    m_error = error;
    m_errorString = text;
    return false;
}

QByteArray SettingsFile::encodeRecord(const ActionSettings &settings)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    // QDataStream defaults to big-endian, so the byte order must be set here to match the file
    // layout; encode and decode have to agree.
    out.setByteOrder(QDataStream::LittleEndian);
    for (const OutputSetting &e : settings)
        out << e.isOn << e.forward << e.power;
    // Holds only when every field streams as two bytes.
    Q_ASSERT(record.size() == kRecordSize);
    return record;
}

ActionSettings SettingsFile::decodeRecord(const QByteArray &record)
{
    Q_ASSERT(record.size() == kRecordSize);
    QDataStream in(record);
    in.setByteOrder(QDataStream::LittleEndian);
    ActionSettings settings;
    for (OutputSetting &e : settings)
        in >> e.isOn >> e.forward >> e.power;
    return settings;
}

bool SettingsFile::save(int slot, const ActionSettings &settings)
{
    // Clearing first means error() describes only this call, not an earlier one.
    m_error = Error::NoError;
    m_errorString.clear();
    if (slot < 1 || slot > kSlots)
        return fail(Error::BadSlot, tr("There is no setting slot %1; the slots are 1 to %2.").arg(slot).arg(kSlots));

    QFile file(filePath());
    // ReadWrite creates a missing file without truncating an existing one, so other slots' records
    // survive the save.
    if (!file.open(QIODevice::ReadWrite))
        return fail(Error::OpenFailed, tr("The settings file \"%1\" could not be opened: %2")
                                           .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    // For example, slot 3 gives offset 2 × 108 = 216.
    const qint64 offset = qint64(slot - 1) * kRecordSize;
    // Records that were never written, between the end of the file and this one, become zero
    // bytes (resize fills with zeros); they read back as slots without a saved setting.
    if (file.size() < offset && !file.resize(offset))
        return fail(Error::WriteFailed, tr("The settings file \"%1\" could not be extended: %2")
                                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    const QByteArray record = encodeRecord(settings);
    // The flush is inside the check so that a buffered write that fails is still reported as
    // WriteFailed.
    if (!file.seek(offset) || file.write(record) != record.size() || !file.flush())
        return fail(Error::WriteFailed, tr("Setting slot %1 could not be written to \"%2\": %3")
                                            .arg(slot)
                                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    file.close();
    // Closing can flush again and fail, so the error state is checked once more after close.
    if (file.error() != QFileDevice::NoError)
        return fail(Error::WriteFailed, tr("Setting slot %1 could not be written to \"%2\": %3")
                                            .arg(slot)
                                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return true;
}

std::optional<ActionSettings> SettingsFile::load(int slot)
{
    m_error = Error::NoError;
    m_errorString.clear();
    if (slot < 1 || slot > kSlots) {
        fail(Error::BadSlot, tr("There is no setting slot %1; the slots are 1 to %2.").arg(slot).arg(kSlots));
        return std::nullopt;
    }

    QFile file(filePath());
    // An existing file is only read, so a write-protected one still loads; a missing one is
    // created empty, as a save would create it.
    const bool exists = QFileInfo::exists(file.fileName());
    if (!file.open(exists ? QIODevice::ReadOnly : QIODevice::ReadWrite)) {
        fail(Error::OpenFailed, tr("The settings file \"%1\" could not be opened: %2")
                                    .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        return std::nullopt;
    }
    // With a 216-byte file, slot 3 starts exactly at the end, so it reports NoRecord rather than
    // Damaged.
    const qint64 offset = qint64(slot - 1) * kRecordSize;
    if (file.size() <= offset) {
        fail(Error::NoRecord, tr("Setting slot %1 holds no saved setting.").arg(slot));
        return std::nullopt;
    }
    QByteArray record;
    // If the seek fails, the record stays empty and falls through to the short-record check below.
    if (file.seek(offset))
        record = file.read(kRecordSize);
    if (file.error() != QFileDevice::NoError) {
        fail(Error::ReadFailed, tr("Setting slot %1 could not be read from \"%2\": %3")
                                    .arg(slot)
                                    .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        return std::nullopt;
    }
    // For example, a 250-byte file read at slot 3 yields only 34 bytes, which counts as a damaged
    // record.
    if (record.size() != kRecordSize) {
        fail(Error::Damaged, tr("The saved setting in slot %1 is damaged (the record is cut short) and was not loaded.")
                                 .arg(slot));
        return std::nullopt;
    }
    // All zeros is a record that was never saved (a gap that a save into a later slot filled):
    // no saved setting, not a damaged one.
    if (record.count('\0') == kRecordSize) {
        fail(Error::NoRecord, tr("Setting slot %1 holds no saved setting.").arg(slot));
        return std::nullopt;
    }
    const ActionSettings settings = decodeRecord(record);
    // Only power is range-checked; isOn and forward are returned with whatever values were stored.
    for (const OutputSetting &e : settings) {
        if (e.power < kMinPower || e.power > kMaxPower) {
            fail(Error::Damaged, tr("The saved setting in slot %1 is damaged (a power of %2 lies outside %3 to %4) "
                                    "and was not loaded.")
                                     .arg(slot)
                                     .arg(e.power)
                                     .arg(kMinPower)
                                     .arg(kMaxPower));
            return std::nullopt;
        }
    }
    return settings;
}

} // namespace tarvex
