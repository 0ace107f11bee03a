// Clear prompts works in two passes under the root lock: everything it will
// touch is tested first (a failure there changes nothing), then changed (a
// failure there stops at once, and the generation still moves so that the
// page sees what was done). Each folder is read once, by the test pass; the
// change pass trusts that read while the folder's status is unchanged. A
// folder whose every entry goes is swapped whole for an empty one, and its
// files are removed once the locks are released (see SetAside).
#include "agent_inbox/store/clearing.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/sidecar.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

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

// The same status: a file or folder that nothing has replaced, written,
// renamed into or out of since `then` was taken.
bool same_status(const struct stat& now, const struct stat& then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           now.st_nlink == then.st_nlink && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

// The next id that state.json keeps (1 when it is absent), with the status
// of the file it was read from; `io` when it does not read.
struct NextIdSeen {
    std::int64_t next_id = 1;
    std::optional<struct stat> st;
};
Result<NextIdSeen> read_next_id(const Dir& root, std::string_view agent) {
    ZELK_TRY(file, read_private_file(root, state_json_path(root, agent), kStateCap));
    if (!file) return NextIdSeen{};
    auto state = read_state_in(file->bytes);
    if (!state) return InboxError::io;
    return NextIdSeen{state->next_id, file->st};
}

// The same, taken from `seen` while the file is the one it was read from.
Result<std::int64_t> stored_next_id(const Dir& root, std::string_view agent, const NextIdSeen* seen) {
    if (seen && seen->st) {
        ZELK_TRY(now, lstat_path(root, state_json_path(root, agent)));
        if (now && same_status(*now, *seen->st)) return seen->next_id;
    }
    ZELK_TRY(read, read_next_id(root, agent));
    return read.next_id;
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether an entry of a held folder is a folder: from its listing, or from
// its status where the file system did not say.
Result<bool> is_folder_entry(int dirfd, std::string_view name, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_DIR;
    ZELK_TRY(st, lstat_at(dirfd, std::string(name)));
    return st && S_ISDIR(st->st_mode);
}
Result<bool> is_folder_at(int dirfd, const DirEntryName& entry) {
    return is_folder_entry(dirfd, entry.name, entry.type);
}

// Calls `visit(name, type)` (a Status) for every entry of a held folder but
// "." and "..", in the order the file system gives, reading the folder in
// large chunks with nothing allocated per entry. The first error stops.
template <class Visit>
Status scan_dir_at(int dirfd, Visit&& visit) {
    Fd dir(::openat(dirfd, ".", kListFlags));
    if (!dir) return error_from_errno(errno);
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::getdents64(dir.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_from_errno(errno);
        }
        if (n == 0) return {};
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + at);
            at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            ZELK_TRY(visit(name, d->d_type));
        }
    }
}

// What the test pass saw of a folder whose files Clear prompts removes: the
// folder's identity, size, link count and times when it was read (any
// entry added, removed or renamed since changes them), whether any entry
// goes, and whether every entry goes (then the folder may be swapped whole).
struct FolderSeen {
    struct stat st {};
    bool any_go = false;
    bool all_go = true;
};

// Reads a held folder once: `goes(dirfd, name, type)` answers whether an
// entry goes, or an error that stops the read.
template <class Goes>
Result<FolderSeen> see_folder(int dirfd, Goes&& goes) {
    FolderSeen seen;
    if (::fstat(dirfd, &seen.st) != 0) return InboxError::io;
    ZELK_TRY(scan_dir_at(dirfd, [&](std::string_view name, unsigned char type) -> Status {
        ZELK_TRY(go, goes(dirfd, name, type));
        (go ? seen.any_go : seen.all_go) = go;
        return {};
    }));
    return seen;
}

// An item file of history/ goes; a folder under such a name is refused.
Result<bool> history_entry_goes(int dirfd, std::string_view name, unsigned char type) {
    if (!is_history_file_name(name)) return false;
    ZELK_TRY(folder, is_folder_entry(dirfd, name, type));
    if (folder) return InboxError::permissions;
    return true;
}

