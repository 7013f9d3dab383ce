// The one error convention of the content decoders: every decoder returns a
// Result, which holds either its value or a Failure whose description says,
// in a sentence meant for the user, what is wrong with the entry. Decoders
// never throw for bad input and never read outside the bytes they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvex::content {

struct Failure {
    std::string description;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure f) : v_(std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    // Only on failure.
    const std::string& error() const { return std::get<1>(v_).description; }
    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

// The bytes of one entry, read at any offset. The preview reads an entry
// through the group's file handles, never more than it shows; the command
// line and the tests wrap bytes already in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`. Callers keep offset + out.size() within
    // size(); an I/O failure comes back as its description.
    virtual std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const = 0;
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override;

private:
    std::span<const unsigned char> bytes_;
};

// Reads `length` bytes at `offset`, or fails naming the range that lies past
// the end of the entry (checked before anything is allocated).
Result<std::vector<unsigned char>> readBytes(const ByteSource& src, std::uint64_t offset, std::uint64_t length);

// Reads the fixed header at the start of an entry. An entry shorter than the
// header fails through `damaged`, the decoder's own sentence, saying so.
Result<std::vector<unsigned char>> readHeader(const ByteSource& src, std::uint64_t headerBytes,
                                              Failure (*damaged)(const std::string& why));

// The most pixels one preview or export decodes: 64 Mpixel.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

}  // namespace morvex::content
