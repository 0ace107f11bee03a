// Clear prompts (every configured inbox emptied of its items, states,
// notes, results and runner files; pins, saved commands, settings and id
// counters kept) and Clear clipboard.
#pragma once

#include "agent_inbox/config.hpp"
#include "agent_inbox/store_root.hpp"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// agent_inbox_clear_prompts: a store answer with no keys of its own.
nlohmann::json run_clear_prompts(InboxStore& store);
// The same without the answer.
Status clear_prompts(InboxStore& store);
// agent_inbox_clear_clipboard: a plain answer; needs no store root.
nlohmann::json run_clear_clipboard(ClipboardAccess* clipboard);

// The test of one inbox before anything changes; under its inbox lock.
Status check_inbox_clearable(const Dir& root, std::string_view agent);
// Empties one inbox: state.json and the sidecar are rewritten first, then
// the item files they named are removed. Under its inbox lock.
Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config);

// The entries of a folder that are folders (none when it is absent).
Result<std::vector<fs::path>> list_subfolders(const Dir& root, const fs::path& folder);
// An item file of history/: 1 to 10 digits without a leading zero, then
// ".json" or ".body".
bool is_history_file_name(std::string_view name);

}  // namespace zelk::inbox
