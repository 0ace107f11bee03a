// Fuzz target: the drop reader. Any bytes must give a validated drop or a
// refusal with a known code, never a crash, a hang or unbounded recursion;
// an accepted drop holds only items that pass the item checks again, each
// step with its whole title; a refusal's sentence quotes nothing that the
// scanner flags. The drop reader takes exactly the texts that the strict
// JSON reader takes with a drop's shape, and reads the same fields from them.
#include "agent_inbox/drop/drop_format.hpp"
#include "agent_inbox/secret/scanner.hpp"
#include "agent_inbox/store/intake_iface.hpp"

#include "drop_reader_reference.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::inbox;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!reference::readers_agree(text)) std::abort();
    auto drop = read_drop(text);
    if (!drop) {
        const DropError& error = drop.error();
        if (error.code.empty() || error.message.empty()) std::abort();
        // An error file's text is bounded whatever the drop holds, and
        // quotes nothing the scanner flags.
        if (render_drop_error(0, error).size() > 4096) std::abort();
        if (secret_kind(error.message)) std::abort();
        // The scan of a refused drop's whole text (also with its escapes
        // read) takes any bytes.
        volatile bool held = drop_secret_kind(text).has_value();
        (void)held;
        return 0;
    }
    if (drop->items.empty()) std::abort();
    for (const ValidItem& item : drop->items) {
        if (item.body.empty() || item.body.size() > kDropBodyLimit) std::abort();
        if (!validate_title(item.title)) std::abort();
        if (counted_length(item.title) > kTitleLimit) std::abort();
        // A step keeps its whole title after the run's.
        if (drop->run_title && item.title.rfind(*drop->run_title + ": ", 0) != 0) std::abort();
        if (secret_kind(item.title) || secret_kind(item.body)) std::abort();
    }
    return 0;
}
