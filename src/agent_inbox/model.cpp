/*
 * Converts the inbox's stored records between JSON and C++ structs, driven by one `describe`
 * overload per record that lists its keys, members and rules. Reading parses text to a tree, then
 * `read_record` runs a `Take` visitor over that table and stops at the first bad field. Writing
 * runs a `Put` visitor over the same table into a sink, which produces either text or a tree. A
 * change to a `describe` table therefore changes the accepted input, the file text and the
 * snapshots together. The remaining functions use these paths to load item files, check references
 * and results, and work out an item's state.
 */
#include "agent_inbox/model.hpp"

#include "agent_inbox/timefmt.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace zelk::inbox {

namespace {

// ------------------------------------------------------ reading helpers

ReadError missing(std::string_view field) { return {"missing field `" + std::string(field) + "`"}; }
ReadError bad_type(std::string_view field, std::string_view want) {
    return {"field `" + std::string(field) + "`: expected " + std::string(want)};
}

// The base of the integer readers: `u32_of` narrows its result, and `parse_saved_ref` uses it for
// ids outside any record table.
Decoded<std::uint64_t> u64_of(const json& v, std::string_view field) {
    if (auto u = json_unsigned(v)) return *u;
    return bad_type(field, "an unsigned integer");
}

Decoded<std::uint32_t> u32_of(const json& v, std::string_view field) {
    ZELK_TRY(u, u64_of(v, field));
    // The range test has to come before the cast, which would wrap: 4294967295 passes, while
    // 4294967296 would turn into 0.
    if (u > std::numeric_limits<std::uint32_t>::max()) return bad_type(field, "a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(u);
}

Decoded<std::int64_t> i64_of(const json& v, std::string_view field) {
    if (auto i = json_signed(v)) return *i;
    // A value that is an integer but gave no signed result is out of range, such as
    // 9223372036854775808, so the message names the width. Fractions, strings and other types get
    // the plainer message below.
    if (v.is_number_integer()) return bad_type(field, "a 64-bit integer");
    return bad_type(field, "an integer");
}

Decoded<bool> bool_of(const json& v, std::string_view field) {
    if (!v.is_boolean()) return bad_type(field, "true or false");
    return v.get<bool>();
}

// Used by the readers that start from text. With it a repeated key ends the parse with an error
// instead of one of the two values winning silently. Readers that take a `json` value get a tree
// in which this can no longer be seen.
JsonParseOptions strict_keys() {
    JsonParseOptions o;
    o.duplicates = DuplicateKeys::refuse;
    return o;
}


// Indexed by the numeric value of `ItemState`: `item_state_str` and `item_state_from` cast between
// the two. The order here must match the enum's, and a new state needs its name at the same
// position, or stored states would change meaning.
constexpr std::array<std::string_view, 7> kStateNames = {"waiting", "copied", "sent", "approved",
                                                         "running", "review", "done"};

// Accepts a state as a plain string or as an object with one key whose value is null, so "done"
// and {"done": null} read the same. Writing produces the string form only.
Decoded<ItemState> state_of(const json& v, std::string_view field) {
    const std::string* text = nullptr;
    if (v.is_string()) {
        // `text` points into `v` in both branches and nothing is copied, so it may be used only
        // while `v` lives.
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        // The size test in the condition comes first because an empty object has no first entry to
        // look at.
        text = &v.begin().key();
    } else {
        return bad_type(field, "an item state");
    }
    if (auto s = item_state_from(*text)) return *s;
    std::string msg = "unknown variant `" + *text + "`, expected one of";
    // The separator depends on the index, so the list reads `waiting`, `copied` and so on, with no
    // comma before the first name.
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        msg += std::string(i ? ", `" : " `") + std::string(kStateNames[i]) + "`";
    return ReadError{msg};
}

// An items key: the decimal digits of a u64, no sign, no leading zero.
std::optional<std::uint64_t> item_key(std::string_view k) {
    // 20 digits is the length of the largest u64, 18446744073709551615. Refusing leading zeros
    // gives each id a single spelling, so "7" and "07" cannot both land on entry 7 of the map; "0"
    // itself is accepted.
    if (k.empty() || k.size() > 20 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : k) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap unnoticed.
        // With v = 1844674407370955161 a final digit 5 gives exactly the maximum and passes, while
        // for 6 the bound drops to 1844674407370955160 and the key is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// ------------------------------------------------------ the field table

// Each stored record's fields, described once (`describe`), in declared
// order (the order of the array form and of the pretty layout; the spaced
// layout writes keys in byte order), each with its rule:
//   Always      read: required; written always
//   OrNull      read: absent or null is none; written as null when none
//   IfSet       read: absent or null is none; left out when none
//   Or{v}       read: absent takes v, null is a wrong type; written always
//   NullIsEmpty read: absent or null is an empty list; written always
// The same description reads a record (Take), writes the file's text
// (TextSink, either layout), its tree in file order (TreeSink<ordered_json>)
// and the snapshot's sorted tree (TreeSink<json>).
struct Always {};
// The rule types carry no data; they exist so that overload resolution in `Take` and `Put` picks
// the handling of a field at compile time.
struct OrNull {};
struct IfSet {};
struct NullIsEmpty {};
// `Take` deduces `T` from both the member and the rule, so the fallback's type must be exactly the
// member's type; a mismatch does not compile.
template <class T>
struct Or {
    T fallback;
};

// Lets one `describe` take both a mutable record, which `Take` fills in, and a const one, which
// the writers and counters only look at.
template <class R, class Rec>
concept RecordOf = std::same_as<std::remove_const_t<R>, Rec>;

// An item record: history/<id>.json, pins/<id>.json, commands/<id>.json.
template <class V, RecordOf<Hotkey> R>
void describe(V& v, R& h) {
    v("display", h.display, Always{});
    v("keyCode", h.key_code, Always{});
    v("modifiers", h.modifiers, Always{});
}

// These keys are declared in byte order already, so the spaced layout needs no reordering. In the
// array form an item without a hotkey still needs null in third place, or the values after it
// would shift onto the wrong fields.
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
    // Declared order differs from byte order here: an array is read as nextId, historyIds,
    // queueIds, but the spaced text has historyIds first.
    v("nextId", s.next_id, Always{});
    v("historyIds", s.history_ids, Always{});
    v("queueIds", s.queue_ids, NullIsEmpty{});
}

// commands/state.json.
template <class V, RecordOf<CommandsState> R>
void describe(V& v, R& s) {
    v("ids", s.ids, Always{});
    v("nextId", s.next_id, Always{});
}

// Every field has a fallback, so {} reads as a row of empty strings that is not included. An
// explicit null is still refused.
template <class V, RecordOf<RedactionRow> R>
void describe(V& v, R& r) {
    v("name", r.name, Or<std::string>{});
    v("hint", r.hint, Or<std::string>{});
    v("sensitivity", r.sensitivity, Or<std::string>{});
    v("included", r.included, Or<bool>{false});
}

// Only `tool` is required. A `count` of none is left out of the output, which keeps it distinct
// from a count of 0.
template <class V, RecordOf<Redaction> R>
void describe(V& v, R& r) {
    v("tool", r.tool, Always{});
    v("summary", r.summary, Or<std::string>{});
    v("rows", r.rows, Or<std::vector<RedactionRow>>{});
    v("count", r.count, IfSet{});
}

// `redaction` must be present, though its own table lets nearly all of it be absent. The last two
// times may be missing on input, yet they are written as null, so reading and rewriting a record
// can add those keys.
template <class V, RecordOf<ResultMeta> R>
void describe(V& v, R& r) {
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

// In the array form the first five values may be null, but `state` and `stateAt` sit at positions
// 5 and 6, counted from 0, so an array of fewer than seven values fails. The fields after them may
// be cut off.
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
    v("notes", e.notes, NullIsEmpty{});
    v("result", e.result, OrNull{});
}

template <class V, RecordOf<Seen> R>
void describe(V& v, R& s) {
    v("sha256", s.sha256, Always{});
    v("metaAt", s.meta_at, Always{});
    v("metaMtime", s.meta_mtime, IfSet{});
}

// `metaAt` may be missing in a member, whereas `Seen` requires it.
template <class V, RecordOf<Member> R>
void describe(V& v, R& m) {
    v("id", m.id, Always{});
    v("title", m.title, Always{});
    v("sha256", m.sha256, Always{});
    v("metaAt", m.meta_at, IfSet{});
    v("metaMtime", m.meta_mtime, IfSet{});
}

// An empty `members` array is accepted, but an absent or null one is an error, unlike `notes` in
// an entry.
template <class V, RecordOf<Run> R>
void describe(V& v, R& r) {
    v("title", r.title, Always{});
    v("createdAt", r.created_at, Always{});
    v("members", r.members, Always{});
}

// No key is required, so {} reads as version 1, run by "me", with no runs or items. Apart from
// `lastSeen`, a key that is present must have the right type; null does not select the fallback.
// The version number is read but not compared with anything here.
template <class V, RecordOf<Sidecar> R>
void describe(V& v, R& s) {
    v("version", s.version, Or<std::uint32_t>{1});
    v("agent", s.agent, Or<std::string>{});
    v("runBy", s.run_by, Or<std::string>{"me"});
    v("lastSeenId", s.last_seen_id, Or<std::uint64_t>{0});
    v("lastSeen", s.last_seen, IfSet{});
    v("runs", s.runs, Or<std::map<std::string, Run>>{});
    v("items", s.items, Or<std::map<std::uint64_t, Entry>>{});
}

// The empty primary value means "not a record". Each specialization supplies the name used in
// error messages and also switches on `kIsRecord`, so a new record type needs an entry here as
// well as a `describe`.
template <class T>
constexpr std::string_view kRecordName = "";
template <> constexpr std::string_view kRecordName<Hotkey> = "Hotkey";
template <> constexpr std::string_view kRecordName<ItemMeta> = "ItemMeta";
template <> constexpr std::string_view kRecordName<StateIn> = "StateIn";
template <> constexpr std::string_view kRecordName<CommandsState> = "CommandsState";
template <> constexpr std::string_view kRecordName<RedactionRow> = "RedactionRow";
template <> constexpr std::string_view kRecordName<Redaction> = "Redaction";
template <> constexpr std::string_view kRecordName<ResultMeta> = "ResultMeta";
template <> constexpr std::string_view kRecordName<Note> = "Note";
template <> constexpr std::string_view kRecordName<Entry> = "Entry";
template <> constexpr std::string_view kRecordName<Seen> = "Seen";
template <> constexpr std::string_view kRecordName<Member> = "Member";
template <> constexpr std::string_view kRecordName<Run> = "Run";
template <> constexpr std::string_view kRecordName<Sidecar> = "Sidecar";

// Decides whether a nested value is read through `read_record` and written as an object, or
// treated as a scalar.
template <class T>
constexpr bool kIsRecord = !kRecordName<T>.empty();

// ------------------------------------------------------ reading

template <class T>
Decoded<T> read_record(const json& value);

// One value of a field, by its type.
std::optional<ReadError> read_value(const json& v, std::string_view field, std::string& out) {
    if (!v.is_string()) return bad_type(field, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}

// Turns a reader that returns a value or an error into the form `Take` wants: the value goes to
// `out`, and the error, if there is one, is returned. On failure `out` is left as it was.
template <class T, class F>
std::optional<ReadError> read_with(const json& v, std::string_view field, T& out, F read) {
    auto r = read(v, field);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

std::optional<ReadError> read_value(const json& v, std::string_view field, std::uint64_t& out) {
    return read_with(v, field, out, u64_of);
}
std::optional<ReadError> read_value(const json& v, std::string_view field, std::uint32_t& out) {
    return read_with(v, field, out, u32_of);
}
std::optional<ReadError> read_value(const json& v, std::string_view field, std::int64_t& out) {
    return read_with(v, field, out, i64_of);
}
std::optional<ReadError> read_value(const json& v, std::string_view field, bool& out) {
    return read_with(v, field, out, bool_of);
}
std::optional<ReadError> read_value(const json& v, std::string_view field, ItemState& out) {
    return read_with(v, field, out, state_of);
}

template <class T>
    requires kIsRecord<T>
std::optional<ReadError> read_value(const json& v, std::string_view, T& out) {
    // The outer field's name is dropped because `read_record` builds its own messages from the
    // inner keys. A bad `path` inside `result` is thus reported as field `path`, without the outer
    // name.
    return read_with(v, "", out, [](const json& value, std::string_view) { return read_record<T>(value); });
}

template <class T>
std::optional<ReadError> read_value(const json& v, std::string_view field, std::vector<T>& out) {
    // Null is refused here; `NullIsEmpty` fields and optionals deal with null before they call
    // this.
    if (!v.is_array()) return bad_type(field, std::is_same_v<T, std::uint64_t> ? "an array of ids" : "an array");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        // Each element is created first and filled in place. On failure a half-read element stays
        // in `out`, which does no harm because `read_record` then discards the whole record.
        // Scalar elements report the list's field name, not their index.
        if (auto err = read_value(e, field, out.emplace_back())) return err;
    }
    return std::nullopt;
}

template <class T>
std::optional<ReadError> read_value(const json& v, std::string_view field, std::map<std::string, T>& out) {
    if (!v.is_object()) return bad_type(field, "an object");
    out.clear();
    for (const auto& [key, e] : v.items()) {
        // Creates the entry under its key and reads straight into it, so here too an error leaves
        // a partial map behind for the caller to drop.
        if (auto err = read_value(e, field, out[key])) return err;
    }
    return std::nullopt;
}

template <class T>
std::optional<ReadError> read_value(const json& v, std::string_view field, std::map<std::uint64_t, T>& out) {
    if (!v.is_object()) return bad_type(field, "an object");
    out.clear();
    for (const auto& [key, e] : v.items()) {
        auto id = item_key(key);
        // One malformed key fails the whole map instead of being skipped, so no stored item
        // disappears unnoticed.
        if (!id) return ReadError{std::string(field) + ": key `" + key + "` is not an item id"};
        if (auto err = read_value(e, field, out[*id])) return err;
    }
    return std::nullopt;
}

// Reads the fields of one record, given as an object (keys in any order,
// unknown keys skipped) or as an array of its values in declared order.
// The first failing field ends the reading.
class Take {
public:
    // Keeps a reference only, so the JSON value must outlive this object. It must be an array or
    // an object, which `read_record` checks beforehand.
    explicit Take(const json& v) : v_(v) {}

    template <class T>
    void operator()(std::string_view key, T& out, Always) {
        // Each overload calls `next` before it looks at `error`. Once an error is set, later
        // fields return without touching it, so the first one survives while `describe` runs on to
        // its end.
        const json* p = next(key);
        if (error) return;
        // Only absence counts as missing. A null is passed on to `read_value`, which reports it as
        // a wrong type.
        if (p == nullptr) error = missing(key);
        else error = read_value(*p, key, out);
    }
    template <class T>
    void operator()(std::string_view key, std::optional<T>& out, OrNull) {
        read_optional(key, out);
    }
    template <class T>
    void operator()(std::string_view key, std::optional<T>& out, IfSet) {
        read_optional(key, out);
    }
    template <class T>
    void operator()(std::string_view key, T& out, Or<T> rule) {
        const json* p = next(key);
        if (error) return;
        // The fallback is written explicitly, so the result does not depend on the member's
        // default initializer.
        if (p == nullptr) out = std::move(rule.fallback);
        else error = read_value(*p, key, out);
    }
    template <class T>
    void operator()(std::string_view key, std::vector<T>& out, NullIsEmpty) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr || p->is_null()) out.clear();
        else error = read_value(*p, key, out);
    }

    std::optional<ReadError> error;

private:
    template <class T>
    void read_optional(std::string_view key, std::optional<T>& out) {
        const json* p = next(key);
        if (error) return;
        if (p == nullptr || p->is_null()) {
            out.reset();
            return;
        }
        // Reads into a local value first, so the optional is never set to something half read.
        T value{};
        error = read_value(*p, key, value);
        if (!error) out = std::move(value);
    }

    // Finds a field by position in an array and by key in an object. A short array yields no value
    // for its tail, which then follows each field's absence rule: [7, [1, 2]] as a `StateIn` gives
    // nextId 7, historyIds 1 and 2, and an empty queue.
    const json* next(std::string_view key) {
        const std::size_t i = index_++;
        if (v_.is_array()) return i < v_.size() ? &v_[i] : nullptr;
        auto it = v_.find(key);
        return it == v_.end() ? nullptr : &*it;
    }

    const json& v_;
    // Advances once per described field, found or not; skipping a step would shift the later
    // values of an array.
    std::size_t index_ = 0;
};

// Counts a record's fields.
struct CountFields {
    std::size_t n = 0;
    template <class T, class Rule>
    void operator()(std::string_view, const T&, Rule) {
        ++n;
    }
};

// The single entry point for reading any record, nested ones included. The caller gets a complete
// record or an error, never a partly filled one.
template <class T>
Decoded<T> read_record(const json& value) {
    const std::string record(kRecordName<T>);
    T out{};
    if (value.is_array()) {
        // The limit comes from the table itself, so it follows when a field is added. A `StateIn`
        // array may hold up to three values and a fourth is refused, whereas unknown keys in an
        // object are ignored.
        CountFields count;
        describe(count, std::as_const(out));
        if (value.size() > count.n) return ReadError{"too many values for " + record};
    } else if (!value.is_object()) {
        return ReadError{"expected " + record + " as an object or an array"};
    }
    Take take(value);
    describe(take, out);
    if (take.error) return std::move(*take.error);
    return out;
}

// ------------------------------------------------------ writing

// The sinks: one scalar entry, or an object or array opened under a key
// (or as the next element of the open array) and closed again.
class TextSink {
public:
    // Borrows the writer; whoever owns it opens and closes the outermost object, as `record_text`
    // does.
    explicit TextSink(JsonTextWriter& w) : w_(w) {}
    // The spaced layout writes an object's keys in byte order.
    bool keys_sorted() const { return w_.layout() == JsonLayout::spaced; }
    void id_list(std::string_view key, std::span<const std::uint64_t> ids) { w_.write_id_list_field(key, ids); }
    void scalar(std::string_view key, std::string_view v) { w_.write_string_field(key, v); }
    void scalar(std::string_view key, std::uint64_t v) { w_.write_u64_field(key, v); }
    void scalar(std::string_view key, std::int64_t v) { w_.write_i64_field(key, v); }
    void scalar(std::string_view key, bool v) { w_.write_bool_field(key, v); }
    // A null goes through the same three steps as the containers below: start the entry, write the
    // key, then the value.
    void scalar(std::string_view key, std::nullptr_t) {
        w_.begin_json_entry();
        w_.write_key(key);
        w_.write_null();
    }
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
    // Array elements have no key, so unlike `open_object` this writes none.
    void open_element() {
        w_.begin_json_entry();
        w_.begin_object();
    }
    void close() { w_.end_json_container(); }

private:
    JsonTextWriter& w_;
};

template <class J>
class TreeSink {
public:
    // `top` must be an object or null, because fields are stored with `operator[]`. It may already
    // hold other keys; a field written under an existing key replaces the old value.
    explicit TreeSink(J& top) : stack_{&top} {}
    // The tree type settles the key order itself: `json` sorts, and `ordered_json` keeps the order
    // of insertion, which is the declared order wanted there.
    static bool keys_sorted() { return false; }
    void id_list(std::string_view key, std::span<const std::uint64_t> ids) {
        J& list = slot(key) = J::array();
        for (std::uint64_t id : ids) list.push_back(id);
    }
    void scalar(std::string_view key, std::string_view v) { slot(key) = std::string(v); }
    void scalar(std::string_view key, std::uint64_t v) { slot(key) = v; }
    void scalar(std::string_view key, std::int64_t v) { slot(key) = v; }
    void scalar(std::string_view key, bool v) { slot(key) = v; }
    void scalar(std::string_view key, std::nullptr_t) { slot(key) = nullptr; }
    void open_object(std::string_view key) { open(slot(key) = J::object()); }
    void open_array(std::string_view key) { open(slot(key) = J::array()); }
    void open_element() {
        // The pointer is taken after the append, since growing the array can move its elements.
        stack_.back()->push_back(J::object());
        stack_.push_back(&stack_.back()->back());
    }
    void close() { stack_.pop_back(); }

private:
    J& slot(std::string_view key) { return (*stack_.back())[std::string(key)]; }
    void open(J& placed) { stack_.push_back(&placed); }
    // Raw pointers into the tree stay valid because only the innermost open container grows. A
    // sibling is added to the parent only after `close`, so storage holding an open child is not
    // moved. Calls to open and close must therefore pair up strictly.
    std::vector<J*> stack_;  // the open containers, outermost first
};

// Declared early because writing is recursive: `Put` calls `put`, which calls `put_fields` for a
// nested record, which makes another `Put`.
template <class Out>
class Put;

// Collects a record's keys.
struct KeyNames {
    // The views refer to the string literals in the `describe` tables, so they stay valid after
    // the visit.
    std::vector<std::string_view> keys;
    template <class T, class Rule>
    void operator()(std::string_view key, const T&, Rule) {
        keys.push_back(key);
    }
};

// The positions of a record's fields in byte order of their keys; empty
// when the declared order is that order already.
template <class R>
const std::vector<std::size_t>& key_order() {
    // Computed once per record type, on first use, and shared from then on; the language makes
    // this initialization thread-safe. For `StateIn` the declared keys nextId, historyIds,
    // queueIds give {1, 0, 2}.
    static const std::vector<std::size_t> order = [] {
        // The sample's values do not matter; it is there only because `describe` needs a record to
        // visit.
        const R sample{};
        KeyNames names;
        describe(names, sample);
        std::vector<std::size_t> out(names.keys.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        std::stable_sort(out.begin(), out.end(),
                         [&](std::size_t a, std::size_t b) { return names.keys[a] < names.keys[b]; });
        // Sorted positions mean nothing moved. Returning an empty list then lets `put_fields`
        // write in one pass.
        if (std::is_sorted(out.begin(), out.end())) out.clear();
        return out;
    }();
    return order;
}

// Writes one field of a record, the n-th declared.
template <class Out>
class PutNth {
public:
    PutNth(Out& o, std::size_t n) : put_(o), n_(n) {}
    template <class T, class Rule>
    void operator()(std::string_view key, const T& v, Rule rule) {
        // The counter advances for every field, but just the one at `n_` is written. The counter
        // is not reset, so each pass over a record needs a new object.
        if (i_++ == n_) put_(key, v, rule);
    }

private:
    Put<Out> put_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Writes the fields of a record into the open object: in declared order,
// or in byte order of the keys where the sink wants that.
template <class Out, class R>
void put_fields(Out& o, const R& record) {
    // Nested records come back through this function, so the sink's key order holds at every
    // depth. Reordering costs one full walk of the table per field: three walks of three fields
    // for `StateIn`.
    if (o.keys_sorted()) {
        if (const auto& order = key_order<R>(); !order.empty()) {
            for (std::size_t n : order) {
                PutNth<Out> one(o, n);
                describe(one, record);
            }
            return;
        }
    }
    Put<Out> fields(o);
    describe(fields, record);
}

// A field's value, by its type.
template <class Out, class T>
void put(Out& o, std::string_view key, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        o.scalar(key, std::string_view(v));
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        // Widened explicitly because the sinks have no 32-bit overload, and a plain call would be
        // ambiguous between the 64-bit and bool ones.
        o.scalar(key, std::uint64_t{v});
    } else if constexpr (std::is_same_v<T, ItemState>) {
        o.scalar(key, item_state_str(v));
    } else if constexpr (kIsRecord<T>) {
        o.open_object(key);
        put_fields(o, v);
        o.close();
    } else {
        // What is left must match a `scalar` overload exactly: 64-bit integers and bool.
        o.scalar(key, v);
    }
}

template <class Out, class T>
void put(Out& o, std::string_view key, const std::vector<T>& records) {
    // Id lists have a sink call of their own. Elements of any other type must be records, because
    // they are written through `put_fields`.
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        o.id_list(key, records);
    } else {
        o.open_array(key);
        for (const T& r : records) {
            o.open_element();
            put_fields(o, r);
            o.close();
        }
        o.close();
    }
}

// A map of records as an object; item ids are written in decimal.
template <class Out, class K, class T>
void put(Out& o, std::string_view key, const std::map<K, T>& records) {
    o.open_object(key);
    for (const auto& [k, r] : records) {
        // The temporary decimal string lives until the nested `put` returns, which is long enough
        // for the view of it. Ids come out in the map's numeric order, so 9 is written before 10.
        if constexpr (std::is_same_v<K, std::string>) put(o, k, r);
        else put(o, std::to_string(k), r);
    }
    o.close();
}

// Writes the fields of a record by their rules.
template <class Out>
class Put {
public:
    explicit Put(Out& o) : o_(o) {}
    // Covers `Always`, `Or` and `NullIsEmpty`, which differ only when reading: a value equal to
    // its fallback is still written, and an empty list becomes an empty array. Optional members
    // match the more specialized overloads below.
    template <class T, class Rule>
    void operator()(std::string_view key, const T& v, Rule) {
        put(o_, key, v);
    }
    template <class T>
    void operator()(std::string_view key, const std::optional<T>& v, OrNull) {
        if (v) put(o_, key, *v);
        else o_.scalar(key, nullptr);
    }
    template <class T>
    void operator()(std::string_view key, const std::optional<T>& v, IfSet) {
        if (v) put(o_, key, *v);
    }

private:
    Out& o_;
};

// A record as a tree: file order (ordered_json) or sorted keys (json).
template <class J, class R>
J record_tree(const R& record) {
    J top = J::object();
    TreeSink<J> sink(top);
    put_fields(sink, record);
    return top;
}

// A record's text in the given layout.
template <class R>
JsonTextWriter record_text(const R& record, JsonLayout layout) {
    // Returns the writer rather than its text so that `sidecar_text` can ask whether the output is
    // valid before taking it.
    JsonTextWriter w(layout);
    w.begin_object();
    TextSink sink(w);
    put_fields(sink, record);
    w.end_json_container();
    return w;
}

}  // namespace

