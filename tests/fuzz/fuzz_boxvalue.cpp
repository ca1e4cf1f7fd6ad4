// A switchboard box's text, whatever is typed or pasted: blanks count nowhere, the value is the
// number rounded into 16 bits, and the value written out reads back as itself.

#include "fuzzcheck.h"
#include "switchboard/boxvalue.h"

#include <cmath>
#include <cstdint>

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const qint16 value = boxValue(text);
    const double number = boxNumber(text);
    FUZZ_CHECK(!std::isnan(number));

    QString packed = text;
    packed.remove(u' ').remove(u'\t').remove(u'\n');
    FUZZ_CHECK(boxValue(packed) == value);
    FUZZ_CHECK(boxNumber(packed) == number);

    if (number >= 32767.5)
        FUZZ_CHECK(value == 32767);
    else if (number <= -32768.5)
        FUZZ_CHECK(value == -32768);
    else
        FUZZ_CHECK(std::fabs(number - value) <= 0.5);

    FUZZ_CHECK(boxValue(QString::number(value)) == value);
    FUZZ_CHECK(boxValue(QStringLiteral("&H") + QString::number(quint16(value), 16)) == (value < 0 ? 32767 : value));
    return 0;
}
