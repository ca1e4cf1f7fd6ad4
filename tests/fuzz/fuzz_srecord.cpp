// The firmware file reader on any text: it either names an error, or gives an image inside the
// brick's firmware window that reads back the same when written out again as plain S-records.

#include "brick/protocol/srecord.h"
#include "fuzzcheck.h"
#include "srecords.h"

#include <cstdint>

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const SRecordResult r = SRecordReader::parse(fuzz::bytesOf(data, size));
    if (!r.ok()) {
        FUZZ_CHECK(!r.errorString.isEmpty());
        FUZZ_CHECK(r.line >= 0);
        return 0;
    }
    const FirmwareImage &image = r.image;
    FUZZ_CHECK(!image.data.isEmpty());
    FUZZ_CHECK(image.loadAddress >= 0x8000);
    FUZZ_CHECK(image.loadAddress + image.data.size() <= 0x10000);

    QByteArray text;
    for (qsizetype off = 0; off < image.data.size(); off += 32)
        text += test::sRecord(1, int(image.loadAddress + off), image.data.mid(off, 32));
    text += test::sRecord(9, image.startAddress, {});
    const SRecordResult again = SRecordReader::parse(text);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.image.loadAddress == image.loadAddress);
    FUZZ_CHECK(again.image.startAddress == image.startAddress);
    FUZZ_CHECK(again.image.data == image.data);
    FUZZ_CHECK(again.image.checksum() == image.checksum());
    return 0;
}
