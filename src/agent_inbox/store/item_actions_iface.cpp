// The runner name rules, the rail order, and the reading and copying of
// stored bodies, as the store needs them.
#include "agent_inbox/store/item_actions_iface.hpp"

#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/snapshot_view.hpp"

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/item_entries.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/op_frame.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "agent_inbox/store/snapshot_view.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include "base/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace zelk::inbox {

namespace {

// Lowercases one code point without regard to the process locale. ASCII is handled by hand, so 'A'
// (65) becomes 'a' (97) with no locale at all; when C.UTF-8 cannot be opened, other characters
// come back unchanged. The locale is opened once and kept for the life of the process.
char32_t to_lower(char32_t c) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (utf8 == static_cast<locale_t>(nullptr)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Maps code point by code point, which is enough for the duplicate check in clean_runner_names;
// the result is compared, not shown.
std::string lower_text(std::u32string_view cps) {
    std::u32string lower;
    lower.reserve(cps.size());
    for (char32_t c : cps) lower.push_back(to_lower(c));
    return utf8_text_of(lower);
}

// An inbox item's or a pin's record and verified body; the inbox is loaded
// for reading and what loading folded in is committed.
Result<BodyRead> read_inbox_body(const OpContext& ctx, bool pin) {
    // An inbox whose kept description still holds would load, reconcile and
    // commit to no change: the item's record and body are read straight
    // away (the hub reads every listed body after each snapshot, and an
    // inbox of a thousand items is costly to load under the root lock).
    if (!pin && kept_view_lists(ctx.root, ctx.agent, ctx.config, ctx.id)) {
        auto meta = read_item_meta_cached(ctx.root, history_dir_path(ctx.root, ctx.agent) / (std::to_string(ctx.id) + ".json"));
        // If the record is missing or cannot be read, the full load below takes over and settles
        // the answer. Once the record is found, a body that fails verification is returned as an
        // error without that second try.
        if (meta && meta->has_value()) {
            ZELK_TRY(body, read_verified_body(ctx.root, (*meta)->meta, history_body_path(ctx.root, ctx.agent, ctx.id)));
            // The false says that this path has changed nothing in the inbox.
            return BodyRead{std::move((*meta)->meta), std::move(body), false};
        }
    }
    ZELK_TRY(loaded, load_frame_inbox(ctx));
    LoadedInbox& inbox = loaded;
    ItemMeta meta;
    std::string text;
    if (pin) {
        ZELK_TRY(pinned, load_pin_meta(inbox, ctx.id));
        ZELK_TRY(body, read_verified_body(ctx.root, pinned, pin_body_path(ctx.root, ctx.agent, ctx.id)));
        meta = std::move(pinned);
        text = std::move(body);
    } else {
        ZELK_TRY(read, read_history_body(inbox, ctx.id));
        meta = std::move(read.first);
        text = std::move(read.second);
    }
    // The commit comes after the reads, so an unknown id or a body that fails verification returns
    // before anything is committed.
    ZELK_TRY(commit_inbox_state(inbox));
    return BodyRead{std::move(meta), std::move(text), inbox.changed};
}

}  // namespace

// Returns none only when the value is not an array; unusable elements are skipped one by one, so
// the list can come back shorter or empty. Names keep their order and, apart from trimming, their
// spelling.
std::optional<std::vector<std::string>> clean_runner_names(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> kept;
    std::vector<std::string> kept_lower;
    for (const auto& element : value) {
        // The limit counts names kept, not elements seen, so rejected elements do not use up
        // places.
        if (kept.size() == kMaxRunners) break;
        if (!element.is_string()) continue;
        const std::u32string cps = utf8_code_points(element.get_ref<const std::string&>());
        auto first = std::find_if_not(cps.begin(), cps.end(), is_unicode_space);
        // The backward search stops at first, so text made only of spaces gives an empty range
        // instead of running past the start. "  Bob " becomes "Bob".
        auto last = std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), is_unicode_space).base();
        const std::u32string trimmed(first, last);
        // The length is in code points, not bytes, so an accented letter stored as one code point
        // counts once although UTF-8 takes two bytes for it.
        if (trimmed.empty() || trimmed.size() > kMaxRunnerNameChars) continue;
        // Refuses control characters anywhere inside the name: those below 0x20, DEL, and 0x80 to
        // 0x9F.
        if (std::any_of(trimmed.begin(), trimmed.end(),
                        [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }))
            continue;
        // "me" in any case is reserved: it is the runner an inbox falls back to, so a configured
        // runner of that name could not be told apart from it.
        if (trimmed.size() == 2 && (trimmed[0] == 'm' || trimmed[0] == 'M') && (trimmed[1] == 'e' || trimmed[1] == 'E'))
            continue;
        std::string lower = lower_text(trimmed);
        // Names that differ only in case are one runner, and the first spelling wins: "Bob", "BOB"
        // keeps "Bob".
        if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
        kept_lower.push_back(std::move(lower));
        kept.push_back(utf8_text_of(trimmed));
    }
    return kept;
}

