// The inbox lifecycle: the keys of config.json that the program writes
// (which inboxes exist, in which order, and their hot keys with the agents'
// number keys), the one rewrite of the configuration after any change of
// the set or order of agents, and the four operations built on it: create,
// park, reorder and delete (which moves what the inbox owned into a trash
// folder of the store).
//
// Hot keys are stored as their recorded form (a display text, a key code
// and a modifier mask); nothing here maps them to this system's keys.
#pragma once

#include "agent_inbox/agents/agents.hpp"
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::inbox {

inline constexpr std::size_t kMaxInboxes = 24;
inline constexpr std::size_t kMaxFolderChars = 32;

// The agents' number keys, in the order digits are handed out (1 to 9,
// then 0): the digit and its key code; the modifier mask is always 2304.
struct DigitKey {
    char digit;
    std::uint64_t key_code;
};
inline constexpr std::array<DigitKey, 10> kDigitKeys = {
    {{'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'5', 23}, {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25}, {'0', 29}}};
inline constexpr std::uint64_t kDigitModifiers = 2304;

// The (key code, modifiers) of a hot key object: both unsigned integers.
using KeyPair = std::pair<std::uint64_t, std::uint64_t>;
std::optional<KeyPair> hotkey_codes(const json& hotkey);

// The position in kDigitKeys of a digit hot key; none for any other value.
std::optional<std::size_t> digit_key_position(const json& hotkey);

// The hot key object of the digit at a position of kDigitKeys.
json digit_hotkey(std::size_t position);

// The configuration after a change of the agents: `inboxes` the active
// folders then the parked ones (each once); hot keys of folders no longer
// listed pruned; the parked folders' digit hot keys removed (all digit hot
// keys when `keep_digits` is false); then digits handed out to the active
// folders without a hot key, from one past the highest digit an active
// folder still holds (from 1 without `keep_digits`), skipping key pairs
// taken by the panel, the saved items or another agent. Keys it does not
// manage are kept.
json patched_config(json config, const std::vector<std::string>& active, const std::vector<std::string>& parked,
                    bool keep_digits);

// Rewrites the configuration under the root lock: saves `agents` first
// (when given), then config.json when it changed, then loads the
// configuration again and refreshes AGENTS.md. `loaded` is the
// configuration the caller holds (its registry marks travel to the save).
Status patch_config(InboxStore& store, const Dir& root, const InboxConfig& loaded,
                    const std::vector<std::string>& active, const std::vector<std::string>& parked,
                    bool keep_digits, const AgentsFile* agents);

// The folder a display name suggests: ASCII letters lower-cased and digits
// kept, every run of other characters one hyphen, at most 32 characters,
// no hyphen at either end; "agent" when nothing is left.
std::string folder_from_name(std::string_view name);

// `base`, or the first of base-2, base-3, ... (the base cut so that the
// whole stays within 32 characters) that is not taken.
std::string unique_folder(const std::string& base, const std::set<std::string>& taken);

// Every folder name an inbox has or had: the configured ones, the
// registry's, and every name found among the inboxes, drop folders,
// sidecars, results, runner folders and avatars.
std::set<std::string> taken_folders(const Dir& root, const InboxConfig& config);

// The trash folder of a deletion: zelk/trash/<agent>.<ms>.
fs::path trash_dir_path(const fs::path& root, std::string_view agent, std::int64_t ms);

// Moves one entry (without following a link) into a folder under a new
// name: absent is nothing; a failed look its error; a failed move `io`.
Status move_to_trash(const Dir& root, const fs::path& from, int trash_fd, const std::string& name);

// The operations, under the root lock. Arguments are the call's raw
// values (absent for a missing key or null); the answer is the operation's
// own keys (`agent` for creation) or the error.
Result<json> run_create_inbox(InboxStore& store, const std::optional<json>& name);
Result<json> run_set_parked(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& parked);
Result<json> run_reorder_inboxes(InboxStore& store, const std::optional<json>& order);
Result<json> run_delete_inbox(InboxStore& store, const std::optional<json>& agent);

}  // namespace zelk::inbox
