/*
 * Settles where the store root lies, sets it up with its first files, and opens and locks it for
 * later work. resolve_store_root picks a path from the environment, the record kept in the data
 * folder, or a default under the home folder, and its initialise flag is set only when both a data
 * folder and a home are known. init_store then fills in whatever is absent while holding the root
 * lock, and record_store_root writes the record that a later resolution reads back.
 * lock_store_root is the entry for work on a root that is already there.
 */
#include "agent_inbox/store/store_root.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/lock.hpp"
#include "base/json_write.hpp"
#include "platform/platform.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

namespace zelk::inbox {

// Opening comes first because the lock is taken through the opened root. A failure of either step
// is returned to the caller with nothing held.
Result<LockedRoot> lock_store_root(InboxStore& store) {
    // The root is opened once here and checked through its descriptor.
    ZELK_TRY(root, open_store_root(store.root));
    ZELK_TRY(lock, acquire_root_lock(root, *store.clock));
    // The lock is moved into the result, so the caller then owns it together with the root it
    // belongs to.
    return LockedRoot{root, std::move(lock)};
}

namespace {

// Both methods turn the platform's answer around: false means the platform call succeeded, true
// means it did not.
class AppClipboard final : public ClipboardAccess {
public:
    explicit AppClipboard(platform::Application& app) : app_(app) {}
    bool clipboard_write_text(const std::string& text) override { return !app_.clipboard().write_text(text); }
    bool clipboard_clear() override {
        // When the platform cannot clear the clipboard, writing empty text is the second attempt,
        // and its outcome becomes the answer.
        if (app_.clipboard().clear()) return false;
        return !app_.clipboard().write_text("");
    }

private:
    platform::Application& app_;
};

// Creates a folder and its missing ancestors with mode 0700. These lie
// above the store root, so an existing one may be a link to a folder (a
// home folder that is itself a link).
bool make_dirs_0700(const fs::path& dir) {
    // An empty path ends the recursion for a relative path, whose topmost parent is empty.
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Only a missing folder is created. Other failures, such as a denied search of a parent, stop
    // here.
    if (errno != ENOENT) return false;
    const fs::path parent = dir.parent_path();
    if (parent != dir && !make_dirs_0700(parent)) return false;
    // EEXIST is accepted because another process may create the same folder between the stat and
    // this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return true;
}

}  // namespace

std::shared_ptr<ClipboardAccess> make_app_clipboard(platform::Application& app) {
    return std::make_shared<AppClipboard>(app);
}

// The names match the spellings that parse_root_record accepts for "kind".
std::string_view root_kind_str(RootKind kind) {
    switch (kind) {
        case RootKind::env: return "env";
        case RootKind::recorded: return "recorded";
        case RootKind::zelk: return "zelk";
    }
    return "zelk";
}

// Takes an object, or an array holding version, root and kind in that order, so [1, "/data/x",
// "env"] reads like the object form. A repeated key is refused. Only types and ranges are checked
// here; resolve_store_root is what insists on version 1 and an absolute root.
Expected<RootRecord, ReadError> parse_root_record(std::string_view text) {
    JsonParseOptions options;
    options.duplicates = DuplicateKeys::refuse;
    ZELK_TRY(parsed, parse_json(text, options));
    const json& v = parsed;
    const json *version = nullptr, *root = nullptr, *kind = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("version"); it != v.end()) version = &*it;
        if (auto it = v.find("root"); it != v.end()) root = &*it;
        if (auto it = v.find("kind"); it != v.end()) kind = &*it;
    } else if (v.is_array() && v.size() == 3) {
        version = &v[0];
        root = &v[1];
        kind = &v[2];
    } else {
        return ReadError{"Record: not an object or a three-element array"};
    }
    if (!version || !root || !kind) return ReadError{"Record: missing field"};
    RootRecord r;
    const auto number = json_unsigned(*version);
    // The limit keeps the cast below from wrapping: 4294967296 would otherwise become 0.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return ReadError{"Record: bad version"};
    r.version = static_cast<std::uint32_t>(*number);
    if (!root->is_string() || !kind->is_string()) return ReadError{"Record: bad field type"};
    r.root = root->get<std::string>();
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "env") r.kind = RootKind::env;
    else if (k == "recorded") r.kind = RootKind::recorded;
    else if (k == "zelk") r.kind = RootKind::zelk;
    else return ReadError{"Record: unknown kind"};
    return r;
}

