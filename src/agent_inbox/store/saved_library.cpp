// Pins and saved commands. Pins are worked on under the root lock and their
// inbox's lock; saved commands under the root lock and the library's lock
// (commands/.lock), never both an inbox's lock and the library's.
#include "agent_inbox/store/saved_library.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/item_entries.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace zelk::inbox {

namespace {

// A title and body that passed the checks made before anything is read.
struct SavedText {
    std::string title;  // trimmed
    std::string body;
    std::string sha256;
};

// Checks run in a fixed order and the first failure is the answer: title type, title content, body
// type, empty body, oversize body. Nothing is locked or written here, so refused input leaves the
// store as it was.
Result<SavedText> read_saved_text(const json& title, const json& body) {
    if (!title.is_string()) return InboxError::bad_args;
    std::string trimmed(trim_space(title.get_ref<const std::string&>()));
    if (trimmed.empty() || std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
            // A plain char may be signed, and the bytes of a non-ASCII UTF-8 character would then
            // be negative and count as below 0x20.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return InboxError::bad_title;
    if (!body.is_string()) return InboxError::bad_args;
    const auto& text = body.get_ref<const std::string&>();
    if (text.empty()) return InboxError::empty_body;
    if (text.size() > kBodyCap) return InboxError::oversize;
    // The hash covers the body exactly as given; only the title is trimmed.
    return SavedText{std::move(trimmed), text, sha256_hex(text)};
}

// The body, then the record that names it.
Status write_body_and_meta(const Dir& root, const fs::path& body_path, const fs::path& meta_path,
                           const SavedText& text, const ItemMeta& meta) {
    // A failed body write returns here, before the record is touched.
    ZELK_TRY(write_private_atomic(root, body_path, text.body));
    return write_private_atomic(root, meta_path, write_item_meta(meta));
}

// Title, hash and length change together, so the record describes the body written with it. The
// other fields, such as the id and timestamp, stay as the caller set them.
void apply_text(ItemMeta& meta, const SavedText& text) {
    meta.title = text.title;
    meta.sha256 = text.sha256;
    meta.byte_length = text.body.size();
}

json ref_answer(const SavedRef& ref) {
    json keys = json::object();
    keys["ref"] = saved_ref_value(ref);
    return keys;
}

// The library's shape: the root held, commands/ a private folder that
// exists, the library's lock around `work`, then the generation bumped.
template <class Work>
Result<json> with_library(InboxStore& store, bool create, Work&& work) {
    ZELK_TRY(held, hold_store_root(store));
    const Dir& root = held.root;
    // Only creation makes the folder. An edit or removal that finds no commands/ ends in
    // unknown_id below, as no command can be listed there.
    if (create) ZELK_TRY(ensure_private_dir(root, root / "commands"));
    ZELK_TRY(present, check_private_dir(root, root / "commands"));
    if (!present) return InboxError::unknown_id;
    Result<json> out = InboxError::io;
    {
        // The block ends the lock's scope before the generation is bumped, while `held` lasts
        // until the function returns.
        ZELK_TRY(lock, acquire_lock(root, root / "commands" / ".lock", *store.clock));
        out = work(root);
    }
    if (!out) return out;
    bump_generation_after_change(root);
    return out;
}

// The inbox shape for a pin: a mutating load; answers the pin's ref.
template <class Work>
Result<json> with_pin_inbox(InboxStore& store, const std::string& agent, std::uint64_t id, Work&& work) {
    return run_on_inbox(store, agent, id, true, [&](const OpContext& ctx, LoadedInbox& inbox) -> Result<json> {
        // An error from `work` returns here, before the inbox is marked changed. A false result is
        // still a success and answers the ref.
        ZELK_TRY(changed, work(ctx, inbox));
        // Pins are guarded by the generation: every change moves it.
        if (changed) inbox.changed = true;
        return ref_answer(SavedRef{RefKind::pin, agent, id});
    });
}

// Copies the item's record and body into the pins folder. Returns false when the pin already
// exists, so saving the same item twice answers the same ref and changes nothing.
Result<bool> save_item_as_pin(const OpContext& ctx, LoadedInbox& inbox) {
    const Dir& root = ctx.root;
    ZELK_TRY(item, find_item_meta(inbox, ctx.id));
    ZELK_TRY(pins, check_pins_dir(root, ctx.agent));
    if (pins) {
        ZELK_TRY(existing, lstat_path(root, pin_meta_path(root, ctx.agent, ctx.id)));
        // Tested before the cap, so an item that is already pinned still succeeds when 50 pins are
        // listed.
        if (existing) return false;
    }
    ZELK_TRY(ids, list_pin_ids(root, ctx.agent));
    // With 49 pins listed one more is accepted; with 50 it is refused.
    if (ids.size() >= kMaxPins) return InboxError::pin_cap;
    auto body = read_private_file(root, history_body_path(root, ctx.agent, ctx.id), kBodyCap);
    // A body above kBodyCap is reported as a mismatch with its record, not as a size error.
    if (!body) return body.error() == InboxError::too_large ? InboxError::hash_mismatch : body.error();
    if (!body->has_value()) return InboxError::io;
    const std::string& bytes = (*body)->bytes;
    // The pin must hold the bytes the record describes. The cheap length comparison comes first
    // and spares the hash when it already fails.
    if (bytes.size() != item->meta.byte_length || sha256_hex(bytes) != item->meta.sha256)
        return InboxError::hash_mismatch;
    ZELK_TRY(ensure_private_dir(root, pins_dir_path(root, ctx.agent)));
    // A copy is altered, so the inbox item's own record keeps its hotkey and pinned flag.
    ItemMeta meta = item->meta;
    meta.pinned = true;
    meta.hotkey.reset();
    ZELK_TRY(write_private_atomic(root, pin_body_path(root, ctx.agent, ctx.id), bytes));
    // The record goes last because its presence is what marks the item as pinned above. If the
    // save stops after the body, a later save finds no record and writes both again.
    ZELK_TRY(write_private_atomic(root, pin_meta_path(root, ctx.agent, ctx.id), write_item_meta(meta)));
    return true;
}

Result<bool> edit_pin(const OpContext& ctx, LoadedInbox& inbox, const SavedText& text) {
    ZELK_TRY(meta, load_pin_meta(inbox, ctx.id));
    // A pin can be edited only once its item has left the history; until then the answer is
    // pin_in_history.
    if (std::find(inbox.history_ids.begin(), inbox.history_ids.end(), ctx.id) != inbox.history_ids.end())
        return InboxError::pin_in_history;
    // Must run before apply_text, which overwrites the stored title it compares with.
    ZELK_TRY(check_saved_title(text.title, meta.title));
    apply_text(meta, text);
    meta.pinned = true;
    ZELK_TRY(write_body_and_meta(ctx.root, pin_body_path(ctx.root, ctx.agent, ctx.id),
                                 pin_meta_path(ctx.root, ctx.agent, ctx.id), text, meta));
    return true;
}

Result<bool> remove_pin(const OpContext& ctx, LoadedInbox& inbox) {
    auto agent_keys = ctx.config.pin_hotkeys.find(ctx.agent);
    // The config keys pins by the id's decimal text, so pin 7 is looked up as "7". This test
    // precedes the pin lookup, so a bound id answers hotkey_pin even if its record is gone.
    if (agent_keys != ctx.config.pin_hotkeys.end() && agent_keys->second.count(std::to_string(ctx.id)))
        return InboxError::hotkey_pin;
    ZELK_TRY(load_pin_meta(inbox, ctx.id));
    // The record first: a body that outlives it is never listed.
    ZELK_TRY(remove_file_checked(ctx.root, pin_meta_path(ctx.root, ctx.agent, ctx.id)));
    ZELK_TRY(remove_file_checked(ctx.root, pin_body_path(ctx.root, ctx.agent, ctx.id)));
    return true;
}

Result<json> new_saved_command(InboxStore& store, const SavedText& text) {
    // There is no stored title to compare with, so the length limit applies outright, before any
    // lock is taken.
    if (counted_length(text.title) > kSavedTitleMaxChars) return InboxError::bad_title;
    return with_library(store, true, [&](const Dir& root) -> Result<json> {
        ZELK_TRY(state, read_commands_state(root));
        if (state.ids.size() >= kMaxCommands) return InboxError::command_cap;
        auto id = next_command_id(state);
        if (!id) return InboxError::command_cap;
        ItemMeta meta;
        meta.agent = "command";
        meta.id = *id;
        meta.timestamp = format_timestamp_s(now_millis());
        apply_text(meta, text);
        // If this or the state write fails, the stored state is unchanged, so the next creation
        // picks the same id and overwrites whatever was left.
        ZELK_TRY(write_body_and_meta(root, command_body_path(root, *id), command_meta_path(root, *id), text, meta));
        // The id is listed once the state names it.
        state.ids.push_back(*id);
        // Moving the stored next id on keeps removed ids from being reused: with commands 1 to 3
        // it is 4, and after 3 is removed the next command still gets 4.
        state.next_id = static_cast<std::int64_t>(*id + 1);
        ZELK_TRY(write_private_atomic(root, commands_state_path(root), write_commands_state(state)));
        return ref_answer(SavedRef{RefKind::command, "", *id});
    });
}

// The listed command's record, under the library's lock.
Result<ItemMeta> listed_command(const Dir& root, const CommandsState& state, std::uint64_t id) {
    // The state's list decides whether a command exists; a record file whose id is not listed
    // counts as unknown.
    if (std::find(state.ids.begin(), state.ids.end(), id) == state.ids.end()) return InboxError::unknown_id;
    auto meta = read_item_meta(root, command_meta_path(root, id));
    if (!meta) return meta.error();
    if (!meta->has_value()) return InboxError::unknown_id;
    return std::move((*meta)->meta);
}

// The state is read but not written back, since an edit changes neither the list nor the next id.
// The stored record is the starting point, so its id and timestamp survive.
Result<json> edit_command(InboxStore& store, std::uint64_t id, const SavedText& text) {
    return with_library(store, false, [&](const Dir& root) -> Result<json> {
        ZELK_TRY(state, read_commands_state(root));
        ZELK_TRY(meta, listed_command(root, state, id));
        ZELK_TRY(check_saved_title(text.title, meta.title));
        apply_text(meta, text);
        ZELK_TRY(write_body_and_meta(root, command_body_path(root, id), command_meta_path(root, id), text, meta));
        return ref_answer(SavedRef{RefKind::command, "", id});
    });
}

Result<json> remove_saved_command(InboxStore& store, std::uint64_t id) {
    return with_library(store, false, [&](const Dir& root) -> Result<json> {
        ZELK_TRY(state, read_commands_state(root));
        if (std::find(state.ids.begin(), state.ids.end(), id) == state.ids.end()) return InboxError::unknown_id;
        // Only the list shrinks; next_id stays as it is. A second removal of the same id therefore
        // ends in unknown_id above.
        std::erase(state.ids, id);
        // The state stops naming the command before its files go; a file
        // left behind is never listed again.
        ZELK_TRY(write_private_atomic(root, commands_state_path(root), write_commands_state(state)));
        (void)remove_file_checked(root, command_meta_path(root, id));
        (void)remove_file_checked(root, command_body_path(root, id));
        return json::object();
    });
}

}  // namespace

Result<json> saved_write(InboxStore& store, const json& ref_value, const json& title, const json& body) {
    // The text is checked before the ref, so when both are bad the caller gets the text's error.
    ZELK_TRY(text, read_saved_text(title, body));
    if (ref_value.is_null()) return new_saved_command(store, text);
    ZELK_TRY(ref, parse_saved_ref(ref_value));
    switch (ref.kind) {
        // An inbox item has a valid ref form but is not part of the saved library; it has to be
        // pinned first.
        case RefKind::item: return InboxError::bad_args;
        case RefKind::command: return edit_command(store, ref.id, text);
        case RefKind::pin:
            return with_pin_inbox(store, ref.agent, ref.id, [&](const OpContext& ctx, LoadedInbox& inbox) {
                return edit_pin(ctx, inbox, text);
            });
    }
    return InboxError::bad_args;
}

Result<json> saved_remove(InboxStore& store, const json& ref_value) {
    ZELK_TRY(ref, parse_saved_ref(ref_value));
    switch (ref.kind) {
        case RefKind::item: return InboxError::bad_args;
        case RefKind::command: return remove_saved_command(store, ref.id);
        case RefKind::pin: {
            // The pin's ref that with_pin_inbox answers is dropped, so removing a pin and removing
            // a command both answer an empty object.
            ZELK_TRY(with_pin_inbox(store, ref.agent, ref.id, remove_pin));
            return json::object();
        }
    }
    return InboxError::bad_args;
}

fs::path commands_state_path(const fs::path& root) { return root / "commands" / "state.json"; }
// Command 12 has its record in commands/12.json and its body in commands/12.body, beside
// state.json and the lock file.
fs::path command_meta_path(const fs::path& root, std::uint64_t id) {
    return root / "commands" / (std::to_string(id) + ".json");
}
fs::path command_body_path(const fs::path& root, std::uint64_t id) {
    return root / "commands" / (std::to_string(id) + ".body");
}

Status check_saved_title(std::string_view title, std::string_view stored) {
    // Only the stored side is trimmed here, so `title` must arrive trimmed, as read_saved_text
    // leaves it. A stored title of 95 characters can thus be kept while the body is edited, but
    // changing it to another of 95 is refused.
    if (title == trim_space(stored)) return {};
    if (counted_length(title) > kSavedTitleMaxChars) return InboxError::bad_title;
    return {};
}

std::optional<std::uint64_t> next_command_id(const CommandsState& state) {
    // Clamped while still signed, since a negative next_id would become a huge number in the cast.
    std::uint64_t id = state.next_id < 1 ? 1 : static_cast<std::uint64_t>(state.next_id);
    for (std::uint64_t listed : state.ids)
        if (listed >= id) id = listed + 1;
    if (!is_valid_item_id(id)) return std::nullopt;
    return id;
}

Result<ItemMeta> load_pin_meta(const LoadedInbox& inbox, std::uint64_t id) {
    if (!is_valid_item_id(id)) return InboxError::unknown_id;
    ZELK_TRY(pins, check_pins_dir(inbox.root, inbox.agent));
    if (!pins) return InboxError::unknown_id;
    auto meta = read_item_meta(inbox.root, pin_meta_path(inbox.root, inbox.agent, id));
    // A failed read keeps its own error; only a record that is absent becomes unknown_id.
    if (!meta) return meta.error();
    if (!meta->has_value()) return InboxError::unknown_id;
    return std::move((*meta)->meta);
}

json run_save_item(InboxStore& store, const json& agent, const json& id) {
    auto item = read_item_args(agent, id);
    // Bad arguments are answered here, before the inbox is locked or loaded.
    if (!item) return command_response(store, item.error());
    return command_response(store, with_pin_inbox(store, item->agent, item->id, save_item_as_pin));
}

json run_saved_write(InboxStore& store, const json& ref, const json& title, const json& body) {
    return command_response(store, saved_write(store, ref, title, body));
}

json run_saved_remove(InboxStore& store, const json& ref) {
    return command_response(store, saved_remove(store, ref));
}

}  // namespace zelk::inbox
