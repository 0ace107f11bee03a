/*
 * Reads the store's JSON records into structs, writes them back as text or trees, and settles
 * small questions about item states, ids and saved references. One describe overload per record
 * names its keys, members and presence rules; read_record goes through it to read, and record_text
 * and record_tree to write, so an edit there changes every form at once. Text readers parse first
 * and hand the value to read_record, while the file readers add the modification time to the
 * result. Nothing here keeps mutable state between calls. The order of kStateNames must follow the
 * ItemState enum, because names and states are converted by index.
 */
#include "agent_inbox/store/model.hpp"

#include "agent_inbox/store/timefmt.hpp"
#include "base/field_table.hpp"

#include <array>
#include <type_traits>
#include <utility>

namespace zelk::inbox {

using fields::Always;
using fields::IfSet;
using fields::NullOr;
using fields::Or;
using fields::OrNull;
using fields::read_record;
using fields::RecordInfo;
using fields::RecordOf;

// ------------------------------------------------------ the field table

// Each stored record's fields, in declared order: the order of the array
// form and of the pretty layout (the spaced layout writes keys in byte
// order). The same description reads a record, writes the file's text in
// either layout, its tree in file order (ordered_json) and the snapshot's
// sorted tree (json).

constexpr std::array<std::string_view, 7> kStateNames = {"waiting", "copied", "sent", "approved",
                                                         "running", "review", "done"};

// An item state: its name, or an object whose one key is the name.
std::optional<ReadError> read_value(const json& v, std::string_view field, ItemState& out) {
    // Borrows the name from inside `v` without a copy, so it may be used only while `v` is alive
    // and unchanged.
    const std::string* text = nullptr;
    if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        // {"sent": null} reads as sent; {"sent": 1}, an empty object or one with two keys falls
        // through to the type error.
        text = &v.begin().key();
    } else {
        return fields::bad_type(field, "an item state");
    }
    if (auto s = item_state_from(*text)) {
        // `out` is written on this path alone; both error returns leave the caller's state as it
        // was.
        out = *s;
        return std::nullopt;
    }
    // The message lists the names in table order: "unknown variant `x`, expected one of `waiting`,
    // `copied`" and so on, with a comma before each name but the first.
    std::string msg = "unknown variant `" + *text + "`, expected one of";
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        msg += std::string(i ? ", `" : " `") + std::string(kStateNames[i]) + "`";
    return ReadError{msg};
}

// Gives the bare name, so a state read from the object form has the same text as one read from a
// string.
std::string_view field_text(ItemState s) { return item_state_str(s); }

// An item record: history/<id>.json, pins/<id>.json, commands/<id>.json.
template <class V, RecordOf<Hotkey> R>
void describe(V& v, R& h) {
    v("display", h.display, Always{});
    v("keyCode", h.key_code, Always{});
    v("modifiers", h.modifiers, Always{});
}

// These keys are already in byte order, as are those of Hotkey, so the declared order and the
// spaced layout's order agree here.
template <class V, RecordOf<ItemMeta> R>
void describe(V& v, R& m) {
    v("agent", m.agent, Always{});
    v("byteLength", m.byte_length, Always{});
    v("hotkey", m.hotkey, IfSet{});
    v("id", m.id, Always{});
    v("pinned", m.pinned, Always{});
    v("sha256", m.sha256, Always{});
    v("timestamp", m.timestamp, Always{});
    v("title", m.title, Always{});
}

// An inbox's state.json.
template <class V, RecordOf<StateIn> R>
void describe(V& v, R& s) {
    // Not in byte order: the array form is [nextId, historyIds, queueIds], while the spaced text
    // puts historyIds first.
    v("nextId", s.next_id, Always{});
    v("historyIds", s.history_ids, Always{});
    // The member is a plain vector, so after reading there is no telling a null queue from an
    // empty one.
    v("queueIds", s.queue_ids, NullOr<std::vector<std::uint64_t>>{});
}

// commands/state.json.
template <class V, RecordOf<CommandsState> R>
void describe(V& v, R& s) {
    // The list comes before the next id, the reverse of state.json, which matters to the array
    // form: [[2, 1], 3] is two ids and next id 3.
    v("ids", s.ids, Always{});
    v("nextId", s.next_id, Always{});
}

template <class V, RecordOf<RedactionRow> R>
void describe(V& v, R& r) {
    v("name", r.name, Or<std::string>{});
    v("hint", r.hint, Or<std::string>{});
    v("sensitivity", r.sensitivity, Or<std::string>{});
    v("included", r.included, Or<bool>{false});
}

