// Clear prompts works in two passes under the root lock: everything it will
// touch is tested first (a failure there changes nothing), then changed (a
// failure there stops at once, and the generation still moves so that the
// page sees what was done).
#include "agent_inbox/clearing.hpp"

#include "agent_inbox/atomic_write.hpp"
#include "agent_inbox/inbox_load.hpp"
#include "agent_inbox/op_support.hpp"
#include "agent_inbox/sidecar.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether an entry of a held folder is a folder: from its listing, or from
// its status where the file system did not say.
Result<bool> is_folder_at(int dirfd, const DirEntryName& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    ZELK_TRY(st, lstat_at(dirfd, entry.name));
    return st && S_ISDIR(st->st_mode);
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Holding folders are three levels deep (kind, folder, file); anything
// deeper was put there by someone else and is left where it is.
constexpr int kRemoveDepth = 8;

// Removes a folder of a held folder with everything in it, never following
// a link; an entry that is not a folder is unlinked. Failures are ignored.
void remove_tree_at(int parent, const std::string& name, int depth) {
    Fd dir(::openat(parent, name.c_str(), kListFlags));
    if (!dir) {
        if (errno == ENOTDIR || errno == ELOOP) (void)::unlinkat(parent, name.c_str(), 0);
        return;
    }
    if (auto entries = list_dir_entries_at(dir.get())) {
        for (const DirEntryName& entry : *entries) {
            auto folder = is_folder_at(dir.get(), entry);
            if (!folder) continue;
            if (!*folder) (void)::unlinkat(dir.get(), entry.name.c_str(), 0);
            else if (depth < kRemoveDepth) remove_tree_at(dir.get(), entry.name, depth + 1);
        }
    }
    (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A folder that may be swapped whole: ours, mode 0700 exactly (the fresh
// folder that takes its place has that mode), under an ordinary name.
bool swappable_folder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// Swaps the folder `name` of `parent` for a fresh empty private folder,
// atomically, the full one going into the holding folder's `kind` folder
// as `aside_name`. False, with nothing changed, when it cannot (no holding
// folder, a file system without the exchange): the caller then removes the
// files in place.
bool swap_aside(const Dir& root, SetAside& aside, const std::string& kind, int parent, const std::string& name,
                const std::string& aside_name) {
    auto kind_fd = aside.kind_dir(root, kind);
    if (!kind_fd) return false;
    if (::mkdirat(*kind_fd, aside_name.c_str(), 0700) != 0) return false;
    Fd fresh(::openat(*kind_fd, aside_name.c_str(), kListFlags));
    if (!fresh || !chmod_dir_fd(fresh.get(), 0700) ||
        ::renameat2(parent, name.c_str(), *kind_fd, aside_name.c_str(), RENAME_EXCHANGE) != 0) {
        (void)::unlinkat(*kind_fd, aside_name.c_str(), AT_REMOVEDIR);
        return false;
    }
    return true;
}

// The names of a held folder's entries that are folders.
Result<std::vector<std::string>> subfolder_names_at(int dirfd) {
    ZELK_TRY(entries, list_dir_entries_at(dirfd));
    std::vector<std::string> out;
    for (DirEntryName& entry : entries) {
        ZELK_TRY(folder, is_folder_at(dirfd, entry));
        if (folder) out.push_back(std::move(entry.name));
    }
    return out;
}

// Every entry that is not a folder, in every subfolder of `folder`: listed
// (the test pass, without `aside`) or removed. A subfolder that holds no
// folder is set aside whole when it can be. Each folder is held open once.
Status visit_files_below(const Dir& root, const fs::path& folder, SetAside* aside) {
    ZELK_TRY(top, open_private_path(root, folder));
    if (!top) return {};
    ZELK_TRY(subfolders, subfolder_names_at(top->get()));
    const std::string kind = folder.filename().string();
    for (const std::string& name : subfolders) {
        Fd sub(::openat(top->get(), name.c_str(), kListFlags));
        if (!sub) return error_from_errno(errno);
        ZELK_TRY(entries, list_dir_entries_at(sub.get()));
        if (!aside || entries.empty()) continue;
        std::vector<const DirEntryName*> files;
        for (const DirEntryName& entry : entries) {
            ZELK_TRY(is_folder, is_folder_at(sub.get(), entry));
            if (!is_folder) files.push_back(&entry);
        }
        if (files.empty()) continue;
        if (files.size() == entries.size() && swappable_folder(sub.get()) &&
            swap_aside(root, *aside, kind, top->get(), name, name))
            continue;
        for (const DirEntryName* entry : files) ZELK_TRY(remove_file_at(sub.get(), entry->name));
    }
    return {};
}

// results/ and zelk/runner/ when present, each listable down to its
// subfolders' entries.
Result<std::vector<fs::path>> test_file_folders(const Dir& root) {
    std::vector<fs::path> folders;
    for (const fs::path& folder : {root / "results", runner_root_path(root)}) {
        ZELK_TRY(present, check_private_path(root, folder));
        if (!present) continue;
        ZELK_TRY(visit_files_below(root, folder, nullptr));
        folders.push_back(folder);
    }
    return folders;
}

// The item files of an inbox's history, held open; none without history/.
// `only_items` when the folder holds nothing else.
struct HistoryFiles {
    Fd dir;
    std::vector<DirEntryName> entries;
    bool only_items = true;
};
Result<std::optional<HistoryFiles>> history_files(const Dir& root, std::string_view agent) {
    ZELK_TRY(dir, open_private_path(root, history_dir_path(root, agent)));
    if (!dir) return std::optional<HistoryFiles>();
    ZELK_TRY(entries, list_dir_entries_at(dir->get()));
    const auto all = entries.size();
    std::erase_if(entries, [](const DirEntryName& e) { return !is_history_file_name(e.name); });
    const bool only_items = entries.size() == all;
    return std::optional<HistoryFiles>(HistoryFiles{std::move(*dir), std::move(entries), only_items});
}

// history/ set aside whole when it holds only item files that are not
// folders; false when the files are to be removed one by one.
Result<bool> set_history_aside(const Dir& root, std::string_view agent, const HistoryFiles& history,
                               SetAside& aside) {
    if (!history.only_items || !swappable_folder(history.dir.get())) return false;
    for (const DirEntryName& entry : history.entries) {
        ZELK_TRY(folder, is_folder_at(history.dir.get(), entry));
        if (folder) return false;
    }
    ZELK_TRY(inbox, open_private_path(root, inbox_dir_path(root, agent)));
    if (!inbox) return false;
    return swap_aside(root, aside, "history", inbox->get(), "history", std::string(agent));
}

Status change_pass(InboxStore& store, const Dir& root, const InboxConfig& config,
                   const std::vector<std::string>& agents, const std::vector<fs::path>& folders, SetAside& aside) {
    for (const std::string& agent : agents) {
        ZELK_TRY(present, inbox_dirs_present(root, agent));
        if (!present) return InboxError::unknown_id;
        ZELK_TRY(under_inbox_lock(store, root, agent, [&] { return reset_inbox_files(root, agent, config, aside); }));
    }
    for (const fs::path& folder : folders) ZELK_TRY(visit_files_below(root, folder, &aside));
    return {};
}

}  // namespace

Result<int> SetAside::kind_dir(const Dir& root, const std::string& kind) {
    for (const auto& [name, fd] : kinds_)
        if (name == kind) return fd.get();
    if (!holding_) {
        const fs::path sweep_path = root / "zelk" / "sweep";
        for (const fs::path& dir : {root / "zelk", sweep_path}) ZELK_TRY(ensure_private_dir(root, dir));
        ZELK_TRY(sweep, open_private_path(root, sweep_path));
        if (!sweep) return InboxError::io;
        // A name left by an earlier process that the sweep has not removed
        // yet is passed over.
        std::string name;
        for (int n = 1;; ++n) {
            name = "clear." + std::to_string(::getpid()) + "." + std::to_string(n);
            if (::mkdirat(sweep->get(), name.c_str(), 0700) == 0) break;
            if (errno != EEXIST || n == 1000) return error_from_errno(errno);
        }
        Fd holding(::openat(sweep->get(), name.c_str(), kListFlags));
        if (!holding || ::flock(holding.get(), LOCK_EX | LOCK_NB) != 0) {
            (void)::unlinkat(sweep->get(), name.c_str(), AT_REMOVEDIR);
            return InboxError::io;
        }
        sweep_ = std::move(*sweep);
        holding_ = std::move(holding);
        name_ = std::move(name);
    }
    if (::mkdirat(holding_.get(), kind.c_str(), 0700) != 0) return error_from_errno(errno);
    Fd fd(::openat(holding_.get(), kind.c_str(), kListFlags));
    if (!fd) return error_from_errno(errno);
    kinds_.emplace_back(kind, std::move(fd));
    return kinds_.back().second.get();
}

void SetAside::remove() {
    if (!holding_) return;
    kinds_.clear();
    remove_tree_at(sweep_.get(), name_, 0);
    holding_.reset();
    sweep_.reset();
}

bool sweep_set_aside(const Dir& root) {
    auto sweep = open_private_path(root, root / "zelk" / "sweep");
    if (!sweep || !*sweep) return false;
    auto entries = list_dir_entries_at((*sweep)->get());
    if (!entries) return false;
    bool removed = false;
    for (const DirEntryName& entry : *entries) {
        // A holding folder still locked is being removed by its maker.
        Fd held(::openat((*sweep)->get(), entry.name.c_str(), kListFlags));
        if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
        remove_tree_at((*sweep)->get(), entry.name, 0);
        removed = true;
    }
    return removed;
}

Status clear_prompts(InboxStore& store) {
    SetAside aside;
    return clear_prompts(store, aside);
}

Status clear_prompts(InboxStore& store, SetAside& aside) {
    ZELK_TRY(held, hold_store_root(store));
    const Dir& root = held.root;
    ZELK_TRY(agents, test_inboxes(store, root, held.config));
    ZELK_TRY(folders, test_file_folders(root));
    if (auto changed = change_pass(store, root, held.config, agents, folders, aside); !changed) {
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
    ZELK_TRY(dir, open_private_path(root, folder));
    std::vector<fs::path> out;
    if (!dir) return out;
    ZELK_TRY(names, subfolder_names_at(dir->get()));
    for (const std::string& name : names) out.push_back(folder / name);
    return out;
}

Status check_inbox_clearable(const Dir& root, std::string_view agent) {
    ZELK_TRY(history, history_files(root, agent));
    if (history) {
        for (const DirEntryName& entry : history->entries) {
            ZELK_TRY(folder, is_folder_at(history->dir.get(), entry));
            if (folder) return InboxError::permissions;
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
    SetAside aside;
    return reset_inbox_files(root, agent, config, aside);
}

Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config, SetAside& aside) {
    ZELK_TRY(next_id, stored_next_id(root, agent));
    ZELK_TRY(write_private_atomic(root, state_json_path(root, agent), write_state_json({}, next_id, {})));
    ZELK_TRY(loaded, load_sidecar(root, agent, config.runners));
    if (!loaded.newer) {
        Sidecar emptied = std::move(loaded.sidecar);
        emptied.runs.clear();
        emptied.items.clear();
        ZELK_TRY(write_sidecar(root, agent, emptied));
    }
    // The records no longer name the item files: now they go.
    ZELK_TRY(history, history_files(root, agent));
    if (!history || history->entries.empty()) return {};
    ZELK_TRY(set_aside, set_history_aside(root, agent, *history, aside));
    if (set_aside) return {};
    for (const DirEntryName& entry : history->entries) ZELK_TRY(remove_file_at(history->dir.get(), entry.name));
    return {};
}

nlohmann::json run_clear_prompts(InboxStore& store) {
    SetAside aside;
    return run_clear_prompts(store, aside);
}

nlohmann::json run_clear_prompts(InboxStore& store, SetAside& aside) {
    auto status = clear_prompts(store, aside);
    if (!status) return command_response(store, status.error());
    return command_response(store, json::object());
}

nlohmann::json run_clear_clipboard(ClipboardAccess* clipboard) {
    if (!clipboard || clipboard->clipboard_clear()) return plain_response(InboxError::clipboard);
    return plain_response(json::object());
}

}  // namespace zelk::inbox
