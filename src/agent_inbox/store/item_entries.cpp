/*
 * Looks up an item in a loaded inbox, changes its entry's state in memory and reads its stored
 * body back from disk. A state change passes the record lookup and then ensure_entry, so an entry
 * exists when the new state is stamped on it; committing is left to the caller. A history read
 * uses the same lookup, then checks the bytes against the record found.
 */
#include "agent_inbox/store/item_entries.hpp"

#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <algorithm>

namespace zelk::inbox {

Result<const ItemMetaFile*> find_item_meta(const LoadedInbox& inbox, std::uint64_t id) {
    // The history list decides: a record in metas for an id outside it still counts as unknown.
    if (std::find(inbox.history_ids.begin(), inbox.history_ids.end(), id) == inbox.history_ids.end())
        return InboxError::unknown_id;
    auto it = inbox.metas.find(id);
    if (it == inbox.metas.end()) return InboxError::unknown_id;
    return &it->second;
}

Result<Entry*> set_item_state(LoadedInbox& inbox, std::uint64_t id, ItemState state) {
    if (inbox.sidecar_newer) return InboxError::sidecar_version;
    const std::string now = format_timestamp_ms(inbox.loaded_at);
    ZELK_TRY(find_item_meta(inbox, id));
    ZELK_TRY(ensure_entry(inbox, id));
    Entry& e = inbox.sidecar.items.at(id);
    e.state = state;
    e.state_at = now;
    return &e;
}

fs::path result_file_path(const fs::path& root, std::string_view agent, std::uint64_t id, std::string_view ext) {
    return root / "results" / std::string(agent) / (std::to_string(id) + "." + std::string(ext));
}

Result<std::string> read_verified_body(const Dir& root, const ItemMeta& meta, const fs::path& body_path) {
    auto file = read_private_file(root, body_path, kBodyCap);
    if (!file) return file.error() == InboxError::too_large ? InboxError::hash_mismatch : file.error();
    if (!file->has_value()) return InboxError::io;
    std::string bytes = std::move((*file)->bytes);
    // Digest and length come before the text check, so altered bytes report hash_mismatch even
    // when they are also not UTF-8.
    if (sha256_hex(bytes) != meta.sha256 || bytes.size() != meta.byte_length) return InboxError::hash_mismatch;
    if (bytes.empty() || !is_valid_utf8(bytes)) return InboxError::non_utf8_body;
    return bytes;
}

Result<std::pair<ItemMeta, std::string>> read_history_body(const LoadedInbox& inbox, std::uint64_t id) {
    ZELK_TRY(meta, find_item_meta(inbox, id));
    ZELK_TRY(body, read_verified_body(inbox.root, meta->meta, history_body_path(inbox.root, inbox.agent, id)));
    return std::make_pair(meta->meta, std::move(body));
}

}  // namespace zelk::inbox
