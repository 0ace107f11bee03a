// What the store uses of the drop intake and the agents' files: the drop
// folders, the AGENTS.md block, the writer of config.json and the count of a
// title's characters. The intake's own code (drop_*.cpp, agents_md.cpp)
// implements these.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

struct InboxConfig;

inline constexpr std::string_view kAgentsBegin = "<!-- ZELK:BEGIN -->";
inline constexpr std::string_view kAgentsEnd = "<!-- ZELK:END -->";
inline constexpr std::size_t kMaxDropFilesPerBuild = 40;

// Files the named drop files of one agent into its inbox. Called with the
// root lock and the inbox's lock held; `root` is the root held open (every
// file below it is reached through it). Answers whether a stored file
// changed.
Result<bool> intake_drop_files(const Dir& root, std::string_view agent, const InboxConfig& config,
                               const std::vector<std::string>& names);

// `fix_private_dir` (root, path): present (its group and other bits removed
// through its descriptor), absent, or an error; in private_fs.hpp.

// zelk/, zelk/drop and zelk/drop/<agent> as private folders.
Status ensure_drop_dirs(const Dir& root, std::string_view agent);

// One row of the agents table of AGENTS.md.
struct AgentRow {
    std::string agent;
    std::string name;
    std::optional<std::string> digit;
    bool parked = false;
};

// The block from its begin marker to its end marker; the same rows always
// give the same text.
std::string render_agents_block(const fs::path& root, const std::vector<AgentRow>& rows);

// The text of AGENTS.md with the block put in: the first block (the first
// end marker after a begin marker, with the nearest begin marker before it)
// replaced, else the block appended after one empty line; blank text
// becomes the block alone.
std::string merge_agents_block(std::string_view old, std::string_view block);

// Puts the block into AGENTS.md (replacing the old block, or appended after
// a blank line), writing only when the text changes.
Status update_agents_md(const Dir& root, std::string_view block);

// {"display": "Ctrl+Shift+V", "keyCode": 9, "modifiers": 4608}
nlohmann::json default_panel_hotkey();

// config.json in the spaced layout, keys sorted.
Status write_config_file(const Dir& root, const nlohmann::json& value);

// User-perceived characters of UTF-8 text (one linear pass): the length of a
// title, drops' and saved items' alike (drop_format.cpp).
std::size_t counted_length(std::string_view text);

}  // namespace zelk::inbox