template <class V, RecordOf<Redaction> R>
void describe(V& v, R& r) {
    v("tool", r.tool, Always{});
    v("summary", r.summary, Or<std::string>{});
    v("rows", r.rows, Or<std::vector<RedactionRow>>{});
    v("count", r.count, IfSet{});
}

template <class V, RecordOf<ResultMeta> R>
void describe(V& v, R& r) {
    // Moving a line here shifts the meaning of every later position in the array form, and
    // reorders the sidecar file's keys.
    v("path", r.path, Always{});
    v("sha256", r.sha256, Always{});
    v("byteLength", r.byte_length, Always{});
    v("ext", r.ext, Always{});
    v("source", r.source, Always{});
    v("by", r.by, Always{});
    v("redaction", r.redaction, Always{});
    v("attachedAt", r.attached_at, Always{});
    v("approvedAt", r.approved_at, OrNull{});
    v("lineCopiedAt", r.line_copied_at, OrNull{});
}

template <class V, RecordOf<Note> R>
void describe(V& v, R& n) {
    v("kind", n.kind, Always{});
    v("text", n.text, Always{});
    v("sentAt", n.sent_at, Always{});
    v("undoableUntil", n.undoable_until, Always{});
}

// Declared order puts sha256 ahead of approvedAt in the file, while the sorted tree from
// entry_step_value has them the other way round.
template <class V, RecordOf<Entry> R>
void describe(V& v, R& e) {
    v("sha256", e.sha256, IfSet{});
    v("metaAt", e.meta_at, IfSet{});
    v("metaMtime", e.meta_mtime, IfSet{});
    v("type", e.type, IfSet{});
    v("runId", e.run_id, IfSet{});
    v("state", e.state, Always{});
    v("stateAt", e.state_at, Always{});
    v("copiedAt", e.copied_at, OrNull{});
    v("runBy", e.run_by, OrNull{});
    v("approvedAt", e.approved_at, OrNull{});
    v("runningAt", e.running_at, OrNull{});
    v("reviewAt", e.review_at, OrNull{});
    v("doneAt", e.done_at, OrNull{});
    // As with queueIds, the member is a plain vector with no separate null state.
    v("notes", e.notes, NullOr<std::vector<Note>>{});
    v("result", e.result, OrNull{});
}

template <class V, RecordOf<Seen> R>
void describe(V& v, R& s) {
    v("sha256", s.sha256, Always{});
    // Required here, though the same key is optional in Member and Entry; the struct has a plain
    // string to match.
    v("metaAt", s.meta_at, Always{});
    v("metaMtime", s.meta_mtime, IfSet{});
}

template <class V, RecordOf<Member> R>
void describe(V& v, R& m) {
    v("id", m.id, Always{});
    v("title", m.title, Always{});
    v("sha256", m.sha256, Always{});
    v("metaAt", m.meta_at, IfSet{});
    v("metaMtime", m.meta_mtime, IfSet{});
}

template <class V, RecordOf<Run> R>
void describe(V& v, R& r) {
    v("title", r.title, Always{});
    v("createdAt", r.created_at, Always{});
    v("members", r.members, Always{});
}

// The fallbacks repeat the struct's own initial values (version 1, run_by "me", last_seen_id 0),
// so change both together, or a fresh record and one read with fallbacks will differ.
template <class V, RecordOf<Sidecar> R>
void describe(V& v, R& s) {
    v("version", s.version, Or<std::uint32_t>{1});
    v("agent", s.agent, Or<std::string>{});
    v("runBy", s.run_by, Or<std::string>{"me"});
    v("lastSeenId", s.last_seen_id, Or<std::uint64_t>{0});
    v("lastSeen", s.last_seen, IfSet{});
    v("runs", s.runs, Or<std::map<std::string, Run>>{});
    // The map is keyed by number, so it goes through item 2 before item 10, where keys compared as
    // text would put "10" first.
    v("items", s.items, Or<std::map<std::uint64_t, Entry>>{});
}

