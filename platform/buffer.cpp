/*
 * Hands out one writable block of `size` bytes and frees it the way it was obtained: sizes under 2
 * MiB come from new[], larger ones from an anonymous private mapping with huge pages advised, and
 * mapped_ picks munmap or delete[] in the destructor.
 */
#include "platform/buffer.h"

#include <new>
#include <sys/mman.h>

namespace morvex {

namespace {
constexpr std::size_t kMapFrom = std::size_t{2} << 20;
}

ByteBuffer::ByteBuffer(std::size_t size) : size_(size)
{
    if (size == 0)
        return;
    if (size < kMapFrom) {
        data_ = new char[size];
        return;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(p, size, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    mapped_ = true;
}

ByteBuffer::~ByteBuffer()
{
    if (mapped_)
        ::munmap(data_, size_);
    else
        delete[] data_;
}

}  // namespace morvex
