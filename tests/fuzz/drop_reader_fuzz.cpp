// Fuzz target: the drop reader. Any bytes must give a validated drop or a
// refusal with a known code, never a crash, a hang or unbounded recursion;
// an accepted drop holds only items that pass the item checks again.
#include "agent_inbox/drop_format.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::inbox;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto drop = read_drop(text);
    if (!drop) {
        if (drop.error().code.empty() || drop.error().message.empty()) std::abort();
        // An error file's text is bounded whatever the drop holds.
        if (render_drop_error(0, drop.error()).size() > 4096) std::abort();
        return 0;
    }
    if (drop->items.empty()) std::abort();
    for (const ValidItem& item : drop->items) {
        if (item.body.empty() || item.body.size() > kDropBodyLimit) std::abort();
        if (!validate_title(item.title)) std::abort();
        if (counted_length(item.title) > kTitleLimit) std::abort();
    }
    return 0;
}
