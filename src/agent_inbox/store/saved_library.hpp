// The saved library: pinned copies of inbox items (inboxes/<agent>/pins/)
// and the saved commands shared by all inboxes (commands/), with the three
// command bodies that create, edit and remove them.
#pragma once

#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/op_frame.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

inline constexpr std::size_t kMaxPins = 50;
inline constexpr std::size_t kMaxCommands = 100;
inline constexpr std::size_t kSavedTitleMaxChars = 80;

// agent_inbox_save_item: pins an inbox item; adds `ref`.
json run_save_item(InboxStore& store, const json& agent, const json& id);
// agent_inbox_saved_write: a new saved command (ref absent or null), or an
// edit of a saved command or a pin; adds `ref`.
json run_saved_write(InboxStore& store, const json& ref, const json& title, const json& body);
// The same without the answer: the operation's keys or its error.
Result<json> saved_write(InboxStore& store, const json& ref, const json& title, const json& body);
// agent_inbox_saved_remove: removes a saved command or a pin.
json run_saved_remove(InboxStore& store, const json& ref);
// The same without the answer.
Result<json> saved_remove(InboxStore& store, const json& ref);

// A new title against the stored one: unchanged (the stored title trimmed)
// passes; otherwise at most 80 counted characters, else `bad_title`.
Status check_saved_title(std::string_view title, std::string_view stored);

// The id a new saved command gets: the stored next id, but never below the
// largest listed id plus one, and 1 at least. None when no id is left.
std::optional<std::uint64_t> next_command_id(const CommandsState& state);

// A pin's record: the id in range, pins/ private and present, the record
// present; else `unknown_id` or the check's error.
Result<ItemMeta> load_pin_meta(const LoadedInbox& inbox, std::uint64_t id);

fs::path commands_state_path(const fs::path& root);
fs::path command_meta_path(const fs::path& root, std::uint64_t id);
fs::path command_body_path(const fs::path& root, std::uint64_t id);

}  // namespace zelk::inbox
