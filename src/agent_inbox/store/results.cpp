// Attaching results, the copy line, a runner's returned result and the
// read of a body by reference. Each runs under the root lock and the
// inbox's lock (a saved command's read under the library's lock instead).
#include "agent_inbox/store/results.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/item_entries.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/private_fs.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace zelk::inbox {

namespace {

// The values accepted for "source". They split in write_result_and_sidecar: "runner" goes only
// with an approval, "pasted" and "file" only without one.
constexpr std::array<std::string_view, 3> kSources = {"pasted", "file", "runner"};
constexpr std::array<std::string_view, 3> kTools = {"grid", "text", "off"};

template <class List>
bool one_of(const List& list, std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// A missing key and an explicit null look the same to the caller. The null is static because a
// reference is returned; a found value is a reference into `object`, which must therefore outlive
// it.
const json& key_or_null(const json& object, const char* key) {
    static const json null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// A result that passed every check made before the store is touched. The
// text stays in the arguments (up to 2 MiB; never copied).
struct Attachment {
    ItemArgs item;
    // A view into the caller's JSON arguments, so those must stay alive and unchanged for as long
    // as the Attachment is used.
    std::string_view text;
    std::string ext;
    std::string source;
    Redaction redaction;
    bool approve = false;
};

// Checks the arguments alone, without the store: first the JSON types, then the allowed values,
// then the sizes. Wrong types or values give `bad_args`, oversized text or redaction fields give
// `too_large`.
Result<Attachment> read_attachment(const json& args) {
    if (!args.is_object()) return InboxError::bad_args;
    ZELK_TRY(item, read_item_args(key_or_null(args, "agent"), key_or_null(args, "id")));
    const json& text = key_or_null(args, "text");
    const json& ext = key_or_null(args, "ext");
    const json& source = key_or_null(args, "source");
    const json& approve = key_or_null(args, "approve");
    if (!text.is_string() || !ext.is_string() || !source.is_string() || !approve.is_boolean())
        return InboxError::bad_args;
    const json& redaction_value = key_or_null(args, "redaction");
    if (redaction_value.is_null()) return InboxError::bad_args;
    auto redaction = read_redaction(redaction_value);
    if (!redaction) return InboxError::bad_args;
    Attachment a{std::move(item), text.get_ref<const std::string&>(), ext.get<std::string>(), source.get<std::string>(),
                 std::move(*redaction), approve.get<bool>()};
    if (!one_of(kResultExts, a.ext) || !one_of(kSources, a.source) || !one_of(kTools, a.redaction.tool))
        return InboxError::bad_args;
    // Text that is only white space is refused; otherwise the text is stored untrimmed.
    if (trim_space(a.text).empty()) return InboxError::bad_args;
    // The count is optional and its limit inclusive: 10,000,000 passes, 10,000,001 does not.
    if (a.redaction.count && *a.redaction.count > kRedactionCountMax) return InboxError::bad_args;
    // Sizes are in bytes, not characters. The text cap equals kResultCap, the read cap in
    // copy_result_line, so an accepted text can also be read back.
    if (a.text.size() > kResultTextCap || a.redaction.summary.size() > kRedactionSummaryCap ||
        a.redaction.rows.size() > kRedactionRowsCap)
        return InboxError::too_large;
    return a;
}

// Stored next to the result until the new record is written, so that an
// earlier result of the same extension stays whole if writing the record
// fails.
fs::path staged_result_path(const fs::path& root, std::string_view agent, std::uint64_t id, std::string_view ext) {
    // Lies in the folder of the final file because rename_in_dir only renames within one folder.
    // Id 7 with extension "x" gives ".7.x.new"; the further dots keep it out of reach of
    // remove_result_files.
    return root / "results" / std::string(agent) / ("." + std::to_string(id) + "." + std::string(ext) + ".new");
}

// Works in a fixed order: change the loaded record, write the staged text, save the record, rename
// the text into place, then clear leftovers. Each step returns on failure before the next one
// starts.
Result<json> write_result_and_sidecar(const OpContext& ctx, LoadedInbox& inbox, const Attachment& a) {
    const Dir& root = ctx.root;
    ZELK_TRY(find_item_meta(inbox, ctx.id));
    const ItemState state = effective_state(inbox.loaded_sidecar(), inbox.queue_ids, ctx.id);
    // An approval needs an item in review and source "runner"; a plain attach needs a copied or
    // done item and another source. A pasted text for an item in review is thus `bad_state`.
    const bool allowed = a.approve ? state == ItemState::review && a.source == "runner"
                                   : (state == ItemState::copied || state == ItemState::done) && a.source != "runner";
    if (!allowed) return InboxError::bad_state;

    const std::string now = format_timestamp_ms(inbox.loaded_at);
    ResultMeta result;
    result.path = result_path_text(ctx.agent, ctx.id, a.ext);
    result.sha256 = sha256_hex(a.text);
    result.byte_length = a.text.size();
    result.ext = a.ext;
    result.source = a.source;
    result.by = "me";
    result.redaction = a.redaction;
    result.attached_at = now;
    if (a.approve) {
        // An approved result is credited to the entry's `run_by` when there is one, else it stays
        // "me".
        if (const Entry* e = get_entry(inbox.sidecar.items, ctx.id); e && e->run_by) result.by = *e->run_by;
        result.approved_at = now;
        ZELK_TRY(entry, set_item_state(inbox, ctx.id, ItemState::done));
        entry->done_at = now;
    } else {
        ZELK_TRY(ensure_entry(inbox, ctx.id));
    }
    // `at` throws for a missing entry, so both branches above must have provided one first.
    inbox.sidecar.items.at(ctx.id).result = result;

    // ensure_private_dir makes a single level and needs its parent, so "results" comes before the
    // agent's folder.
    ZELK_TRY(ensure_private_dir(root, root / "results"));
    ZELK_TRY(ensure_private_dir(root, results_dir_path(root, ctx.agent)));
    const fs::path staged = staged_result_path(root, ctx.agent, ctx.id, a.ext);
    ZELK_TRY(write_private_atomic(root, staged, a.text));
    // A record that would not stay readable within the loader's cap is
    // refused here (`too_large`) like any failed write: the staged text goes
    // and the earlier result stays.
    if (auto saved = save_sidecar_if_changed(inbox); !saved) {
        (void)remove_file_checked(root, staged);
        return saved.failure();
    }
    // Replaces an earlier result of the same extension in one step, so a reader finds the old text
    // or the new one, never a partial file.
    if (auto moved = rename_in_dir(root, staged, std::to_string(ctx.id) + "." + a.ext); !moved) {
        (void)remove_file_checked(root, staged);
        return moved.failure();
    }
    // The runner's files go last: a failure above returns before this point and leaves them in
    // place.
    if (a.approve) remove_runner_files(root, ctx.agent, ctx.id);
    // Leaves one result per item: after attaching with extension "x", files of the same id with
    // another extension are removed.
    remove_result_files(root, ctx.agent, ctx.id, a.ext);
    json keys = json::object();
    keys["path"] = result.path;
    keys["sha256"] = result.sha256;
    return keys;
}

Result<json> copy_result_line(const OpContext& ctx, LoadedInbox& inbox) {
    const Dir& root = ctx.root;
    ZELK_TRY(find_item_meta(inbox, ctx.id));
    const Entry* e = get_entry(inbox.sidecar.items, ctx.id);
    if (!e || !e->result) return InboxError::bad_state;
    // A copy, so the checks and the chat line do not depend on `e` once the entries are changed
    // below.
    const ResultMeta stored = *e->result;
    // The record is the agent's file too: only the item's own result path
    // is ever read.
    if (!result_matches_item(stored, ctx.agent, ctx.id)) return InboxError::result_mismatch;
    ZELK_TRY(dir, check_results_dir(root, ctx.agent));
    if (!dir) return InboxError::result_mismatch;
    auto file = read_private_file(root, result_file_path(root, ctx.agent, ctx.id, stored.ext), kResultCap);
    // A file over the cap cannot be the recorded one, since attaching refuses such text, so it
    // counts as a mismatch. Other read errors pass through unchanged.
    if (!file) return file.error() == InboxError::too_large ? InboxError::result_mismatch : file.error();
    if (!file->has_value()) return InboxError::result_mismatch;
    const std::string& bytes = (*file)->bytes;
    // The cheap length comparison comes first; the hash is computed only when the lengths agree.
    if (bytes.size() != stored.byte_length || sha256_hex(bytes) != stored.sha256) return InboxError::result_mismatch;

    const std::string line = result_chat_line(ctx.agent, ctx.id, stored.sha256);
    // A true return from clipboard_write_text means failure. The write precedes every change to
    // the record, so a failed copy marks nothing as done.
    if (!ctx.clipboard || ctx.clipboard->clipboard_write_text(line)) return InboxError::clipboard;

    const std::string now = format_timestamp_ms(inbox.loaded_at);
    const ItemState state = effective_state(inbox.loaded_sidecar(), inbox.queue_ids, ctx.id);
    // An item already sent or done keeps its state and its `done_at`; copying the line again only
    // renews `line_copied_at`.
    if (state != ItemState::sent && state != ItemState::done) {
        ZELK_TRY(entry, set_item_state(inbox, ctx.id, ItemState::done));
        entry->done_at = now;
        dequeue(inbox, ctx.id);
    }
    ZELK_TRY(ensure_entry(inbox, ctx.id));
    // Dereferencing `result` relies on the check at the top that the entry has one.
    inbox.sidecar.items.at(ctx.id).result->line_copied_at = now;
    json keys = json::object();
    keys["line"] = line;
    return keys;
}

Result<json> read_runner_result(const OpContext& ctx, LoadedInbox& inbox) {
    ZELK_TRY(find_item_meta(inbox, ctx.id));
    if (effective_state(inbox.loaded_sidecar(), inbox.queue_ids, ctx.id) != ItemState::review)
        return InboxError::bad_state;
    auto dir = open_runner_dir(ctx.root, ctx.agent);
    if (!dir) return InboxError::permissions;
    ZELK_TRY(file, read_owned_file(ctx.root, *dir / (std::to_string(ctx.id) + ".result"), kResultCap));
    // An item in review is expected to have a returned result, so an absent file is an error here,
    // not an empty answer.
    if (!file) return InboxError::io;
    // The text goes into a JSON string, which must be UTF-8; the JSON library throws by default
    // when it serialises anything else.
    if (!is_valid_utf8(*file)) return InboxError::non_utf8_body;
    std::string by = "me";
    if (const Entry* e = inbox.loaded_sidecar() ? get_entry(inbox.sidecar.items, ctx.id) : nullptr; e && e->run_by)
        by = *e->run_by;
    json keys = json::object();
    // The size must be taken before the text is moved out below.
    keys["byteLength"] = file->size();
    keys["by"] = by;
    keys["text"] = std::move(*file);
    return keys;
}

Result<json> read_body(InboxStore& store, const json& ref_value) {
    ZELK_TRY(ref, parse_saved_ref(ref_value));
    ZELK_TRY(read, read_ref_body(store, ref));
    json keys = json::object();
    keys["sha256"] = read.meta.sha256;
    keys["byteLength"] = read.meta.byte_length;
    keys["text"] = std::move(read.text);
    return keys;
}

}  // namespace

std::string result_path_text(std::string_view agent, std::uint64_t id, std::string_view ext) {
    return "results/" + std::string(agent) + "/" + std::to_string(id) + "." + std::string(ext);
}

// `substr` clamps the length, so a hash shorter than eight characters is returned whole.
std::string short_sha(std::string_view sha256) { return std::string(sha256.substr(0, 8)); }

// Agent "a1", id 7 and a hash starting "0123456789" give "inbox result a1 #7 01234567".
std::string result_chat_line(std::string_view agent, std::uint64_t id, std::string_view sha256) {
    return "inbox result " + std::string(agent) + " #" + std::to_string(id) + " " + short_sha(sha256);
}

Result<json> attach_result(InboxStore& store, const json& args) {
    // Arguments are checked before run_on_inbox, so a malformed request never reaches the inbox.
    // The lambda borrows `a`, which in turn borrows the text from `args`.
    ZELK_TRY(a, read_attachment(args));
    return run_on_inbox(store, a.item.agent, a.item.id, true, [&](const OpContext& ctx, LoadedInbox& inbox) {
        return write_result_and_sidecar(ctx, inbox, a);
    });
}

json run_attach_result(InboxStore& store, const json& args) { return command_response(store, attach_result(store, args)); }

json run_copy_line(InboxStore& store, const json& agent, const json& id) {
    auto item = read_item_args(agent, id);
    if (!item) return command_response(store, item.error());
    return command_response(store, run_on_inbox(store, item->agent, item->id, true, copy_result_line));
}

// Answers through plain_response on both the error and the normal path, as reading changes nothing
// in the record.
json run_read_incoming(InboxStore& store, const json& agent, const json& id) {
    auto item = read_item_args(agent, id);
    if (!item) return plain_response(item.error());
    return plain_response(run_on_inbox(store, item->agent, item->id, false, read_runner_result));
}

json run_read_body(InboxStore& store, const json& ref) { return plain_response(read_body(store, ref)); }

}  // namespace zelk::inbox