// None means that there is no usable cache, whatever the cause; an empty list means that the file
// was sound but named no acceptable runner. The version must be an unsigned number, but its value
// is not compared with anything.
std::optional<std::vector<std::string>> read_runners_cache(const Dir& root) {
    auto zelk = check_private_path(root, root / "zelk");
    if (!zelk || !*zelk) return std::nullopt;
    auto file = read_private_file(root, root / "zelk" / "runners.json", kRunnersCacheCap);
    if (!file || !file->has_value()) return std::nullopt;
    JsonParseOptions options;
    options.duplicates = DuplicateKeys::refuse;
    auto parsed = parse_json((*file)->bytes, options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto version = parsed->find("version");
    auto runners = parsed->find("runners");
    if (version == parsed->end() || !json_unsigned(*version) || runners == parsed->end() || !runners->is_array())
        return std::nullopt;
    // Stricter than clean_runner_names, which would skip the element: a single non-string here
    // makes the whole file unusable.
    for (const auto& r : *runners)
        if (!r.is_string()) return std::nullopt;
    return clean_runner_names(*runners);
}

// Follows the order of the digit keys on a keyboard: 1 to 9, then 0 as 10, then agents without a
// digit as 11, then parked ones as 12. Parked is tested first, so a parked agent with digit 3
// still goes last. The stable sort keeps the given order among equals.
void sort_agents_by_digit(std::vector<AgentRecord>& agents) {
    auto key = [](const AgentRecord& a) {
        if (a.parked) return 12;
        if (!a.digit) return 11;
        return (*a.digit)[0] == '0' ? 10 : (*a.digit)[0] - '0';
    };
    std::stable_sort(agents.begin(), agents.end(),
                     [&](const AgentRecord& a, const AgentRecord& b) { return key(a) < key(b); });
}

bool is_configured_agent(std::span<const std::string> inboxes, std::string_view agent) {
    return std::find(inboxes.begin(), inboxes.end(), agent) != inboxes.end();
}

// A missing file is an inbox of commands not yet used and gives an empty state; a file that is
// there but does not parse is an io error, so it is not mistaken for an empty one.
Result<CommandsState> read_commands_state(const Dir& root) {
    auto file = read_private_file(root, root / "commands" / "state.json", kStateCap);
    if (!file) return file.error();
    if (!file->has_value()) return CommandsState{{}, 1};
    auto state = read_commands_state_text((*file)->bytes);
    if (!state) return InboxError::io;
    return std::move(*state);
}

// The lock is taken before the state is read and stays in scope to the end, so the list, the
// record and the body are read under the same lock. state.json decides what exists: files for an
// id it does not list are not served.
Result<BodyRead> read_command_body(const Dir& root, std::uint64_t id, platform::Clock& clock) {
    ZELK_TRY(lock, acquire_lock(root, root / "commands" / ".lock", clock));
    ZELK_TRY(state, read_commands_state(root));
    if (std::find(state.ids.begin(), state.ids.end(), id) == state.ids.end()) return InboxError::unknown_id;
    const std::string n = std::to_string(id);
    auto meta = read_item_meta(root, root / "commands" / (n + ".json"));
    if (!meta) return meta.error();
    if (!meta->has_value()) return InboxError::unknown_id;
    ZELK_TRY(text, read_verified_body(root, (*meta)->meta, root / "commands" / (n + ".body")));
    return BodyRead{std::move((*meta)->meta), std::move(text), false};
}

Result<BodyRead> read_pin_body(const OpContext& ctx) { return read_inbox_body(ctx, true); }
Result<BodyRead> read_item_body(const OpContext& ctx) { return read_inbox_body(ctx, false); }

// Makes sure that the item has a sidecar entry matching its loaded meta record. The id is marked
// as touched even when no record is found and unknown_id is returned.
Status ensure_entry(LoadedInbox& inbox, std::uint64_t id) {
    inbox.touched_ids.insert(id);
    auto it = inbox.metas.find(id);
    if (it == inbox.metas.end()) return InboxError::unknown_id;
    const ItemMetaFile& mf = it->second;
    Sidecar& sc = inbox.sidecar;
    Entry* e = get_entry(sc.items, id);
    if (!e) {
        Entry fresh;
        // A new entry takes the state that the item already has in effect, worked out before the
        // entry exists, so creating it does not alter how the item appears. Its state time is the
        // record's own timestamp, or the load time if that does not parse.
        fresh.state = effective_state(&sc, inbox.queue_ids, id);
        auto stamp = parse_rfc3339_ms(mf.meta.timestamp);
        fresh.state_at = format_timestamp_ms(stamp ? *stamp : inbox.loaded_at);
        e = &sc.items.emplace(id, std::move(fresh)).first->second;
    }
    // Renewed on existing entries too, so that the hash, time and file time describe the record as
    // now loaded.
    e->sha256 = mf.meta.sha256;
    e->meta_at = mf.meta.timestamp;
    e->meta_mtime = mf.mtime_ns;
    return {};
}

// The text reaches the clipboard before any state changes, so a failed copy leaves the item
// waiting. A failure after that point is returned although the clipboard already holds the text.
Result<CopyOutcome> copy_item(const OpContext& ctx) {
    ZELK_TRY(loaded, load_frame_inbox(ctx));
    LoadedInbox& inbox = loaded;
    ZELK_TRY(read, read_history_body(inbox, ctx.id));
    if (!ctx.clipboard || ctx.clipboard->clipboard_write_text(read.second)) return InboxError::clipboard;

    // A waiting item becomes copied and leaves the queue; a copied one has
    // its copy time renewed; any other item's record is left as it is.
    const ItemState state = effective_state(inbox.loaded_sidecar(), inbox.queue_ids, ctx.id);
    if (state == ItemState::waiting || state == ItemState::copied) {
        Entry* e = nullptr;
        if (state == ItemState::waiting) {
            ZELK_TRY(moved, set_item_state(inbox, ctx.id, ItemState::copied));
            e = moved;
        } else {
            ZELK_TRY(ensure_entry(inbox, ctx.id));
            e = get_entry(inbox.sidecar.items, ctx.id);
        }
        // Uses the load time, so the times that one operation records agree with each other.
        e->copied_at = format_timestamp_ms(inbox.loaded_at);
        // For an item already copied this normally finds nothing in the queue and leaves
        // state_dirty alone, so renewing the copy time touches just the sidecar.
        dequeue(inbox, ctx.id);
    }
    // Runs for the other states as well, because loading may have folded in changes that still
    // need to be written.
    ZELK_TRY(commit_inbox_state(inbox));
    // The generation follows state.json alone.
    return CopyOutcome{read.first.title, inbox.changed};
}

}  // namespace zelk::inbox