// ------------------------------------------------------------ item files

Decoded<Hotkey> read_hotkey(const json& value) { return read_record<Hotkey>(value); }

Decoded<ItemMeta> read_item_meta_value(const json& value) { return read_record<ItemMeta>(value); }

Decoded<ItemMeta> read_item_meta_text(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    return read_item_meta_value(parsed);
}

// Separates three outcomes: a missing file is success with no value, a failed read passes its
// error on, and a file that does not decode becomes `io`, with the detailed message dropped.
Result<std::optional<ItemMetaFile>> read_item_meta_at(int dirfd, const std::string& name) {
    auto file = read_private_file_at(dirfd, name, kMetaCap);
    if (!file) return file.error();
    if (!file->has_value()) return std::optional<ItemMetaFile>();
    auto meta = read_item_meta_text((*file)->bytes);
    if (!meta) return InboxError::io;
    // The modification time comes from the descriptor the bytes were read from, so the two
    // describe the same file even if the name is replaced meanwhile.
    const struct stat& st = (*file)->st;
    return std::optional<ItemMetaFile>(
        ItemMetaFile{std::move(*meta), timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
}

Result<std::optional<ItemMetaFile>> read_item_meta(const Dir& root, const fs::path& path) {
    auto entry = open_parent_dir(root, path);
    if (!entry) return entry.error();
    // A missing parent folder counts as a missing file, not as an error.
    if (!entry->has_value()) return std::optional<ItemMetaFile>();
    // `entry` owns the open folder and lives until this call returns, so the descriptor stays open
    // during the read.
    return read_item_meta_at((*entry)->dir.get(), (*entry)->name);
}

// Gives the same outcomes as the descriptor form, but opens by path and so does not pin the
// folders further up.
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
    // Filled by position, so the values must follow the member order of `StateIn`. That is
    // separate from the order of the written keys, which the layout decides.
    const StateIn state{next_id, {history_ids.begin(), history_ids.end()}, {queue_ids.begin(), queue_ids.end()}};
    return record_text(state, JsonLayout::spaced).take();
}

std::string write_commands_state(const CommandsState& state) {
    return record_text(state, JsonLayout::spaced).take();
}

// The inverse of `parse_saved_ref`. A command belongs to no agent, so it gets no `agent` key.
json saved_ref_value(const SavedRef& ref) {
    json v = json::object();
    v["id"] = ref.id;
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

// Any malformed part yields `bad_args` without saying which one. Extra keys are ignored.
Result<SavedRef> parse_saved_ref(const json& value) {
    if (!value.is_object()) return InboxError::bad_args;
    auto kind = value.find("kind");
    auto id = value.find("id");
    if (kind == value.end() || !kind->is_string() || id == value.end()) return InboxError::bad_args;
    auto id_value = u64_of(*id, "id");
    if (!id_value) return InboxError::bad_args;
    SavedRef ref;
    ref.id = *id_value;
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "command") {
        ref.kind = RefKind::command;
        // Returns before `agent` is looked at: a command needs none, and one that is given is not
        // stored.
        return ref;
    }
    if (k != "item" && k != "pin") return InboxError::bad_args;
    ref.kind = k == "item" ? RefKind::item : RefKind::pin;
    auto agent = value.find("agent");
    if (agent == value.end() || !agent->is_string()) return InboxError::bad_args;
    ref.agent = agent->get<std::string>();
    return ref;
}

// ------------------------------------------------------------ results

Decoded<Redaction> read_redaction(const json& value) { return read_record<Redaction>(value); }

// Null means there is no result and is a success, whereas `read_record` alone would refuse it.
Decoded<std::optional<ResultMeta>> read_result_meta(const json& value) {
    if (value.is_null()) return std::optional<ResultMeta>();
    ZELK_TRY(r, read_record<ResultMeta>(value));
    return std::optional<ResultMeta>(std::move(r));
}

// The extension must be a known one and the path must equal the one built from the other values.
// For agent "a1" and id 12 that is results/a1/12. followed by the extension; any other path, even
// one naming the same file, gives false.
bool result_matches_item(const ResultMeta& result, std::string_view agent, std::uint64_t id) {
    bool known = false;
    for (auto e : kResultExts) known = known || result.ext == e;
    if (!known) return false;
    return result.path == "results/" + std::string(agent) + "/" + std::to_string(id) + "." + result.ext;
}

ordered_json result_meta_json(const ResultMeta& r) { return record_tree<ordered_json>(r); }

// Adds to an object the caller is building. With no count nothing is touched, so a `count` key
// already there would stay.
void serialize_count_entry(json& redaction, const std::optional<std::uint64_t>& count) {
    TreeSink<json> sink(redaction);
    Put<TreeSink<json>> fields(sink);
    fields("count", count, IfSet{});
}

void serialize_redaction_entry(json& result, const Redaction& redaction) {
    TreeSink<json> sink(result);
    put(sink, "redaction", redaction);
}

// Unlike the count, a missing result is written, as null, so the key is present either way.
void serialize_result_entry(json& step, const std::optional<ResultMeta>& result) {
    TreeSink<json> sink(step);
    Put<TreeSink<json>> fields(sink);
    fields("result", result, OrNull{});
}

// ------------------------------------------------------------ sidecar

std::string_view item_state_str(ItemState s) {
    auto i = static_cast<std::size_t>(s);
    // A value outside the table is written as "waiting" instead of reading past the end.
    return i < kStateNames.size() ? kStateNames[i] : kStateNames[0];
}

// Matches whole names with case, so "Done" gives none. The caller decides what that means;
// `state_of` turns it into an error.
std::optional<ItemState> item_state_from(std::string_view text) {
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == text) return static_cast<ItemState>(i);
    return std::nullopt;
}

