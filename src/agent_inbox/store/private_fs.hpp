// Private files and folders of the Agent Inbox store.
//
// Agents and runners are processes of the same user and write into the
// store tree, so nothing found there is trusted: folders must be private
// (owned by us, no group or other bits), files must be private regular
// files, links are never followed, every read has a cap.
//
// Every operation below a store root starts from the root held open as a
// `Dir` (its own ancestors are followed, the root itself is not) and walks
// down one component at a time without following links; the last step is
// a descriptor-relative call (`openat`, `unlinkat`, `mkdirat`, ...) on the
// folder reached. A store folder that another process swaps for a link
// while an operation runs therefore makes the operation fail; it never
// makes it act on the link's target. Modes are only ever changed through
// descriptors, after the descriptor itself was checked.
//
// Three forms of each primitive exist:
//  - the held-root form (a `Dir` and a path under it: absolute below the
//    root's own path, or relative to it), for everything in a store;
//  - the descriptor form (`*_at`), inside a folder already open;
//  - the plain path form, for files outside any store (the application's
//    data folder), which never follows the last component nor the folder
//    that directly holds it.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "base/text.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::inbox {

namespace fs = std::filesystem;

// An owned file descriptor; closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A folder held open: a store root, or a folder reached below one. Keeps
// the path it was opened under for texts (the snapshot's root, AGENTS.md),
// never to reach files again. Copies share the one descriptor.
class Dir {
public:
    Dir() = default;
    // Opens the folder as named: its ancestors are followed, the folder
    // itself must not be a link. A failure is kept and answered by the first
    // call that uses the folder (a missing folder reads as an empty one).
    Dir(const fs::path& path);  // NOLINT: a path stands for its folder
    Dir(fs::path path, Fd fd);

    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }  // NOLINT
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

    // The descriptor (-1 when the folder could not be opened).
    int fd() const { return fd_ ? fd_->get() : -1; }
    // Absent (false) when the folder was missing; the open's error.
    Result<bool> opened() const;

private:
    fs::path path_;
    std::shared_ptr<Fd> fd_;
    int open_errno_ = 0;
};

// Opens a store root: the held form of `check_private_dir` on it. Absent
// when it does not exist.
Result<std::optional<Dir>> open_root_dir(const fs::path& path);

// A file read whole, with the status of the descriptor it was read from.
struct FileBytes {
    std::string bytes;
    struct stat st {};
};

// Read caps of the store's files, in bytes.
inline constexpr std::uint64_t kConfigCap = 4'194'304;
inline constexpr std::uint64_t kStateCap = 4'194'304;
inline constexpr std::uint64_t kMetaCap = 1'048'576;
inline constexpr std::uint64_t kBodyCap = 1'048'576;
inline constexpr std::uint64_t kAgentsMdCap = 1'048'576;
inline constexpr std::uint64_t kAgentsFileCap = 1'048'576;
inline constexpr std::uint64_t kGenerationCap = 64;
inline constexpr std::uint64_t kResultCap = 2'097'152;
inline constexpr std::uint64_t kRunnersCacheCap = 65'536;
inline constexpr std::uint64_t kSidecarCap = 16'777'216;
inline constexpr std::uint64_t kAvatarCap = 65'536;
inline constexpr std::uint64_t kDropFileCap = 32'505'856;

// Item ids run from 1 to this, inclusive.
inline constexpr std::uint64_t kMaxItemId = 9'999'999'999ULL;

// ------------------------------------------------------------ names, ids

bool is_valid_agent_id(std::string_view text);
using zelk::is_valid_utf8;  // from base/text, with the program's other UTF-8 helpers

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// 1 to 10 ASCII digits, not starting with 0; anything else is none.
std::optional<std::uint64_t> parse_id_digits(std::string_view text);
// The id of a name "<id>.json"; none for every other name.
std::optional<std::uint64_t> parse_id_json_name(std::string_view name);

// --------------------------------------------------------- held-root form
//
// `path` lies under `root`: absolute below the root's own path, or
// relative to it; `path` equal to the root names the root itself. A path
// outside the root is `permissions`. The folders between the root and the
// last component are walked without following links (a link there is
// `permissions`); a missing one makes the entry absent.

// Examines the entry itself, never a link's target. Absent is nullopt.
Result<std::optional<struct stat>> lstat_path(const Dir& root, const fs::path& path);
// Present (true), absent (false) or an error.
Result<bool> check_private_dir(const Dir& root, const fs::path& path);
// Makes one private folder (mode 0700); its parent must exist.
Status ensure_private_dir(const Dir& root, const fs::path& path);
// Every folder from just below the root down to the path must be private.
Result<bool> check_private_path(const Dir& root, const fs::path& path);
// Opens a folder under the root, checking that every folder from just below
// the root down to it is private. `path` may equal the root; then the root
// is checked. Absent when any component is missing.
Result<std::optional<Fd>> open_private_path(const Dir& root, const fs::path& path);
// The same as a `Dir`, named by its full path.
Result<std::optional<Dir>> open_private_dir(const Dir& root, const fs::path& path);
// Present (its group and other bits removed through its descriptor),
// absent, or an error (a link, not a folder, another owner).
Result<bool> fix_private_dir(const Dir& root, const fs::path& path);

Result<std::optional<Fd>> open_nofollow(const Dir& root, const fs::path& path);
Result<std::optional<FileBytes>> read_private_file(const Dir& root, const fs::path& path, std::uint64_t limit);
Result<std::optional<Fd>> open_private_file(const Dir& root, const fs::path& path);
Status remove_file_checked(const Dir& root, const fs::path& path);
// Renames an entry inside one folder (`to` is a name in the same folder).
Status rename_in_dir(const Dir& root, const fs::path& from, const std::string& to);
Result<std::vector<std::string>> list_dir_names(const Dir& root, const fs::path& path);