// The kind is written as "zelk" for every root, so a root resolved from this record reports
// RootKind::zelk.
std::string render_root_record(const fs::path& root) {
    ordered_json o = ordered_json::object();
    o["version"] = 1;
    // Bytes that are not UTF-8 become the replacement character.
    o["root"] = replace_bad_utf8(root.string());
    o["kind"] = "zelk";
    return render_pretty_json(o).value_or("{}") + "\n";
}

// Asks the user database for the effective user's home and does not look at HOME. None is returned
// when there is no entry, or when the folder is empty or not valid UTF-8.
std::optional<std::string> home_dir() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(4096);
    while (true) {
        struct passwd pw {};
        struct passwd* result = nullptr;
        int rc = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE) {
            // The buffer doubles from 4096 on each ERANGE. The last size tried is 1048576, the
            // first above this bound, so the loop ends.
            if (buffer.size() > 1'048'575) return std::nullopt;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr || pw.pw_dir == nullptr) return std::nullopt;
        // Copied out because pw_dir points into the local buffer.
        std::string home(pw.pw_dir);
        if (home.empty() || !is_valid_utf8(home)) return std::nullopt;
        return home;
    }
}

std::string default_store_root(const std::string& home) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored in favour of .local/share under the home
    // folder.
    fs::path base = xdg && xdg[0] == '/' ? fs::path(xdg) : fs::path(home) / ".local" / "share";
    return (base / kDefaultRootRel).string();
}

// Drops empty and "." parts but keeps "..", without looking at the disk: "/a//./b/" becomes
// "/a/b".
fs::path path_from_text(const std::string& text) {
    fs::path out;
    bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        std::string part = text.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        i = j + 1;
    }
    std::string joined = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) joined += '/';
        joined += parts[k];
    }
    // Text such as "." or "" leaves no parts, so it is kept as given; "/" does not get here, since
    // joined already holds the slash.
    if (joined.empty()) return fs::path(text);
    return fs::path(joined);
}

// The environment wins over the record, and the record over the default. If neither the
// environment nor a home gives a path, the root stays as RootResolution initialises it.
RootResolution resolve_store_root(const std::optional<fs::path>& data_dir,
                                  const std::function<std::optional<std::string>()>& home) {
    RootResolution out;
    std::optional<std::string> env;
    // A variable set to empty text counts as unset.
    if (const char* v = std::getenv(kRootEnvVar); v && *v) env = std::string(v);

    std::optional<std::string> home_text = data_dir ? home() : std::nullopt;
    if (data_dir && home_text) {
        // Path A.
        std::optional<RootRecord> record;
        // A record that cannot be read or parsed is passed over like an absent one, and the choice
        // falls to the default.
        if (auto file = read_private_file(*data_dir / kRootRecordName, kRootRecordCap); file && file->has_value()) {
            auto parsed = parse_root_record((*file)->bytes);
            if (parsed && parsed->version == 1 && !parsed->root.empty() && parsed->root.front() == '/')
                record = std::move(*parsed);
        }
        const std::string default_root = default_store_root(*home_text);
        if (env) {
            out.root = path_from_text(*env);
            out.kind = RootKind::env;
        } else if (record) {
            out.root = path_from_text(record->root);
            out.kind = record->kind;
        } else {
            out.root = path_from_text(default_root);
            out.kind = RootKind::zelk;
        }
        out.initialise = true;
        return out;
    }
    // Path B: no record, no initialisation.
    if (env) {
        out.root = path_from_text(*env);
        out.kind = RootKind::env;
    } else if (auto h = home()) {
        out.root = path_from_text(default_store_root(*h));
        out.kind = RootKind::zelk;
    }
    return out;
}

