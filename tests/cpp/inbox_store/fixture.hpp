// Fixture stores for the store's tests: a private temporary root, item,
// state and sidecar files, file times set with utimensat, and a picture of
// every file in the tree to show what a step wrote.
#pragma once

#include "../common/files.hpp"
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/model.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "platform/fake/fake_clock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk::inbox::testing {

// Nanoseconds in a second. File times in these tests are in nanoseconds, but load times such as
// kT0Ms are in milliseconds, so the two must not be mixed.
inline constexpr std::int64_t kSec = 1'000'000'000LL;
// 2025-01-31T09:05:07Z in milliseconds.
inline constexpr std::int64_t kT0Ms = 1'738'314'307'000LL;

inline bool present(const fs::path& p) { return exists_nofollow(p); }

// Folders below the temporary folder are made with mode 0700.
inline void make_dirs(const fs::path& p) {
    // The modes this gives new folders depend on the process umask, so the loop below sets them
    // explicitly.
    fs::create_directories(p);
    // Climbs from the deepest folder as long as the path still contains the temporary folder's
    // name, so folders above it keep their modes.
    for (fs::path q = p; q.string().find("zelk-test-") != std::string::npos; q = q.parent_path()) {
        ::chmod(q.c_str(), 0700);
        // The root folder is its own parent; without this the climb could go on without end.
        if (q == q.parent_path()) break;
    }
}

inline void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    make_dirs(p.parent_path());
    {
        // The inner block closes the stream, so the bytes are on file before the mode changes. The
        // later chmod sets the exact mode whatever the umask, even for a file that already
        // existed.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), mode);
}

inline void set_mtime_ns(const fs::path& p, std::int64_t ns) {
    struct timespec times[2];
    // Splits the time into whole seconds and the rest: 1,500,000,000 becomes 1 s and 500,000,000
    // ns. The value must not be negative, since the remainder would be too and utimensat refuses
    // that.
    times[0].tv_sec = ns / kSec;
    times[0].tv_nsec = ns % kSec;
    times[1] = times[0];
    // Sets the time of a link itself and not of its target. A failed assertion leaves this helper,
    // but the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline std::int64_t system_now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// An answer object's keys in the order they come out.
inline std::vector<std::string> keys_of(const nlohmann::json& o) {
    std::vector<std::string> out;
    // nlohmann::json keeps object keys sorted, so for this type the order is alphabetical and not
    // that of insertion.
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// Every entry of a tree with what shows a write: content, inode, mtime.
struct FileMark {
    std::string content;
    // Replacing a file by renaming a new one over it changes the inode even if the bytes are
    // equal, so a needless rewrite is visible.
    ino_t inode = 0;
    std::int64_t mtime = 0;
    bool operator==(const FileMark&) const = default;
};
inline std::map<std::string, FileMark> tree_marks(const fs::path& root) {
    std::map<std::string, FileMark> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // lstat describes a link itself, so a link is marked as a link and its target's content is
        // not read.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        FileMark m;
        m.inode = st.st_ino;
        m.mtime = st.st_mtim.tv_sec * kSec + st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) m.content = read_file(it->path());
        // Creating or removing an entry changes the folder's own time, which would report the same
        // change twice.
        if (S_ISDIR(st.st_mode)) m.mtime = 0;  // folders: only their presence
        out[fs::relative(it->path(), root).string()] = m;
    }
    return out;
}

// A store under a temporary folder, initialised with its tree.
class FixtureStore {
public:
    FixtureStore() : root_(dir_.path() / "store") {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(init_store(root_));
        store_.root = root_;
    }

    const fs::path& root() const { return root_; }
    InboxStore& store() { return store_; }

    // config.json with these inboxes and optional extra keys.
    void configure(const std::vector<std::string>& inboxes, nlohmann::json extra = nlohmann::json::object()) {
        // Starts from extra alone, so a second call replaces the whole configuration and drops
        // keys that the first one set. The runner tests use this to remove the runners key.
        nlohmann::json cfg = extra;
        cfg["inboxes"] = inboxes;
        // Fills in empty hot keys just when the caller gave none, so a test's own hotkeys object
        // is left as it is.
        if (!cfg.contains("hotkeys")) cfg["hotkeys"] = {{"inboxes", nlohmann::json::object()}, {"pins", nlohmann::json::object()}};
        ASSERT_TRUE(write_config_file(root_, cfg));
    }

