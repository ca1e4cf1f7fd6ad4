// The combicontroller's "settings" file holding any bytes: every slot loads whole or not at all
// (a loaded table is exactly its record, every power in range), and a save changes its own
// record and nothing else, reading back as saved.

#include "combi/settingsfile.h"
#include "fuzzcheck.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

#include <cstdint>

using namespace tarvex;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Memory-backed when the system has it: thousands of files a second go through here.
    static QTemporaryDir dir = [] {
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            return QTemporaryDir(QStringLiteral("/dev/shm/tarvex-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    FUZZ_CHECK(dir.isValid());
    if (size < 1)
        return 0;
    SettingsFile file(dir.path());
    const int saveSlot = data[0] % SettingsFile::kSlots + 1;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    writeAll(file.filePath(), bytes);

    constexpr int n = SettingsFile::kRecordSize;
    std::optional<ActionSettings> kept;
    for (int slot = 1; slot <= SettingsFile::kSlots; ++slot) {
        const qsizetype offset = qsizetype(slot - 1) * n;
        const std::optional<ActionSettings> loaded = file.load(slot);
        if (!loaded) {
            FUZZ_CHECK(!file.errorString().isEmpty());
            // No record: past the end of the file, or an all-zero record (a slot never saved).
            const bool neverSaved = bytes.size() >= offset + n && bytes.mid(offset, n).count('\0') == n;
            if (bytes.size() <= offset || neverSaved) {
                FUZZ_CHECK(file.error() == SettingsFile::Error::NoRecord);
                continue;
            }
            FUZZ_CHECK(file.error() == SettingsFile::Error::Damaged);
            if (bytes.size() >= offset + n) {
                const ActionSettings raw = SettingsFile::decodeRecord(bytes.mid(offset, n));
                FUZZ_CHECK(std::any_of(raw.begin(), raw.end(), [](const OutputSetting &e) {
                    return e.power < kMinPower || e.power > kMaxPower;
                }));
            }
            continue;
        }
        FUZZ_CHECK(file.error() == SettingsFile::Error::NoError);
        FUZZ_CHECK(SettingsFile::encodeRecord(*loaded) == bytes.mid(offset, n));
        for (const OutputSetting &e : *loaded)
            FUZZ_CHECK(e.power >= kMinPower && e.power <= kMaxPower);
        if (!kept)
            kept = loaded;
    }
    FUZZ_CHECK(readAll(file.filePath()) == bytes); // loading wrote nothing

    // Save a table that loaded (or the default) into the chosen slot.
    const ActionSettings table = kept.value_or(defaultActionSettings());
    FUZZ_CHECK(file.save(saveSlot, table));
    const qsizetype offset = qsizetype(saveSlot - 1) * n;
    QByteArray expected = bytes;
    if (expected.size() < offset)
        expected.append(QByteArray(offset - expected.size(), '\0'));
    expected.replace(offset, std::min<qsizetype>(n, expected.size() - offset), SettingsFile::encodeRecord(table));
    FUZZ_CHECK(readAll(file.filePath()) == expected);
    const std::optional<ActionSettings> back = file.load(saveSlot);
    FUZZ_CHECK(back && *back == table);
    return 0;
}
