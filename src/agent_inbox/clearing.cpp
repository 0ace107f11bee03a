// Clear prompts works in two passes under the root lock: everything it will
// touch is tested first (a failure there changes nothing), then changed (a
// failure there stops at once, and the generation still moves so that the
// page sees what was done).
#include "agent_inbox/clearing.hpp"

#include "agent_inbox/atomic_write.hpp"
#include "agent_inbox/inbox_load.hpp"
#include "agent_inbox/op_support.hpp"
#include "agent_inbox/sidecar.hpp"

#include <sys/stat.h>

namespace zelk::inbox {

namespace {

// The inbox folder as both passes need it: inboxes/ and inboxes/<agent>/
// private folders. Absent (false) or an error.
Result<bool> inbox_dirs_present(const Dir& root, std::string_view agent) {
    if (!is_valid_agent_id(agent)) return InboxError::unknown_id;
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent)}) {
        ZELK_TRY(present, check_private_dir(root, dir));
        if (!present) return false;
    }
    return true;
}

template <class Work>
Status under_inbox_lock(InboxStore& store, const Dir& root, std::string_view agent, Work&& work) {
    ZELK_TRY(lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", *store.clock));
    return work();
}

// The next id that state.json keeps (1 when it is absent); `io` when it does
// not read.
Result<std::int64_t> stored_next_id(const Dir& root, std::string_view agent) {
    ZELK_TRY(file, read_private_file(root, state_json_path(root, agent), kStateCap));
    if (!file) return std::int64_t{1};
    auto state = read_state_in(file->bytes);
    if (!state) return InboxError::io;
    return state->next_id;
}

// Step 1 and 4: the inboxes to reset, tested under their locks.
Result<std::vector<std::string>> test_inboxes(InboxStore& store, const Dir& root, const InboxConfig& config) {
    std::vector<std::string> agents;
    ZELK_TRY(inboxes, check_private_dir(root, root / "inboxes"));
    if (!inboxes) return agents;
    for (const std::string& agent : config.inboxes) {
        ZELK_TRY(folder, check_private_dir(root, inbox_dir_path(root, agent)));
        if (!folder) continue;
        ZELK_TRY(present, inbox_dirs_present(root, agent));
        if (!present) return InboxError::unknown_id;
        ZELK_TRY(under_inbox_lock(store, root, agent, [&] { return check_inbox_clearable(root, agent); }));
        agents.push_back(agent);
    }
    return agents;
}

// results/ and zelk/runner/ when present, each listable down to its
// subfolders' entries.
Result<std::vector<fs::path>> test_file_folders(const Dir& root) {
    std::vector<fs::path> folders;
    for (const fs::path& folder : {root / "results", runner_root_path(root)}) {
        ZELK_TRY(present, check_private_path(root, folder));
        if (!present) continue;
        ZELK_TRY(subfolders, list_subfolders(root, folder));
        for (const fs::path& sub : subfolders) ZELK_TRY(list_dir_names(root, sub));
        folders.push_back(folder);
    }
    return folders;
}

// Every entry that is not a folder, in every subfolder.
Status remove_files_below(const Dir& root, const fs::path& folder) {
    ZELK_TRY(subfolders, list_subfolders(root, folder));
    for (const fs::path& sub : subfolders) {
        ZELK_TRY(names, list_dir_names(root, sub));
        for (const std::string& name : names) {
            ZELK_TRY(st, lstat_path(root, sub / name));
            if (!st || S_ISDIR(st->st_mode)) continue;
            ZELK_TRY(remove_file_checked(root, sub / name));
        }
    }
    return {};
}

Status change_pass(InboxStore& store, const Dir& root, const InboxConfig& config,
                   const std::vector<std::string>& agents, const std::vector<fs::path>& folders) {
    for (const std::string& agent : agents) {
        ZELK_TRY(present, inbox_dirs_present(root, agent));
        if (!present) return InboxError::unknown_id;
        ZELK_TRY(under_inbox_lock(store, root, agent, [&] { return reset_inbox_files(root, agent, config); }));
    }
    for (const fs::path& folder : folders) ZELK_TRY(remove_files_below(root, folder));
    return {};
}

}  // namespace

Status clear_prompts(InboxStore& store) {
    ZELK_TRY(held, hold_store_root(store));
    const Dir& root = held.root;
    ZELK_TRY(agents, test_inboxes(store, root, held.config));
    ZELK_TRY(folders, test_file_folders(root));
    if (auto changed = change_pass(store, root, held.config, agents, folders); !changed) {
        (void)bump_generation(root);
        return changed;
    }
    return bump_generation(root);
}

bool is_history_file_name(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || !parse_id_digits(name.substr(0, dot))) return false;
    const auto ext = name.substr(dot + 1);
    return ext == "json" || ext == "body";
}

Result<std::vector<fs::path>> list_subfolders(const Dir& root, const fs::path& folder) {
    ZELK_TRY(names, list_dir_names(root, folder));
    std::vector<fs::path> out;
    for (const std::string& name : names) {
        ZELK_TRY(st, lstat_path(root, folder / name));
        if (st && S_ISDIR(st->st_mode)) out.push_back(folder / name);
    }
    return out;
}

Status check_inbox_clearable(const Dir& root, std::string_view agent) {
    const fs::path history = history_dir_path(root, agent);
    ZELK_TRY(history_present, check_private_dir(root, history));
    if (history_present) {
        ZELK_TRY(names, list_dir_names(root, history));
        for (const std::string& name : names) {
            if (!is_history_file_name(name)) continue;
            ZELK_TRY(st, lstat_path(root, history / name));
            if (st && S_ISDIR(st->st_mode)) return InboxError::permissions;
        }
    }
    ZELK_TRY(stored_next_id(root, agent));
    ZELK_TRY(sidecars, check_private_path(root, sidecar_dir_path(root)));
    if (sidecars) {
        auto file = read_private_file(root, sidecar_path(root, agent), kSidecarCap);
        if (!file && file.error() != InboxError::too_large) return file.error();
    }
    return {};
}

Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config) {
    ZELK_TRY(next_id, stored_next_id(root, agent));
    ZELK_TRY(write_private_atomic(root, state_json_path(root, agent), write_state_json({}, next_id, {})));
    ZELK_TRY(loaded, load_sidecar(root, agent, config.runners));
    if (!loaded.newer) {
        Sidecar emptied = loaded.sidecar;
        emptied.runs.clear();
        emptied.items.clear();
        ZELK_TRY(write_sidecar(root, agent, emptied));
    }
    // The records no longer name the item files: now they go.
    const fs::path history = history_dir_path(root, agent);
    ZELK_TRY(history_present, check_private_dir(root, history));
    if (!history_present) return {};
    ZELK_TRY(names, list_dir_names(root, history));
    for (const std::string& name : names)
        if (is_history_file_name(name)) ZELK_TRY(remove_file_checked(root, history / name));
    return {};
}

nlohmann::json run_clear_prompts(InboxStore& store) {
    auto status = clear_prompts(store);
    if (!status) return command_response(store, status.error());
    return command_response(store, json::object());
}

nlohmann::json run_clear_clipboard(ClipboardAccess* clipboard) {
    if (!clipboard || clipboard->clipboard_clear()) return plain_response(InboxError::clipboard);
    return plain_response(json::object());
}

}  // namespace zelk::inbox
