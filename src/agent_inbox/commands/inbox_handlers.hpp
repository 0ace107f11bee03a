// The rules every Agent Inbox command handler shares: the keys each command
// reads (an absent key and a null both read as null; values pass unchecked
// to the operation), the refusal of a payload that is not JSON, and the
// answer written as compact JSON with sorted keys. Runs on a blocking
// worker.
#pragma once

#include "agent_inbox/store/store_root.hpp"
#include "base/args.hpp"
#include "platform/platform.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// The keys a command reads, in the order it reads them; empty for a name
// that is not an Agent Inbox command or reads no keys.
std::span<const std::string_view> inbox_command_keys(std::string_view name);

// The invoke error of a call whose payload is not JSON (naming the command
// and the first key it reads); none when the payload reads, or when the
// command reads no keys.
std::optional<std::string> inbox_payload_error(std::string_view name, const Args& args);

// The command's keys as values, in order, absent ones as null.
std::vector<nlohmann::json> read_inbox_args(std::string_view name, const Args& args);

// Answers one call of the saved library, results and clearing commands:
// read_body, attach_result, copy_line, read_incoming, save_item,
// saved_write, saved_remove, clear_prompts, clear_clipboard. Without a
// store, a store command answers no_store; Clear clipboard works on the
// application's clipboard.
void answer_library_call(platform::Application& app, InboxStore* store, const platform::CommandCall& call);

// The answer of one of those commands, as compact JSON text.
std::string library_answer(std::string_view name, InboxStore& store, const Args& args);

}  // namespace zelk::inbox