// In a subfolder of results/ or zelk/runner/, whatever is not a folder goes.
Result<bool> file_entry_goes(int dirfd, std::string_view name, unsigned char type) {
    ZELK_TRY(folder, is_folder_entry(dirfd, name, type));
    return !folder;
}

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
    (void)scan_dir_at(dir.get(), [&](std::string_view entry, unsigned char type) -> Status {
        const std::string child(entry);
        auto folder = is_folder_entry(dir.get(), child, type);
        if (!folder) return {};
        if (!*folder) (void)::unlinkat(dir.get(), child.c_str(), 0);
        else if (depth < kRemoveDepth) remove_tree_at(dir.get(), child, depth + 1);
        return {};
    });
    (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A folder that may be swapped whole: ours, and of mode 0700 exactly, the
// mode of the fresh folder that takes its place.
bool swappable_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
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

// Removes the entries that go from the folder `name` of `parent`, held as
// `dirfd`: nothing when none goes; the whole folder swapped aside when
// every entry goes; else one by one. `seen` is the test pass's read when
// the folder has not changed since; otherwise the folder is read again.
template <class Goes>
Status clear_folder(const Dir& root, SetAside& aside, const std::string& kind, int parent, const std::string& name,
                    const std::string& aside_name, int dirfd, const FolderSeen* seen, Goes&& goes) {
    struct stat now {};
    if (::fstat(dirfd, &now) != 0) return InboxError::io;
    FolderSeen fresh;
    if (!seen || !same_status(now, seen->st)) {
        ZELK_TRY(again, see_folder(dirfd, goes));
        fresh = again;
        seen = &fresh;
    }
    if (!seen->any_go) return {};
    if (seen->all_go && swappable_folder(now) && swap_aside(root, aside, kind, parent, name, aside_name)) return {};
    ZELK_TRY(entries, list_dir_entries_at(dirfd));
    for (const DirEntryName& entry : entries) {
        ZELK_TRY(go, goes(dirfd, entry.name, entry.type));
        if (go) ZELK_TRY(remove_file_at(dirfd, entry.name));
    }
    return {};
}

// An inbox as the test pass found it: its history/ (none without one) and
// its next id.
struct InboxSeen {
    std::string agent;
    std::optional<FolderSeen> history;
    NextIdSeen next_id;
};

// check_inbox_clearable, keeping what it read.
Result<InboxSeen> test_inbox(const Dir& root, std::string_view agent) {
    InboxSeen seen{std::string(agent), std::nullopt, {}};
    ZELK_TRY(dir, open_private_path(root, history_dir_path(root, agent)));
    if (dir) {
        ZELK_TRY(history, see_folder(dir->get(), history_entry_goes));
        seen.history = history;
    }
    ZELK_TRY(next_id, read_next_id(root, agent));
    seen.next_id = next_id;
    ZELK_TRY(sidecars, check_private_path(root, sidecar_dir_path(root)));
    if (sidecars) {
        auto file = read_private_file(root, sidecar_path(root, agent), kSidecarCap);
        if (!file && file.error() != InboxError::too_large) return file.error();
    }
    return seen;
}

// Step 1 and 4: the inboxes to reset, tested under their locks.
Result<std::vector<InboxSeen>> test_inboxes(InboxStore& store, const Dir& root, const InboxConfig& config) {
    std::vector<InboxSeen> inboxes;
    ZELK_TRY(present, check_private_dir(root, root / "inboxes"));
    if (!present) return inboxes;
    for (const std::string& agent : config.inboxes) {
        ZELK_TRY(folder, check_private_dir(root, inbox_dir_path(root, agent)));
        if (!folder) continue;
        ZELK_TRY(dirs, inbox_dirs_present(root, agent));
        if (!dirs) return InboxError::unknown_id;
        ZELK_TRY(lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", *store.clock));
        ZELK_TRY(seen, test_inbox(root, agent));
        inboxes.push_back(std::move(seen));
    }
    return inboxes;
}

// Empties one inbox: its records first, then its history's item files.
// `seen` is what the test pass read of it, if anything.
Status reset_inbox(const Dir& root, std::string_view agent, const InboxConfig& config, SetAside& aside,
                   const InboxSeen* seen) {
    ZELK_TRY(next_id, stored_next_id(root, agent, seen ? &seen->next_id : nullptr));
    ZELK_TRY(write_private_atomic(root, state_json_path(root, agent), write_state_json({}, next_id, {})));
    ZELK_TRY(loaded, load_sidecar(root, agent, config.runners));
    if (!loaded.newer) {
        Sidecar emptied = std::move(loaded.sidecar);
        emptied.runs.clear();
        emptied.items.clear();
        ZELK_TRY(write_sidecar(root, agent, emptied));
    }
    // The records no longer name the item files: now they go.
    ZELK_TRY(inbox, open_private_path(root, inbox_dir_path(root, agent)));
    if (!inbox) return {};
    ZELK_TRY(history, open_private_path(root, history_dir_path(root, agent)));
    if (!history) return {};
    return clear_folder(root, aside, "history", inbox->get(), "history", std::string(agent), history->get(),
                        seen && seen->history ? &*seen->history : nullptr, history_entry_goes);
}

// A subfolder of results/ or zelk/runner/ as the test pass saw it.
using SubfoldersSeen = std::map<std::string, FolderSeen>;
struct FileFolder {
    fs::path path;
    SubfoldersSeen subfolders;
};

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

// Every subfolder of `folder`, read (the test pass, without `aside`) or
// emptied of its files. Each folder is held open once.
Status visit_subfolders(const Dir& root, FileFolder& folder, SetAside* aside) {
    ZELK_TRY(top, open_private_path(root, folder.path));
    if (!top) return {};
    ZELK_TRY(names, subfolder_names_at(top->get()));
    const std::string kind = folder.path.filename().string();
    for (const std::string& name : names) {
        Fd sub(::openat(top->get(), name.c_str(), kListFlags));
        if (!sub) return error_from_errno(errno);
        if (!aside) {
            ZELK_TRY(seen, see_folder(sub.get(), file_entry_goes));
            folder.subfolders[name] = seen;
            continue;
        }
        const auto it = folder.subfolders.find(name);
        ZELK_TRY(clear_folder(root, *aside, kind, top->get(), name, name, sub.get(),
                              it == folder.subfolders.end() ? nullptr : &it->second, file_entry_goes));
    }
    return {};
}

// Step 5: results/ and zelk/runner/ when present, each readable down to its
// subfolders' entries.
Result<std::vector<FileFolder>> test_file_folders(const Dir& root) {
    std::vector<FileFolder> folders;
    for (const fs::path& path : {root / "results", runner_root_path(root)}) {
        ZELK_TRY(present, check_private_path(root, path));
        if (!present) continue;
        FileFolder folder{path, {}};
        ZELK_TRY(visit_subfolders(root, folder, nullptr));
        folders.push_back(std::move(folder));
    }
    return folders;
}

Status change_pass(InboxStore& store, const Dir& root, const InboxConfig& config,
                   const std::vector<InboxSeen>& inboxes, std::vector<FileFolder>& folders, SetAside& aside) {
    for (const InboxSeen& seen : inboxes) {
        ZELK_TRY(present, inbox_dirs_present(root, seen.agent));
        if (!present) return InboxError::unknown_id;
        ZELK_TRY(lock, acquire_lock(root, inbox_dir_path(root, seen.agent) / ".lock", *store.clock));
        ZELK_TRY(reset_inbox(root, seen.agent, config, aside, &seen));
    }
    for (FileFolder& folder : folders) ZELK_TRY(visit_subfolders(root, folder, &aside));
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
    // Also after a partial failure: the page and the watcher must see what
    // was cleared.
    Status cleared = change_pass(store, root, held.config, agents, folders, aside);
    bump_generation_after_change(root);
    return cleared;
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
    ZELK_TRY(test_inbox(root, agent));
    return {};
}

Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config) {
    SetAside aside;
    return reset_inbox_files(root, agent, config, aside);
}

Status reset_inbox_files(const Dir& root, std::string_view agent, const InboxConfig& config, SetAside& aside) {
    return reset_inbox(root, agent, config, aside, nullptr);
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
