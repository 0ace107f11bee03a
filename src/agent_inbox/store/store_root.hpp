// Unit agent_inbox/store/: files, records, locks, loading and commits, the
// snapshot, set-up and item operations. Includes only base/ and platform/.

// Where the store lives, the record that remembers it, the first creation
// of its tree, and the shared store handle with its clipboard adapter.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelk::platform {
class Application;
}

namespace zelk::inbox {

// The clipboard as the store uses it. Each operation answers true when it
// FAILED. May be called from any thread.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    virtual bool clipboard_write_text(const std::string& text) = 0;
    virtual bool clipboard_clear() = 0;
};

// The adapter over the application's clipboard.
std::shared_ptr<ClipboardAccess> make_app_clipboard(platform::Application& app);

// The one shared store handle.
struct InboxStore {
    std::optional<fs::path> root;
    std::shared_ptr<ClipboardAccess> clipboard;
    // Where lock waits take their time from.
    platform::Clock* clock = &platform::real_clock();
    std::mutex agents_block_mutex;
    std::optional<std::string> last_agents_block;  // guarded by agents_block_mutex
};

// The store's root, checked to be a private folder that exists and held
// open, with its lock held: what every locked step starts from. Everything
// below the root is reached from this descriptor.
struct LockedRoot {
    Dir root;
    HeldLock lock;
};
Result<LockedRoot> lock_store_root(InboxStore& store);

enum class RootKind { env, recorded, zelk };

std::string_view root_kind_str(RootKind kind);

// agent-inbox.json in the application's data folder.
struct RootRecord {
    std::uint32_t version = 1;
    std::string root;
    RootKind kind = RootKind::zelk;
};

inline constexpr char kRootRecordName[] = "agent-inbox.json";
// Below the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
inline constexpr char kDefaultRootRel[] = "ZELK/Inbox";
inline constexpr char kRootEnvVar[] = "AGENT_INBOX_DATA_ROOT";
inline constexpr std::uint64_t kRootRecordCap = 65'536;

Expected<RootRecord, ReadError> parse_root_record(std::string_view text);
std::string render_root_record(const fs::path& root);

// The effective user's home folder from the user database.
std::optional<std::string> home_dir();

// The default root: $XDG_DATA_HOME/ZELK/Inbox when XDG_DATA_HOME is an
// absolute path, else ~/.local/share/ZELK/Inbox below `home`.
std::string default_store_root(const std::string& home);

// The text as a path, normalised lexically ("/a//b/./c/" is "/a/b/c").
fs::path path_from_text(const std::string& text);

struct RootResolution {
    std::optional<fs::path> root;
    RootKind kind = RootKind::zelk;
    bool initialise = false;  // run init_store (and, for zelk, record the root)
};

// `home` stands for the user database (tests pass their own folder).
RootResolution resolve_store_root(const std::optional<fs::path>& data_dir,
                                  const std::function<std::optional<std::string>()>& home = home_dir);

// Creates and completes the store tree under the root lock.
Status init_store(const fs::path& root, platform::Clock& clock = platform::real_clock());

// Writes agent-inbox.json with kind "zelk"; failures are not reported.
void record_store_root(const fs::path& data_dir, const fs::path& root);

}  // namespace zelk::inbox
