// Small helpers on a loaded inbox that the drop intake and the item
// operations share: an item's record, its entry's state, where its result
// lives, and a stored body read back against its record. Callers hold the
// root lock and the inbox's lock.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/model.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::inbox {

// The record of an id in the inbox's history; else `unknown_id`.
Result<const ItemMetaFile*> find_item_meta(const LoadedInbox& inbox, std::uint64_t id);

// ensure_entry, then the state with the operation's time (written even when
// the state is unchanged).
Result<Entry*> set_item_state(LoadedInbox& inbox, std::uint64_t id, ItemState state);

// <root>/results/<agent>/<id>.<ext>
fs::path result_file_path(const fs::path& root, std::string_view agent, std::uint64_t id, std::string_view ext);

// A stored body checked against its record: absent is `io`; larger than
// 1 MiB, or another SHA-256 or length, `hash_mismatch`; empty or not UTF-8,
// `non_utf8_body`.
Result<std::string> read_verified_body(const Dir& root, const ItemMeta& meta, const fs::path& body_path);

// The record and the verified body of an item in the history.
Result<std::pair<ItemMeta, std::string>> read_history_body(const LoadedInbox& inbox, std::uint64_t id);

}  // namespace zelk::inbox
