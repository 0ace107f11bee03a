// Any bytes at all: the scanner answers one of its kinds or none, and never
// reads outside the text.
#include "agent_inbox/secret/scanner.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
    std::string_view text(copy, size);
    auto kind = zelk::inbox::secret_kind(text);
    if (kind) {
        std::string_view line = zelk::inbox::secret_kind_message(*kind);
        if (line == zelk::inbox::secret_kind_message("")) std::abort();  // every kind has its own sentence
    }
    std::free(copy);
    return 0;
}
