// Unit agent_inbox/agents/: the agents' registry and avatars, the inboxes'
// lifecycle. Of the Agent Inbox it includes only store/ and secret/.

// The agent registry (zelk/agents.json) and the avatars: how the registry
// is written, the naming rules that inbox creation shares, and the two
// operations that change the registry alone: the rename and the avatar.
//
// Reading the registry is load_config's (config.hpp). A registry that could
// not be read (not absent, not set aside as unusable) is unknown rather
// than empty, and every save refuses it, so no save writes over names,
// avatars and parked flags that it never saw.
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::inbox {

inline constexpr std::size_t kMaxInboxNameChars = 40;
inline constexpr std::size_t kMaxMonogramChars = 2;
// An image avatar's file: its size in bytes, and its sides in pixels.
inline constexpr std::size_t kMinAvatarBytes = 33;
inline constexpr std::uint32_t kMaxAvatarSide = 4096;

// The text of agents.json: entries that carry nothing left out, the
// standard pretty layout with every object's keys in byte order, one final
// line feed. None when a text in it is not UTF-8.
std::optional<std::string> render_agents_file(const AgentsFile& file);

// Writes the whole registry to zelk/agents.json, zelk/ made private first.
// With `unreadable` the unusable file read before is first moved aside to
// agents.json.unreadable (a failed move is ignored: the crash-safe writer
// still replaces the file whole).
Status save_agents_file(const Dir& root, const AgentsFile& file, bool unreadable);

// save_agents_file for a registry loaded with `config`: with the load's
// unreadable mark, and refused with the load's error when the registry on
// disk could not be read.
Status save_agents_registry(const Dir& root, const InboxConfig& config, const AgentsFile& file);

// The name trimmed of white space; `bad_name` when that is empty, longer
// than 40 characters, or holds a control character (below U+0020, or
// U+007F to U+009F).
Result<std::string> validate_inbox_name(std::string_view name);

// `name_taken` when a configured agent other than `leave_out` shows under
// the same name in any letter case.
Status check_name_taken(std::span<const AgentRecord> records, std::string_view name,
                        std::optional<std::string_view> leave_out);

// Every character a Unicode letter or number.
bool is_monogram_text(std::string_view text);

// Whether bytes may back an image avatar: 33 to 65,536 bytes, the PNG
// signature, and a well-formed IHDR header of at most 4,096 x 4,096 pixels.
// Only the header is read; nothing is decoded.
bool is_avatar_png(std::span<const std::uint8_t> bytes);

// The avatar a call asks for, checked whole before anything is stored: none
// (the default look) or the value to store, with the bytes of an image.
struct AvatarChoice {
    std::optional<json> value;
    std::vector<std::uint8_t> png;
};
Result<AvatarChoice> decide_avatar(const std::optional<json>& avatar, const std::optional<json>& png);

// The root held open and locked, with the configuration loaded under the
// lock: where every registry and configuration change starts.
struct RegistryHold {
    Dir root;
    HeldLock lock;
    InboxConfig config;
};
Result<RegistryHold> hold_registry(InboxStore& store);

// Makes a private folder (mode 0700), or takes one of ours and removes its
// group and other bits; its parent must exist.
Status make_private_dir(const Dir& root, const fs::path& path);

// An argument that must be text: its text, or `bad_args`.
Result<std::string> text_arg(const std::optional<json>& value);

// The operations. Arguments are the call's raw values (absent for a
// missing key or null); the answer is the operation's own keys (none for
// these two) or the error.
Result<json> run_set_avatar(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& avatar,
                            const std::optional<json>& png);
Result<json> run_update_agent(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& name);

}  // namespace zelk::inbox