Sidecar fresh_sidecar(std::string_view agent) {
    Sidecar s;
    s.agent = std::string(agent);
    return s;
}

Decoded<Sidecar> read_sidecar_value(const json& value) { return read_record<Sidecar>(value); }

// An unknown or since removed runner falls back to "me", so the result is either "me" or a name
// found in `runners`.
std::string normalize_run_by(std::string_view run_by, std::span<const std::string> runners) {
    if (run_by == "me") return "me";
    for (const auto& r : runners)
        if (r == run_by) return std::string(run_by);
    return "me";
}

// Looks up with `find` so that asking for an unknown id does not create an entry. The pointer
// stays valid until that entry is erased, even if others are added.
const Entry* get_entry(const std::map<std::uint64_t, Entry>& items, std::uint64_t id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}

Entry* get_entry(std::map<std::uint64_t, Entry>& items, std::uint64_t id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}

ItemState effective_state(const Sidecar* sidecar, std::span<const std::uint64_t> queue_ids,
                          std::uint64_t id) {
    // A sidecar entry takes precedence over the queue: a queued id whose entry says done is done.
    // Without an entry, or without a sidecar, a queued id is waiting and any other is copied.
    if (sidecar != nullptr)
        if (const Entry* e = get_entry(sidecar->items, id)) return e->state;
    for (std::uint64_t q : queue_ids)
        if (q == id) return ItemState::waiting;
    return ItemState::copied;
}

ordered_json entry_json(const Entry& e) { return record_tree<ordered_json>(e); }

ordered_json sidecar_json(const Sidecar& s) { return record_tree<ordered_json>(s); }

// Gives none when the writer reports invalid output, so a caller can avoid storing a broken
// sidecar.
std::optional<std::string> sidecar_text(const Sidecar& s) {
    JsonTextWriter w = record_text(s, JsonLayout::pretty);
    if (!w.valid()) return std::nullopt;
    return w.take();
}

// Goes to `put` directly and so writes an empty array when there are no notes.
void serialize_notes_entry(json& step, const std::vector<Note>& notes) {
    TreeSink<json> sink(step);
    put(sink, "notes", notes);
}

// Same fields and rules as `entry_json`, but with sorted keys, for use inside a snapshot.
json entry_step_value(const Entry& e) { return record_tree<json>(e); }

}  // namespace zelk::inbox