    void make_inbox(const std::string& agent) {
        make_dirs(root_ / "inboxes" / agent / "history");
    }

    // An item's meta and body in history/, its file time set.
    ItemMeta add_item(const std::string& agent, std::uint64_t id, const std::string& title, const std::string& body,
                      std::int64_t mtime_ns, const std::string& timestamp = "2025-01-31T09:05:07Z",
                      const std::string& folder = "history") {
        make_dirs(root_ / "inboxes" / agent / folder);
        ItemMeta m;
        m.agent = agent;
        m.byte_length = body.size();
        m.id = id;
        // Follows from the folder, so an item added to pins is marked as pinned without a further
        // argument.
        m.pinned = folder == "pins";
        // Length and hash come from the body itself, so the meta matches the file written beside
        // it. A test that needs a mismatch has to change a file afterwards.
        m.sha256 = sha256_hex(body);
        m.timestamp = timestamp;
        m.title = title;
        const fs::path dir = root_ / "inboxes" / agent / folder;
        write_file(dir / (std::to_string(id) + ".body"), body);
        write_file(dir / (std::to_string(id) + ".json"), write_item_meta(m));
        // Must come after the write, which would set the time to now. The .json file gets the
        // given time; the body keeps its own.
        set_mtime_ns(dir / (std::to_string(id) + ".json"), mtime_ns);
        return m;
    }

    void set_state(const std::string& agent, const std::vector<std::uint64_t>& history, std::int64_t next,
                   const std::vector<std::uint64_t>& queue) {
        // Does not check that the listed ids have files, so a test can describe a state that
        // disagrees with the folder.
        make_dirs(root_ / "inboxes" / agent);
        write_file(root_ / "inboxes" / agent / "state.json", write_state_json(history, next, queue));
    }

    void set_sidecar(const std::string& agent, const Sidecar& s) { ASSERT_TRUE(write_sidecar(root_, agent, s)); }

    // A saved command in the library.
    ItemMeta add_command(std::uint64_t id, const std::string& title, const std::string& body,
                         const std::string& timestamp = "2025-01-31T09:05:07Z") {
        make_dirs(root_ / "commands");
        ItemMeta m;
        // Commands share the meta format of inbox items, with this fixed word in place of an agent
        // id. Unlike add_item, no file time is set.
        m.agent = "command";
        m.byte_length = body.size();
        m.id = id;
        m.sha256 = sha256_hex(body);
        m.timestamp = timestamp;
        m.title = title;
        write_file(root_ / "commands" / (std::to_string(id) + ".body"), body);
        write_file(root_ / "commands" / (std::to_string(id) + ".json"), write_item_meta(m));
        return m;
    }

    void set_commands(const std::vector<std::uint64_t>& ids, std::int64_t next) {
        make_dirs(root_ / "commands");
        write_file(root_ / "commands" / "state.json", write_commands_state(CommandsState{ids, next}));
    }

    Sidecar read_sidecar(const std::string& agent) {
        // Parses the file from disk, so a test sees what was really written. Text that is not JSON
        // throws and fails the test.
        auto v = nlohmann::json::parse(read_file(sidecar_path(root_, agent)));
        auto s = read_sidecar_value(v);
        EXPECT_TRUE(s.ok());
        // After a recorded failure the caller gets an empty sidecar, so its later checks can run
        // without reading a missing value.
        return s.ok() ? *s : Sidecar{};
    }

    // The clock is an argument, so ages and limits come out the same on each run; the default is
    // the moment of the items' default timestamp.
    LoadedInbox load(const std::string& agent, std::int64_t now_ms = kT0Ms,
                     std::vector<std::string> runners = {"Claude Code", "Cursor"}) {
        auto l = load_inbox(root_, agent, runners, now_ms);
        EXPECT_TRUE(l.ok()) << (l.ok() ? "" : std::string(error_code_str(l.error())));
        return l.ok() ? std::move(*l) : LoadedInbox{};
    }

    std::string generation() { return read_file(root_ / "generation"); }

private:
    // Must stay declared before root_: members are initialised in this order, and root_ is built
    // from the path of dir_.
    TempDir dir_{fast_base()};
    fs::path root_;
    InboxStore store_;
};

}  // namespace zelk::inbox::testing
