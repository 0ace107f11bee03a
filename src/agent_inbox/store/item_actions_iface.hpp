// What the store uses of the item actions and the saved library: the runner
// name rules, the rail order, the saved-commands state, and the readers and
// the copy of bodies. The item actions' own code grows behind these.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/model.hpp"
#include "platform/clock.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

struct AgentRecord;
struct LoadedInbox;
struct OpContext;

inline constexpr std::size_t kMaxRunners = 6;
inline constexpr std::size_t kMaxRunnerNameChars = 32;

// The runner names a JSON value holds: none when it is not an array;
// otherwise its texts, trimmed of white space, 1 to 32 characters without
// control characters, not "me" in any case, each lower-case form once, at
// most six, in input order.
std::optional<std::vector<std::string>> clean_runner_names(const nlohmann::json& value);

// The runner list cached in zelk/runners.json, or none (zelk/ not private,
// the file missing, unreadable, over 64 KiB, or not such a record).
std::optional<std::vector<std::string>> read_runners_cache(const Dir& root);

// Rail order: digits 1 to 9, then 0, then inboxes without a digit, then
// parked ones; equal keys keep their order.
void sort_agents_by_digit(std::vector<AgentRecord>& agents);

// Whether the id is one of the configured ones, byte for byte.
bool is_configured_agent(std::span<const std::string> inboxes, std::string_view agent);

// commands/state.json under the root lock and the library lock: absent is
// an empty library; unreadable text is `io`.
Result<CommandsState> read_commands_state(const Dir& root);

// A meta record with its verified body text.
struct BodyRead {
    ItemMeta meta;
    std::string text;
    bool changed = false;  // the inbox's files changed while reading
};

// A saved command's record and body, under the library lock; changes nothing.
Result<BodyRead> read_command_body(const Dir& root, std::uint64_t id, platform::Clock& clock);

// A pinned item's or an inbox item's record and body. Called with the root
// lock and the inbox's lock held; loads the inbox, folds in runner files and
// commits what that changed.
Result<BodyRead> read_pin_body(const OpContext& ctx);
Result<BodyRead> read_item_body(const OpContext& ctx);

// The copy of an inbox item: its body goes to the clipboard and a waiting
// item becomes copied.
struct CopyOutcome {
    std::string title;
    bool changed = false;
};
Result<CopyOutcome> copy_item(const OpContext& ctx);

// Makes or refreshes the entry of an item (marking it touched).
Status ensure_entry(LoadedInbox& inbox, std::uint64_t id);

}  // namespace zelk::inbox
