// The program image reader on any bytes: it either names an error, or gives an image whose
// chunks fit the brick it was made for and that reads back the same when written out again. Its
// listing and the check of what a brick takes run on it without fault.

#include "brick/protocol/rcximage.h"
#include "download/nqcprogram.h"
#include "fuzzcheck.h"
#include "rcximages.h"

#include <cstdint>

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RcxImageResult r = RcxImageReader::parse(fuzz::bytesOf(data, size));
    if (!r.ok()) {
        FUZZ_CHECK(!r.errorString.isEmpty());
        return 0;
    }
    const RcxImage &image = r.image;
    const int tasks = RcxImageReader::taskLimit(image.target);
    const int subs = RcxImageReader::subLimit(image.target);
    for (const RcxChunk &c : image.chunks) {
        FUZZ_CHECK(c.data.size() <= 0xFFFF);
        if (c.type == RcxChunkType::Task && tasks > 0)
            FUZZ_CHECK(c.number < tasks);
        if (c.type == RcxChunkType::Sub && subs > 0)
            FUZZ_CHECK(c.number < subs);
    }
    const RcxImageResult again = RcxImageReader::parse(test::rcxImageBytes(image));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.image.target == image.target);
    FUZZ_CHECK(again.image.chunks.size() == image.chunks.size());
    for (qsizetype i = 0; i < image.chunks.size(); ++i) {
        FUZZ_CHECK(again.image.chunks.at(i).data == image.chunks.at(i).data);
        FUZZ_CHECK(again.image.chunks.at(i).number == image.chunks.at(i).number);
        FUZZ_CHECK(again.image.chunks.at(i).name == image.chunks.at(i).name);
    }
    FUZZ_CHECK(!programListing(image).isEmpty());
    for (RcxTarget brick : {RcxTarget::Rcx, RcxTarget::Rcx2, RcxTarget::CyberMaster})
        (void)imageMismatch(image, brick);
    return 0;
}
