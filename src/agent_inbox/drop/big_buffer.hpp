// A byte buffer for a whole drop file and for the strings read from it.
//
// Its bytes start unset (nothing is filled in before they are written), and
// a large one is taken from the system in huge pages where it allows them:
// touching 31 MiB of fresh memory page by page costs more than reading it.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::inbox {

class BigBuffer {
public:
    BigBuffer() = default;
    // Room for `capacity` bytes; the size starts at 0. Throws
    // std::bad_alloc when the memory cannot be had.
    explicit BigBuffer(std::size_t capacity);
    BigBuffer(BigBuffer&& other) noexcept;
    BigBuffer& operator=(BigBuffer&& other) noexcept;
    BigBuffer(const BigBuffer&) = delete;
    BigBuffer& operator=(const BigBuffer&) = delete;
    ~BigBuffer();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // A size of at most the capacity.
    void resize(std::size_t size) { size_ = size; }
    bool empty() const { return size_ == 0; }

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    friend bool operator==(const BigBuffer& a, std::string_view b) { return a.view() == b; }

private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    void* mapped_ = nullptr;  // the whole mapping, when the bytes are mapped
    std::size_t mapped_size_ = 0;
};

}  // namespace zelk::inbox
