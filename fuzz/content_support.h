// Shared by the content decoders' targets: the input as an entry whose
// reads are checked, so a read outside the entry stops the run at once.
#pragma once

#include "content/kind.h"
#include "content/result.h"
#include "content/text.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"

#include <algorithm>
#include <cstring>

namespace morvex::fuzz {

class CheckedSource final : public content::ByteSource {
public:
    CheckedSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<content::Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        check(offset <= size_ && out.size() <= size_ - offset, "a decoder read past the end of the entry");
        if (!out.empty())
            std::memcpy(out.data(), data_ + offset, out.size());
        return std::nullopt;
    }
    const std::uint8_t* data() const { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Detection, text and hex over any input: a kind, valid UTF-8, whole lines.
inline void checkTextAndKind(const CheckedSource& src, const char* name)
{
    (void)content::detectKind(src, name);
    const std::size_t n = std::min<std::size_t>(src.size(), 512);
    const std::span<const unsigned char> head(src.data(), n);
    check(isUtf8(content::windows1252ToUtf8(head)), "text is not valid UTF-8");
    (void)content::mostlyPrintable(head);
    const auto lines = content::hexLines(0, head);
    check(lines.size() == (n + 15) / 16, "hex lines do not cover the bytes");
    for (const std::string& l : lines)
        check(l.size() <= 8 + 2 + 16 * 3 + 1 + 1 + 16, "a hex line is too long");
}

// Each content target defines these two, and content_main.cpp runs them on
// every input: the entry's name as the detection sees it, and the checks of
// the target's decoder.
extern const char* const kEntryName;
void checkDecoder(const CheckedSource& src);

}  // namespace morvex::fuzz
