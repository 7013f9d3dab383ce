// The entry point of the content decoders' targets: the input as an entry
// whose reads are checked, the detection, text and hex checks every decoder
// shares, then the target's own decoder.
#include "fuzz/content_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const morvex::fuzz::CheckedSource src(data, size);
    morvex::fuzz::checkTextAndKind(src, morvex::fuzz::kEntryName);
    morvex::fuzz::checkDecoder(src);
    return 0;
}
