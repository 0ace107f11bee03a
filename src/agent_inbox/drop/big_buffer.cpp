/*
 * Allocates, moves and frees the memory of a large byte buffer. Smaller buffers come from the heap
 * and larger ones from an anonymous mapping whose usable bytes start on a huge-page boundary.
 * Whether mapped_ is null records which of the two was used, and freeing depends on it.
 */
#include "agent_inbox/drop/big_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace zelk::inbox {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a buffer comes from the ordinary heap.
constexpr std::size_t kMapFrom = std::size_t{4} << 20;

}  // namespace

BigBuffer::BigBuffer(std::size_t capacity) : capacity_(capacity) {
    if (capacity < kMapFrom) {
        data_ = new char[capacity == 0 ? 1 : capacity];  // left unset
        return;
    }
    // One huge page more than asked, so that the bytes can start on a
    // huge-page boundary.
    mapped_size_ = capacity + kHugePage;
    mapped_ = ::mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped_ == MAP_FAILED) {
        mapped_ = nullptr;
        throw std::bad_alloc();
    }
    // Rounds up to the next 2 MiB boundary. A mapping at 0x201000 gives a start of 0x400000,
    // skipping 0x1FF000 bytes; the skip is always under 2 MiB, so the extra page leaves room for
    // the full capacity.
    const auto start = (reinterpret_cast<std::uintptr_t>(mapped_) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<char*>(start);
    (void)::madvise(data_, capacity, MADV_HUGEPAGE);
}

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
    if (this != &other) {
        // Frees the current memory before taking the other's; the self-check above keeps a
        // self-move from freeing the bytes it is about to keep.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, nullptr);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
    }
    return *this;
}

BigBuffer::~BigBuffer() { release(); }

void BigBuffer::release() {
    // Unmaps from mapped_, not data_, which may lie further into the mapping. A moved-from buffer
    // has both null, and deleting null does nothing.
    if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
    else delete[] data_;
    data_ = nullptr;
    mapped_ = nullptr;
    size_ = capacity_ = mapped_size_ = 0;
}

}  // namespace zelk::inbox
