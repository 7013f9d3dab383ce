// One allocation that holds a whole file. Large ones are asked for in huge
// pages: filling a gigabyte in 4 KiB pages costs more than reading it.
#pragma once

#include <cstddef>

namespace morvex {

class ByteBuffer {
public:
    // Throws std::bad_alloc when memory cannot hold `size` bytes.
    explicit ByteBuffer(std::size_t size);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace morvex