// The folder that holds `path`, walked to as above, with the entry's name.
struct HeldEntry {
    Fd dir;
    std::string name;
};
Result<std::optional<HeldEntry>> open_parent_dir(const Dir& root, const fs::path& path);

// ------------------------------------------------------------ path form
//
// For files outside any store (the application's data folder), and for
// making a store root and the folders above it.

// Examines the entry itself, never a link's target. Absent is nullopt.
Result<std::optional<struct stat>> lstat_path(const fs::path& path);

// Present (true), absent (false) or an error.
Result<bool> check_private_dir(const fs::path& path);
// Makes one private folder (mode 0700); its parent must exist.
Status ensure_private_dir(const fs::path& path);
// The root when it is a private folder holding a private config.json.
Result<fs::path> check_store_root(const std::optional<fs::path>& root);
// The same, holding the root open.
Result<Dir> open_store_root(const std::optional<fs::path>& root);

// Opens read-only without following a link (and without blocking on a FIFO).
Result<std::optional<Fd>> open_nofollow(const fs::path& path);
// Reads a private file whole; over `limit` bytes is `too_large`.
Result<std::optional<FileBytes>> read_private_file(const fs::path& path, std::uint64_t limit);
// Removes one entry (never a folder's contents); missing counts as removed.
Status remove_file_checked(const fs::path& path);
// Names in the folder, sorted by bytes; a missing folder lists nothing.
Result<std::vector<std::string>> list_dir_names(const fs::path& path);
// Flushes a folder's entries; failures are ignored.
void fsync_dir(const fs::path& path);

// ------------------------------------------------------ descriptor form

Result<std::optional<struct stat>> lstat_at(int dirfd, const std::string& name);
Result<bool> check_private_dir_at(int dirfd, const std::string& name);
Status ensure_private_dir_at(int dirfd, const std::string& name);
// Opens a private sub-folder without following links; absent is nullopt.
Result<std::optional<Fd>> open_private_dir_at(int dirfd, const std::string& name);
Result<std::optional<Fd>> open_nofollow_at(int dirfd, const std::string& name);
Result<std::optional<FileBytes>> read_private_file_at(int dirfd, const std::string& name,
                                                      std::uint64_t limit);
// Opens a file that an agent or runner wrote (adopted): a regular file of
// ours with no other hard link; its mode becomes 0600.
Result<std::optional<Fd>> open_private_file_at(int dirfd, const std::string& name);
Status remove_file_at(int dirfd, const std::string& name);
Result<std::vector<std::string>> list_dir_names_at(int dirfd);
// The same names with the entry type readdir gave (DT_DIR, DT_REG, ...;
// DT_UNKNOWN where the file system does not say).
struct DirEntryName {
    std::string name;
    unsigned char type = 0;
};
Result<std::vector<DirEntryName>> list_dir_entries_at(int dirfd);
Result<bool> fix_private_dir_at(int dirfd, const std::string& name);
// Sets the mode of the folder a descriptor holds (also one opened O_PATH).
bool chmod_dir_fd(int fd, mode_t mode);

// Reads an open regular file from its start, at most `limit` bytes
// (`too_large` beyond). For callers of open_private_file.
Result<std::string> read_fd_capped(int fd, std::uint64_t limit);

// A file an agent or runner wrote, read with a cap: absent, the bytes, or an
// error (`too_large` past the cap; `permissions` for anything but a regular
// file of ours). Its mode becomes 0600. `path` lies under the held root.
Result<std::optional<std::string>> read_owned_file(const Dir& root, const fs::path& path, std::uint64_t limit);

// The user this process acts as (taken once per process: the app never
// changes it; a forked child takes it again).
uid_t own_uid();

// ------------------------------------------------------------ store paths

fs::path inbox_dir_path(const fs::path& root, std::string_view agent);
fs::path history_dir_path(const fs::path& root, std::string_view agent);
fs::path state_json_path(const fs::path& root, std::string_view agent);
fs::path history_meta_path(const fs::path& root, std::string_view agent, std::uint64_t id);
fs::path history_body_path(const fs::path& root, std::string_view agent, std::uint64_t id);
fs::path pins_dir_path(const fs::path& root, std::string_view agent);
fs::path results_dir_path(const fs::path& root, std::string_view agent);
fs::path sidecar_dir_path(const fs::path& root);
fs::path sidecar_path(const fs::path& root, std::string_view agent);
fs::path avatars_dir_path(const fs::path& root);
fs::path avatar_file_path(const fs::path& root, std::string_view agent);
fs::path runner_root_path(const fs::path& root);
fs::path runner_dir_path(const fs::path& root, std::string_view agent);

Result<bool> check_pins_dir(const Dir& root, std::string_view agent);
Result<bool> check_results_dir(const Dir& root, std::string_view agent);

// Removes the result files "<id>.<ext>" of one item, but not `keep_ext`,
// not names with a further dot, and not folders. Failures are ignored.
void remove_result_files(const Dir& root, std::string_view agent, std::uint64_t id,
                         std::optional<std::string_view> keep_ext);
// Removes "<id>.running", "<id>.result" and ".<id>.result.tmp" of one item.
void remove_runner_files(const Dir& root, std::string_view agent, std::uint64_t id);
// The runner folder of an agent when it is a folder of ours under a private
// zelk/runner (its mode set to 0700), else none.
std::optional<Fd> open_runner_fd(const Dir& root, std::string_view agent);
std::optional<fs::path> open_runner_dir(const Dir& root, std::string_view agent);

}  // namespace zelk::inbox
