// Clear prompts (every configured inbox emptied of its items, states,
// notes, results and runner files; pins, saved commands, settings and id
// counters kept) and Clear clipboard.
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// The files Clear prompts takes out of the store. While the locks are held,
// a folder whose every entry is to go (an inbox's history/, a subfolder of
// results/ or zelk/runner/) is swapped, in one atomic rename, for an empty
// private folder made inside a holding folder zelk/sweep/<name>/; remove()
// deletes the holding folder afterwards, outside the locks. The holding
// folder is flock'ed for as long as this object lives, so the snapshot's
// sweep (sweep_set_aside) removes only holding folders whose maker ended
// before removing them.
class SetAside {
public:
    SetAside() = default;
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside() { remove(); }

    // The folder of `kind` ("history", "results", "runner") inside the
    // holding folder, made on first use (under the root lock); an error
    // when zelk/sweep/ cannot be made or is not private.
    Result<int> kind_dir(const Dir& root, const std::string& kind);
    // Deletes what was set aside; what fails is left to the sweep.
    void remove();

private:
    Fd sweep_;    // zelk/sweep/
    Fd holding_;  // zelk/sweep/<name>/, locked
    std::string name_;
    std::vector<std::pair<std::string, Fd>> kinds_;
};

// agent_inbox_clear_prompts: a store answer with no keys of its own. The
// set-aside files are removed before it returns, or, given `aside`, left
// there for the caller to remove once it has answered.
nlohmann::json run_clear_prompts(InboxStore& store);
nlohmann::json run_clear_prompts(InboxStore& store, SetAside& aside);
// The same without the answer: everything done under the locks, then the
// set-aside files removed (by `aside` when given).
Status clear_prompts(InboxStore& store);
Status clear_prompts(InboxStore& store, SetAside& aside);
// Removes the holding folders under zelk/sweep/ that nobody holds (left by
// a process that ended between clearing and removing). Under the root lock.
// Answers whether any was removed.
bool sweep_set_aside(const Dir& root);
// agent_inbox_clear_clipboard: a plain answer; needs no store root.
nlohmann::json run_clear_clipboard(ClipboardAccess* clipboard);

// The test of one inbox before anything changes; under its inbox lock.
Status check_inbox_clearable(const Dir& root, std::string_view agent);
// Empties one inbox: state.json and the sidecar are rewritten first, then
// the item files they named are removed. Under its inbox lock.
Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config);
Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config, SetAside& aside);

// The entries of a folder that are folders (none when it is absent).
Result<std::vector<fs::path>> list_subfolders(const Dir& root, const fs::path& folder);
// An item file of history/: 1 to 10 digits without a leading zero, then
// ".json" or ".body".
bool is_history_file_name(std::string_view name);

}  // namespace zelk::inbox
