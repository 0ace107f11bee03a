// Writing an inbox's agent record, zelk/sidecar/<agent>.json.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/model.hpp"

#include <string>

namespace zelk::inbox {

// A sidecar larger than this is never written (the loader reads up to it).
inline constexpr std::uint64_t kSidecarMaxBytes = kSidecarCap;

// The record's text in the standard pretty layout, keys in declared order,
// no newline at the end: `io` when it cannot be rendered, `too_large` over
// 16 MiB.
Result<std::string> render_sidecar(const Sidecar& sidecar);

// Renders the record and replaces the file crash-safely, making zelk/ and
// zelk/sidecar/ private folders first. The caller holds the root lock and
// the inbox's lock.
Status write_sidecar(const Dir& root, std::string_view agent, const Sidecar& sidecar);
// The same with the text already rendered.
Status write_sidecar_text(const Dir& root, std::string_view agent, std::string_view text);

}  // namespace zelk::inbox
