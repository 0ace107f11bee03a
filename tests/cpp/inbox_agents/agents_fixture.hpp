// What the agent tests share: a fixture store with configured agents, the
// files an operation writes read back, and answers turned into codes.
#pragma once

#include "../files/png_fixture.hpp"
#include "../inbox_store/fixture.hpp"
#include "agent_inbox/agents/agents.hpp"
#include "agent_inbox/agents/inbox_lifecycle.hpp"

#include <optional>
#include <string>

namespace zelk::inbox::testing {

using nlohmann::json;

// The error of an operation's answer, or none for success.
inline std::optional<InboxError> error_of(const Result<json>& r) {
    if (r) return std::nullopt;
    return r.error();
}

// A text JSON value; none reads as a missing argument.
inline std::optional<json> arg(const char* text) { return text ? std::optional<json>(json(text)) : std::nullopt; }

// The two files the agent operations rewrite.
struct AgentFiles {
    std::string config;
    std::string agents;  // empty when absent
    bool operator==(const AgentFiles&) const = default;
};

inline AgentFiles agent_files(const fs::path& root) {
    AgentFiles f;
    f.config = read_file(root / "config.json");
    if (present(root / "zelk/agents.json")) f.agents = read_file(root / "zelk/agents.json");
    return f;
}

// The golden text of a file next to these tests.
inline std::string golden(const std::string& name) {
    return read_file(fs::path(ZELK_SOURCE_DIR) / "tests/cpp/inbox_agents/golden" / name);
}

}  // namespace zelk::inbox::testing