// The empty type_identity argument picks the overload by type alone, so a record's name is
// available without a record. Each type with a describe overload has one of these.
constexpr RecordInfo record_info(std::type_identity<Hotkey>) { return {"Hotkey"}; }
constexpr RecordInfo record_info(std::type_identity<ItemMeta>) { return {"ItemMeta"}; }
constexpr RecordInfo record_info(std::type_identity<StateIn>) { return {"StateIn"}; }
constexpr RecordInfo record_info(std::type_identity<CommandsState>) { return {"CommandsState"}; }
constexpr RecordInfo record_info(std::type_identity<RedactionRow>) { return {"RedactionRow"}; }
constexpr RecordInfo record_info(std::type_identity<Redaction>) { return {"Redaction"}; }
constexpr RecordInfo record_info(std::type_identity<ResultMeta>) { return {"ResultMeta"}; }
constexpr RecordInfo record_info(std::type_identity<Note>) { return {"Note"}; }
constexpr RecordInfo record_info(std::type_identity<Entry>) { return {"Entry"}; }
constexpr RecordInfo record_info(std::type_identity<Seen>) { return {"Seen"}; }
constexpr RecordInfo record_info(std::type_identity<Member>) { return {"Member"}; }
constexpr RecordInfo record_info(std::type_identity<Run>) { return {"Run"}; }
constexpr RecordInfo record_info(std::type_identity<Sidecar>) { return {"Sidecar"}; }

namespace {

// Makes a text such as {"id":1,"id":2} fail to parse instead of letting one of the two values win
// silently. This has to happen during parsing, since a parsed object holds one value per key.
JsonParseOptions strict_keys() {
    JsonParseOptions o;
    o.duplicates = DuplicateKeys::refuse;
    return o;
}

// The sink of a record's text.
class TextSink {
public:
    explicit TextSink(JsonTextWriter& w) : w_(w) {}
    // The spaced layout writes an object's keys in byte order.
    bool keys_sorted() const { return w_.layout() == JsonLayout::spaced; }
    void id_list(std::string_view key, std::span<const std::uint64_t> ids) { w_.write_id_list_field(key, ids); }
    // The overload chosen decides the JSON type. A bare const char* would convert to bool before
    // std::string_view, so texts must arrive as a string or a view.
    void scalar(std::string_view key, std::string_view v) { w_.write_string_field(key, v); }
    void scalar(std::string_view key, std::uint64_t v) { w_.write_u64_field(key, v); }
    void scalar(std::string_view key, std::int64_t v) { w_.write_i64_field(key, v); }
    void scalar(std::string_view key, bool v) { w_.write_bool_field(key, v); }
    // Null goes out in the same order as the containers below: entry, key, then value.
    void scalar(std::string_view key, std::nullptr_t) {
        w_.begin_json_entry();
        w_.write_key(key);
        w_.write_null();
    }
    // Leaves the object open; the fields that follow land inside it until the matching close().
    void open_object(std::string_view key) {
        w_.begin_json_entry();
        w_.write_key(key);
        w_.begin_object();
    }
    void open_array(std::string_view key) {
        w_.begin_json_entry();
        w_.write_key(key);
        w_.begin_array();
    }
    // Array elements have no key, so this goes straight from the entry to the object.
    void open_element() {
        w_.begin_json_entry();
        w_.begin_object();
    }
    // One call serves objects and arrays alike, ending the innermost open one, so opens and closes
    // must pair up.
    void close() { w_.end_json_container(); }

private:
    // Not owned; the writer must outlive the sink.
    JsonTextWriter& w_;
};

// A record's text in the given layout.
template <class R>
JsonTextWriter record_text(const R& record, JsonLayout layout) {
    // The outer braces are written here because put_fields adds only the fields. The writer itself
    // is returned, not its text, so that sidecar_text can ask valid() before taking the string.
    JsonTextWriter w(layout);
    w.begin_object();
    TextSink sink(w);
    fields::put_fields(sink, record);
    w.end_json_container();
    return w;
}

// The tree type sets the key order: ordered_json keeps the order of insertion, json sorts.
template <class J, class R>
J record_tree(const R& record) {
    return fields::record_tree<J>(record);
}

}  // namespace

// ------------------------------------------------------------ item files

Decoded<Hotkey> read_hotkey(const json& value) { return read_record<Hotkey>(value); }

// Works on a value parsed elsewhere, so repeated keys can no longer be noticed here;
// read_item_meta_text refuses them at the parse.
Decoded<ItemMeta> read_item_meta_value(const json& value) { return read_record<ItemMeta>(value); }

Decoded<ItemMeta> read_item_meta_text(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    return read_item_meta_value(parsed);
}