// May be run again on an existing store: each file is written only when its name is absent. The
// first failing step ends the set-up, and what earlier steps wrote stays.
Status init_store(const fs::path& root_path, platform::Clock& clock) {
    // 1-2: the root folder. Its ancestors are followed (a home folder may be
    // a link); the root itself never is.
    ZELK_TRY(present, check_private_dir(root_path));
    if (!present) {
        const fs::path parent = root_path.parent_path();
        if (!parent.empty() && parent != root_path) {
            auto st = lstat_path(parent);
            if (!st) return st.error();
            // A parent that is a link counts as present here, since lstat does not follow it, and
            // is left alone.
            if (!st->has_value() && !make_dirs_0700(parent)) return InboxError::io;
        }
        ZELK_TRY(ensure_private_dir(root_path));
    }
    // From here on every step works below the root held open once.
    ZELK_TRY(opened, open_root_dir(root_path));
    if (!opened) return InboxError::no_store;
    const Dir& root = *opened;

    // 3: the root lock, released on every path below.
    ZELK_TRY(lock, acquire_root_lock(root, clock));

    // 4: the initial configuration, only where there is none at all. Any
    // other failure of the examination is answered rather than taken for
    // absence, so an existing configuration is never written over; one that
    // is not a regular file (a link, a folder, a FIFO) would leave every
    // later operation refused, so set-up is told now.
    auto config = lstat_path(root, root / "config.json");
    if (!config) return config.error();
    // Remembered before the file is written, because step 7 still needs to know whether this store
    // is new.
    const bool config_absent = !config->has_value();
    if (!config_absent && !S_ISREG((*config)->st_mode)) return InboxError::permissions;
    if (config_absent) {
        json cfg = json::object();
        cfg["hotkeys"] = json::object();
        cfg["hotkeys"]["inboxes"] = json::object();
        cfg["hotkeys"]["panel"] = default_panel_hotkey();
        cfg["hotkeys"]["pins"] = json::object();
        cfg["inboxes"] = json::array();
        ZELK_TRY(write_config_file(root, cfg));
    }

    // 5: the generation counter.
    auto generation = lstat_path(root, root / "generation");
    if (!generation) return generation.error();
    // The counter starts at 1, and an existing one is kept so that it does not go back.
    if (!generation->has_value())
        ZELK_TRY(write_private_atomic(root, root / "generation", "1\n"));

    // 6: the folders.
    for (const char* dir : {"inboxes", "zelk", "zelk/drop"})
        ZELK_TRY(ensure_private_dir(root, root / dir));

    // 7: the tree's note of its creator, for a new store only.
    if (config_absent) {
        auto note = lstat_path(root, root / "zelk" / "root.json");
        if (!note) return note.error();
        if (!note->has_value()) {
            json o = json::object();
            o["createdBy"] = "Zelkwork";
            o["version"] = 1;
            ZELK_TRY(write_private_atomic(root, root / "zelk" / "root.json",
                                          render_pretty_json(o).value_or("{}") + "\n"));
        }
    }

    // 8: AGENTS.md.
    auto agents = lstat_path(root, root / "AGENTS.md");
    if (!agents) return agents.error();
    // An empty list is passed, so the first block is rendered without entries.
    if (!agents->has_value())
        ZELK_TRY(update_agents_md(root, render_agents_block(root, {})));

    // 9.
    lock.release();
    return {};
}

// Failures are dropped: without the record, the next resolution uses the environment or the
// default.
void record_store_root(const fs::path& data_dir, const fs::path& root) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return;
    (void)write_private_atomic(data_dir / kRootRecordName, render_root_record(root));
}

}  // namespace zelk::inbox
