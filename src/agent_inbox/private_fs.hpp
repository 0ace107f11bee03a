// Private files and folders of the Agent Inbox store.
//
// Agents and runners are processes of the same user and write into the
// store tree, so nothing found there is trusted: folders must be private
// (owned by us, no group or other bits), files must be private regular
// files, links are never followed, every read has a cap.
//
// Two forms of each primitive exist:
//  - the path form, which never follows the last component, nor the folder
//    that directly holds it (links further up the path are followed);
//  - the descriptor form (`*_at`), which works relative to a folder that is
//    already open. `open_private_path` opens a folder under the store root
//    one component at a time without following links, so a caller that
//    holds the root can reach every file without any name being swapped for
//    a link between a check and its use.
// Modes are only ever changed through descriptors (fchmod), after the
// descriptor itself was checked.
#pragma once

#include "agent_inbox/error.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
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
bool is_valid_utf8(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// 1 to 10 ASCII digits, not starting with 0; anything else is none.
std::optional<std::uint64_t> parse_id_digits(std::string_view text);
// The id of a name "<id>.json"; none for every other name.
std::optional<std::uint64_t> parse_id_json_name(std::string_view name);

// ------------------------------------------------------------ path form

// Examines the entry itself, never a link's target. Absent is nullopt.
Result<std::optional<struct stat>> lstat_path(const fs::path& path);

// Present (true), absent (false) or an error.
Result<bool> check_private_dir(const fs::path& path);
// Makes one private folder (mode 0700); its parent must exist.
Status ensure_private_dir(const fs::path& path);
// Every folder from just below the root down to the path must be private.
Result<bool> check_private_path(const fs::path& root, const fs::path& path);
// The root when it is a private folder holding a private config.json.
Result<fs::path> check_store_root(const std::optional<fs::path>& root);

// Opens read-only without following a link (and without blocking on a FIFO).
Result<std::optional<Fd>> open_nofollow(const fs::path& path);
// Reads a private file whole; over `limit` bytes is `too_large`.
Result<std::optional<FileBytes>> read_private_file(const fs::path& path, std::uint64_t limit);
// Opens a file that an agent or runner wrote (adopted): a regular file of
// ours with no other hard link; its mode becomes 0600.
Result<std::optional<Fd>> open_private_file(const fs::path& path);
// Removes one entry (never a folder's contents); missing counts as removed.
Status remove_file_checked(const fs::path& path);
// Names in the folder, sorted by bytes; a missing folder lists nothing.
Result<std::vector<std::string>> list_dir_names(const fs::path& path);
// Flushes a folder's entries; failures are ignored.
void fsync_dir(const fs::path& path);

// ------------------------------------------------------ descriptor form

// Opens the folder `path` under `root`, walking from the root one component
// at a time without following links and checking each folder is private.
// Absent when any component is missing. `path` may equal `root`; then the
// root is opened (and checked).
Result<std::optional<Fd>> open_private_path(const fs::path& root, const fs::path& path);

Result<std::optional<struct stat>> lstat_at(int dirfd, const std::string& name);
Result<bool> check_private_dir_at(int dirfd, const std::string& name);
Status ensure_private_dir_at(int dirfd, const std::string& name);
// Opens a private sub-folder without following links; absent is nullopt.
Result<std::optional<Fd>> open_private_dir_at(int dirfd, const std::string& name);
Result<std::optional<Fd>> open_nofollow_at(int dirfd, const std::string& name);
Result<std::optional<FileBytes>> read_private_file_at(int dirfd, const std::string& name,
                                                      std::uint64_t limit);
Result<std::optional<Fd>> open_private_file_at(int dirfd, const std::string& name);
Status remove_file_at(int dirfd, const std::string& name);
Result<std::vector<std::string>> list_dir_names_at(int dirfd);

// Reads an open regular file from its start, at most `limit` bytes
// (`too_large` beyond). For callers of open_private_file.
Result<std::string> read_fd_capped(int fd, std::uint64_t limit);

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

Result<bool> check_pins_dir(const fs::path& root, std::string_view agent);
Result<bool> check_results_dir(const fs::path& root, std::string_view agent);

// Removes the result files "<id>.<ext>" of one item, but not `keep_ext`,
// not names with a further dot, and not folders. Failures are ignored.
void remove_result_files(const fs::path& root, std::string_view agent, std::uint64_t id,
                         std::optional<std::string_view> keep_ext);
// Removes "<id>.running", "<id>.result" and ".<id>.result.tmp" of one item.
void remove_runner_files(const fs::path& root, std::string_view agent, std::uint64_t id);
// The runner folder of an agent when it is a folder of ours under a private
// zelk/runner (its mode set to 0700), else none.
std::optional<fs::path> open_runner_dir(const fs::path& root, std::string_view agent);

}  // namespace zelk::inbox