Result<std::optional<ItemMetaFile>> read_item_meta_at(int dirfd, const std::string& name) {
    auto file = read_private_file_at(dirfd, name, kMetaCap);
    // Two layers to unwrap in order: the outer result holds a failure, the inner optional an
    // absent file. Only after both checks may the bytes be used.
    if (!file) return file.error();
    if (!file->has_value()) return std::optional<ItemMetaFile>();
    auto meta = read_item_meta_text((*file)->bytes);
    // The reason from the ReadError is dropped; callers can't tell malformed text from a failed
    // read that also gave `io`.
    if (!meta) return InboxError::io;
    // The time comes from the stat returned with the bytes, not from a second lookup by name,
    // which could meet a file replaced in between.
    const struct stat& st = (*file)->st;
    return std::optional<ItemMetaFile>(
        ItemMetaFile{std::move(*meta), timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
}

Result<std::optional<ItemMetaFile>> read_item_meta(const Dir& root, const fs::path& path) {
    auto entry = open_parent_dir(root, path);
    if (!entry) return entry.error();
    // No parent folder to open counts as an absent record, not as an error.
    if (!entry->has_value()) return std::optional<ItemMetaFile>();
    // The descriptor is borrowed from `entry`, which has to stay alive until the read returns.
    return read_item_meta_at((*entry)->dir.get(), (*entry)->name);
}

Result<std::optional<ItemMetaFile>> read_item_meta(const fs::path& path) {
    auto file = read_private_file(path, kMetaCap);
    if (!file) return file.error();
    if (!file->has_value()) return std::optional<ItemMetaFile>();
    auto meta = read_item_meta_text((*file)->bytes);
    if (!meta) return InboxError::io;
    const struct stat& st = (*file)->st;
    return std::optional<ItemMetaFile>(
        ItemMetaFile{std::move(*meta), timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
}

Decoded<StateIn> read_state_in(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    return read_record<StateIn>(parsed);
}

Decoded<CommandsState> read_commands_state_text(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    return read_record<CommandsState>(parsed);
}

std::string write_item_meta(const ItemMeta& meta) { return record_text(meta, JsonLayout::spaced).take(); }

std::string write_state_json(std::span<const std::uint64_t> history_ids, std::int64_t next_id,
                             std::span<const std::uint64_t> queue_ids) {
    // Filled by position in the struct's member order (next id, history, queue), which differs
    // from the parameter order. Both spans are copied.
    const StateIn state{next_id, {history_ids.begin(), history_ids.end()}, {queue_ids.begin(), queue_ids.end()}};
    return record_text(state, JsonLayout::spaced).take();
}

std::string write_commands_state(const CommandsState& state) {
    return record_text(state, JsonLayout::spaced).take();
}

json saved_ref_value(const SavedRef& ref) {
    json v = json::object();
    v["id"] = ref.id;
    // Items and pins belong to an agent and carry its name; a command gets no agent key. A new
    // kind without a case here would come out with its id alone.
    switch (ref.kind) {
        case RefKind::item:
            v["agent"] = ref.agent;
            v["kind"] = "item";
            break;
        case RefKind::pin:
            v["agent"] = ref.agent;
            v["kind"] = "pin";
            break;
        case RefKind::command:
            v["kind"] = "command";
            break;
    }
    return v;
}

Result<SavedRef> parse_saved_ref(const json& value) {
    if (!value.is_object()) return InboxError::bad_args;
    auto kind = value.find("kind");
    auto id = value.find("id");
    // The string check has to come before get_ref below, which throws on a value of another type.
    if (kind == value.end() || !kind->is_string() || id == value.end()) return InboxError::bad_args;
    auto id_value = fields::u64_of(*id, "id");
    if (!id_value) return InboxError::bad_args;
    SavedRef ref;
    ref.id = *id_value;
    const auto& k = kind->get_ref<const std::string&>();
    // Returns before the agent lookup, so an agent key beside a command is ignored and ref.agent
    // stays empty, which keeps equal commands comparing equal.
    if (k == "command") {
        ref.kind = RefKind::command;
        return ref;
    }
    // Needed before the choice below, which would take any word other than "item" for a pin.
    if (k != "item" && k != "pin") return InboxError::bad_args;
    ref.kind = k == "item" ? RefKind::item : RefKind::pin;
    auto agent = value.find("agent");
    if (agent == value.end() || !agent->is_string()) return InboxError::bad_args;
    ref.agent = agent->get<std::string>();
    return ref;
}

// ------------------------------------------------------------ results

Decoded<Redaction> read_redaction(const json& value) { return read_record<Redaction>(value); }

Decoded<std::optional<ResultMeta>> read_result_meta(const json& value) {
    // Null is a successful reading of no result, kept apart from a value that fails to read.
    if (value.is_null()) return std::optional<ResultMeta>();
    ZELK_TRY(r, read_record<ResultMeta>(value));
    return std::optional<ResultMeta>(std::move(r));
}

// Both the path and the extension come from the record, so comparing them alone would pass any
// extension that agrees with its own path; hence the list check first. Agent "a", id 7 and ext
// "md" match only "results/a/7.md", and "results/a/07.md" is refused.
bool result_matches_item(const ResultMeta& result, std::string_view agent, std::uint64_t id) {
    bool known = false;
    for (auto e : kResultExts) known = known || result.ext == e;
    if (!known) return false;
    return result.path == "results/" + std::string(agent) + "/" + std::to_string(id) + "." + result.ext;
}

ordered_json result_meta_json(const ResultMeta& r) { return record_tree<ordered_json>(r); }

// Adds to the caller's object and leaves its other keys alone. The key and the IfSet rule repeat
// those in Redaction's describe and must stay the same as there.
void serialize_count_entry(json& redaction, const std::optional<std::uint64_t>& count) {
    fields::TreeSink<json> sink(redaction);
    fields::Put<fields::TreeSink<json>> put(sink);
    put("count", count, IfSet{});
}

void serialize_redaction_entry(json& result, const Redaction& redaction) {
    fields::TreeSink<json> sink(result);
    fields::put(sink, "redaction", redaction);
}

void serialize_result_entry(json& step, const std::optional<ResultMeta>& result) {
    fields::TreeSink<json> sink(step);
    fields::Put<fields::TreeSink<json>> put(sink);
    // The same key and rule as in Entry's describe, so a step built piece by piece agrees with
    // entry_step_value.
    put("result", result, OrNull{});
}

// ------------------------------------------------------------ sidecar

std::string_view item_state_str(ItemState s) {
    // A value outside the enum, such as 9, gives "waiting" instead of reading past the table.
    auto i = static_cast<std::size_t>(s);
    return i < kStateNames.size() ? kStateNames[i] : kStateNames[0];
}

// The index found is the enum value: "approved" is at 3 and ItemState::approved is 3. The match is
// exact, including case.
std::optional<ItemState> item_state_from(std::string_view text) {
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == text) return static_cast<ItemState>(i);
    return std::nullopt;
}

// Only the agent is set; the rest are the struct's initial values, with no runs or items. Nothing
// is written to disk.
Sidecar fresh_sidecar(std::string_view agent) {
    Sidecar s;
    s.agent = std::string(agent);
    return s;
}

Decoded<Sidecar> read_sidecar_value(const json& value) { return read_record<Sidecar>(value); }

// A runner name that is no longer in the list, or differs only in case, falls back to "me".
std::string normalize_run_by(std::string_view run_by, std::span<const std::string> runners) {
    if (run_by == "me") return "me";
    for (const auto& r : runners)
        if (r == run_by) return std::string(run_by);
    return "me";
}

// Uses find so that asking about an unknown id adds no entry. The pointer leads into the map and
// stays good until that entry is erased or the map goes away; inserting others doesn't move it.
const Entry* get_entry(const std::map<std::uint64_t, Entry>& items, std::uint64_t id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}

// Changes made through this pointer change the map's own entry.
Entry* get_entry(std::map<std::uint64_t, Entry>& items, std::uint64_t id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}

ItemState effective_state(const Sidecar* sidecar, std::span<const std::uint64_t> queue_ids,
                          std::uint64_t id) {
    // An entry outranks the queue: an item still queued but marked done counts as done. A sidecar
    // without an entry for the id falls through to the queue, as a null one does.
    if (sidecar != nullptr)
        if (const Entry* e = get_entry(sidecar->items, id)) return e->state;
    for (std::uint64_t q : queue_ids)
        if (q == id) return ItemState::waiting;
    // With queue {4} and no entries, 4 is waiting and 5 is copied. Whether the id exists at all
    // isn't checked, so an unknown one is copied too.
    return ItemState::copied;
}

ordered_json entry_json(const Entry& e) { return record_tree<ordered_json>(e); }

ordered_json sidecar_json(const Sidecar& s) { return record_tree<ordered_json>(s); }

std::optional<std::string> sidecar_text(const Sidecar& s) {
    JsonTextWriter w = record_text(s, JsonLayout::pretty);
    // Must come before take(), so that a record with text that isn't UTF-8 yields none and no
    // partial text reaches the caller.
    if (!w.valid()) return std::nullopt;
    return w.take();
}

// Sets only the notes key in an existing step, leaving the rest as it was.
void serialize_notes_entry(json& step, const std::vector<Note>& notes) {
    fields::TreeSink<json> sink(step);
    fields::put(sink, "notes", notes);
}

// Shares its field list with entry_json; only the tree type differs, and with it the key order.
json entry_step_value(const Entry& e) { return record_tree<json>(e); }

}  // namespace zelk::inbox
