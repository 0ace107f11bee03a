// Results attached to items (results/<agent>/<id>.<ext>, recorded in the
// item's entry), the chat line that points an agent at one, a runner's
// returned result, and the read of a stored body by reference.
#pragma once

#include "agent_inbox/store/op_frame.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

inline constexpr std::uint64_t kResultTextCap = kResultCap;
inline constexpr std::size_t kRedactionSummaryCap = 16'384;
inline constexpr std::size_t kRedactionRowsCap = 4'096;
inline constexpr std::uint64_t kRedactionCountMax = 10'000'000;

// agent_inbox_attach_result: `args` is one object with the keys agent, id,
// text, ext, source, redaction and approve; adds `path` and `sha256`.
json run_attach_result(InboxStore& store, const json& args);
// The same without the answer: the operation's keys or its error.
Result<json> attach_result(InboxStore& store, const json& args);
// agent_inbox_copy_line: the result's chat line to the clipboard; adds `line`.
json run_copy_line(InboxStore& store, const json& agent, const json& id);
// agent_inbox_read_incoming: a runner's result of an item in review, without
// a snapshot; adds `text`, `by`, `byteLength`.
json run_read_incoming(InboxStore& store, const json& agent, const json& id);
// agent_inbox_read_body: a stored body by reference, without a snapshot;
// adds `text`, `sha256`, `byteLength`.
json run_read_body(InboxStore& store, const json& ref);

// "results/<agent>/<id>.<ext>"
std::string result_path_text(std::string_view agent, std::uint64_t id, std::string_view ext);
// The first eight characters of a hash.
std::string short_sha(std::string_view sha256);
// "inbox result <agent> #<id> <short sha>"
std::string result_chat_line(std::string_view agent, std::uint64_t id, std::string_view sha256);

}  // namespace zelk::inbox
