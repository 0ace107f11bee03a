// The store's configuration: config.json, zelk/agents.json and the runner
// names, read into one record that an operation works from.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// One inbox's settings in zelk/agents.json.
struct AgentMeta {
    std::optional<std::string> name;
    bool parked = false;
    std::optional<nlohmann::json> avatar;
    nlohmann::json extra = nlohmann::json::object();  // unknown keys, kept
};

// zelk/agents.json.
struct AgentsFile {
    std::uint32_t version = 1;
    std::map<std::string, AgentMeta> agents;
    nlohmann::json extra = nlohmann::json::object();  // unknown keys, kept
};

// The reading of an agents file's text; unreadable when it breaks the rules.
Expected<AgentsFile, ReadError> parse_agents_file(std::string_view text);

// One configured inbox as the store shows it.
struct AgentRecord {
    std::string folder;
    std::string name;
    std::optional<nlohmann::json> avatar;
    bool parked = false;
    std::optional<std::string> hotkey;
    std::optional<std::string> digit;
};

struct InboxConfig {
    std::vector<std::string> inboxes;  // configuration order
    std::map<std::string, std::string> inbox_hotkeys;
    std::map<std::string, std::map<std::string, std::string>> pin_hotkeys;
    std::vector<std::string> runners;
    std::vector<AgentRecord> agents;  // rail order
    AgentsFile agents_file;
    bool agents_file_unreadable = false;
    // Set when zelk/ or zelk/agents.json is there but could not be read (a
    // folder or file that breaks the privacy rules, a system failure). The
    // registry is then unknown rather than empty: whoever saves the agents
    // file must refuse with this error instead of writing over it.
    std::optional<InboxError> agents_file_error;
};

inline constexpr char kDefaultRunner1[] = "Claude Code";
inline constexpr char kDefaultRunner2[] = "Cursor";

// Called with the root lock held. Errors: `no_store`, `bad_config`,
// `permissions`, `io`.
Result<InboxConfig> load_config(const Dir& root);

// config.json as a JSON object (at most 4 MiB): absent `no_store`; too large
// or not an object `bad_config`; other read failures their own code.
Result<nlohmann::json> read_config_value(const Dir& root);

// The text of zelk/runners.json for a list (pretty layout, no newline).
std::string render_runners_cache(const std::vector<std::string>& runners);

// The digit of a hot key's display text: its last "+"-separated piece when
// that is one ASCII digit.
std::optional<std::string> hotkey_digit(std::string_view display);

fs::path agents_file_path(const fs::path& root);

// Success, or the error that makes saving the agents file unsafe.
Status check_agents_file_writable(const InboxConfig& config);

}  // namespace zelk::inbox
