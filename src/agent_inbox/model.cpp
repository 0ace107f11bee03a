#include "agent_inbox/model.hpp"

#include "agent_inbox/timefmt.hpp"

#include <array>
#include <limits>
#include <type_traits>

namespace zelk::inbox {

namespace {

// ------------------------------------------------------ reading helpers

using Fields = std::vector<const json*>;

// The values of a record's fields in declared order (null pointer: not
// given), from an object or an array.
template <std::size_t N>
Decoded<Fields> take_fields(const json& v, const std::array<std::string_view, N>& names,
                            std::string_view record) {
    Fields out(N, nullptr);
    if (v.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = v.find(std::string(names[i]));
            if (it != v.end()) out[i] = &*it;
        }
        return out;
    }
    if (v.is_array()) {
        if (v.size() > N) return ReadError{"too many values for " + std::string(record)};
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
        return out;
    }
    return ReadError{"expected " + std::string(record) + " as an object or an array"};
}

ReadError missing(std::string_view field) { return {"missing field `" + std::string(field) + "`"}; }
ReadError bad_type(std::string_view field, std::string_view want) {
    return {"field `" + std::string(field) + "`: expected " + std::string(want)};
}

bool is_null(const json* v) { return v == nullptr || v->is_null(); }

Decoded<std::string> text_of(const json& v, std::string_view field) {
    if (!v.is_string()) return bad_type(field, "a string");
    return v.get<std::string>();
}

Decoded<std::uint64_t> u64_of(const json& v, std::string_view field) {
    if (auto u = json_unsigned(v)) return *u;
    return bad_type(field, "an unsigned integer");
}

Decoded<std::uint32_t> u32_of(const json& v, std::string_view field) {
    ZELK_TRY(u, u64_of(v, field));
    if (u > std::numeric_limits<std::uint32_t>::max()) return bad_type(field, "a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(u);
}

Decoded<std::int64_t> i64_of(const json& v, std::string_view field) {
    if (auto i = json_signed(v)) return *i;
    if (v.is_number_integer()) return bad_type(field, "a 64-bit integer");
    return bad_type(field, "an integer");
}

Decoded<bool> bool_of(const json& v, std::string_view field) {
    if (!v.is_boolean()) return bad_type(field, "true or false");
    return v.get<bool>();
}

// Required: not given is an error, and null is a wrong type.
template <class F>
auto required(const json* v, std::string_view field, F read) -> decltype(read(*v, field)) {
    if (v == nullptr) return missing(field);
    return read(*v, field);
}

// Optional: not given or null is none.
template <class T, class F>
Decoded<std::optional<T>> optional_of(const json* v, std::string_view field, F read) {
    if (is_null(v)) return std::optional<T>();
    ZELK_TRY(r, read(*v, field));
    return std::optional<T>(std::move(r));
}

// With a default: not given takes it; null is a wrong type.
template <class T, class F>
Decoded<T> defaulted(const json* v, std::string_view field, T fallback, F read) {
    if (v == nullptr) return fallback;
    return read(*v, field);
}

Decoded<std::vector<std::uint64_t>> id_list_of(const json& v, std::string_view field) {
    if (!v.is_array()) return bad_type(field, "an array of ids");
    std::vector<std::uint64_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        ZELK_TRY(id, u64_of(e, field));
        out.push_back(id);
    }
    return out;
}

JsonParseOptions strict_keys() {
    JsonParseOptions o;
    o.duplicates = DuplicateKeys::refuse;
    return o;
}


// ------------------------------------------------------ record writing

// Each sidecar record's fields, described once, in the file's order and
// with the rule for an absent value (`put_or_null`: written as null;
// `put_if_set`: left out). The same description writes the file's text
// (TextSink), its tree in file order (TreeSink<ordered_json>) and the
// snapshot's sorted tree (TreeSink<json>).

// The sinks: one scalar entry, or an object or array opened under a key
// (or as the next element of the open array) and closed again.
class TextSink {
public:
    explicit TextSink(JsonTextWriter& w) : w_(w) {}
    void scalar(std::string_view key, std::string_view v) { w_.write_string_field(key, v); }
    void scalar(std::string_view key, std::uint64_t v) { w_.write_u64_field(key, v); }
    void scalar(std::string_view key, std::int64_t v) { w_.write_i64_field(key, v); }
    void scalar(std::string_view key, bool v) { w_.write_bool_field(key, v); }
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
    explicit TreeSink(J& top) : stack_{&top} {}
    void scalar(std::string_view key, std::string_view v) { slot(key) = std::string(v); }
    void scalar(std::string_view key, std::uint64_t v) { slot(key) = v; }
    void scalar(std::string_view key, std::int64_t v) { slot(key) = v; }
    void scalar(std::string_view key, bool v) { slot(key) = v; }
    void scalar(std::string_view key, std::nullptr_t) { slot(key) = nullptr; }
    void open_object(std::string_view key) { open(slot(key) = J::object()); }
    void open_array(std::string_view key) { open(slot(key) = J::array()); }
    void open_element() {
        stack_.back()->push_back(J::object());
        stack_.push_back(&stack_.back()->back());
    }
    void close() { stack_.pop_back(); }

private:
    J& slot(std::string_view key) { return (*stack_.back())[std::string(key)]; }
    void open(J& placed) { stack_.push_back(&placed); }
    std::vector<J*> stack_;  // the open containers, outermost first
};

template <class Out> void put_fields(Out& o, const RedactionRow& r);
template <class Out> void put_fields(Out& o, const Redaction& r);
template <class Out> void put_fields(Out& o, const ResultMeta& r);
template <class Out> void put_fields(Out& o, const Note& n);
template <class Out> void put_fields(Out& o, const Entry& e);
template <class Out> void put_fields(Out& o, const Seen& s);
template <class Out> void put_fields(Out& o, const Member& m);
template <class Out> void put_fields(Out& o, const Run& r);
template <class Out> void put_fields(Out& o, const Sidecar& s);

template <class T>
constexpr bool kIsScalar = std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
                           std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>;

// A field: a scalar, or a record as an object.
template <class Out, class T>
void put(Out& o, std::string_view key, const T& v) {
    if constexpr (kIsScalar<T>) {
        if constexpr (std::is_same_v<T, std::string>) o.scalar(key, std::string_view(v));
        else o.scalar(key, v);
    } else {
        o.open_object(key);
        put_fields(o, v);
        o.close();
    }
}

template <class Out, class T>
void put_or_null(Out& o, std::string_view key, const std::optional<T>& v) {
    if (v) put(o, key, *v);
    else o.scalar(key, nullptr);
}

template <class Out, class T>
void put_if_set(Out& o, std::string_view key, const std::optional<T>& v) {
    if (v) put(o, key, *v);
}

template <class Out, class T>
void put_list(Out& o, std::string_view key, const std::vector<T>& records) {
    o.open_array(key);
    for (const T& r : records) {
        o.open_element();
        put_fields(o, r);
        o.close();
    }
    o.close();
}

// A map of records as an object; item ids are written in decimal.
template <class Out, class K, class T>
void put_map(Out& o, std::string_view key, const std::map<K, T>& records) {
    o.open_object(key);
    for (const auto& [k, r] : records) {
        if constexpr (std::is_same_v<K, std::string>) put(o, k, r);
        else put(o, std::to_string(k), r);
    }
    o.close();
}

template <class Out>
void put_fields(Out& o, const RedactionRow& r) {
    put(o, "name", r.name);
    put(o, "hint", r.hint);
    put(o, "sensitivity", r.sensitivity);
    put(o, "included", r.included);
}

template <class Out>
void put_fields(Out& o, const Redaction& r) {
    put(o, "tool", r.tool);
    put(o, "summary", r.summary);
    put_list(o, "rows", r.rows);
    put_if_set(o, "count", r.count);
}

template <class Out>
void put_fields(Out& o, const ResultMeta& r) {
    put(o, "path", r.path);
    put(o, "sha256", r.sha256);
    put(o, "byteLength", r.byte_length);
    put(o, "ext", r.ext);
    put(o, "source", r.source);
    put(o, "by", r.by);
    put(o, "redaction", r.redaction);
    put(o, "attachedAt", r.attached_at);
    put_or_null(o, "approvedAt", r.approved_at);
    put_or_null(o, "lineCopiedAt", r.line_copied_at);
}

template <class Out>
void put_fields(Out& o, const Note& n) {
    put(o, "kind", n.kind);
    put(o, "text", n.text);
    put(o, "sentAt", n.sent_at);
    put(o, "undoableUntil", n.undoable_until);
}

template <class Out>
void put_fields(Out& o, const Entry& e) {
    put_if_set(o, "sha256", e.sha256);
    put_if_set(o, "metaAt", e.meta_at);
    put_if_set(o, "metaMtime", e.meta_mtime);
    put_if_set(o, "type", e.type);
    put_if_set(o, "runId", e.run_id);
    o.scalar("state", item_state_str(e.state));
    put(o, "stateAt", e.state_at);
    put_or_null(o, "copiedAt", e.copied_at);
    put_or_null(o, "runBy", e.run_by);
    put_or_null(o, "approvedAt", e.approved_at);
    put_or_null(o, "runningAt", e.running_at);
    put_or_null(o, "reviewAt", e.review_at);
    put_or_null(o, "doneAt", e.done_at);
    put_list(o, "notes", e.notes);
    put_or_null(o, "result", e.result);
}

template <class Out>
void put_fields(Out& o, const Seen& s) {
    put(o, "sha256", s.sha256);
    put(o, "metaAt", s.meta_at);
    put_if_set(o, "metaMtime", s.meta_mtime);
}

template <class Out>
void put_fields(Out& o, const Member& m) {
    put(o, "id", m.id);
    put(o, "title", m.title);
    put(o, "sha256", m.sha256);
    put_if_set(o, "metaAt", m.meta_at);
    put_if_set(o, "metaMtime", m.meta_mtime);
}

template <class Out>
void put_fields(Out& o, const Run& r) {
    put(o, "title", r.title);
    put(o, "createdAt", r.created_at);
    put_list(o, "members", r.members);
}

template <class Out>
void put_fields(Out& o, const Sidecar& s) {
    put(o, "version", std::uint64_t{s.version});
    put(o, "agent", s.agent);
    put(o, "runBy", s.run_by);
    put(o, "lastSeenId", s.last_seen_id);
    put_if_set(o, "lastSeen", s.last_seen);
    put_map(o, "runs", s.runs);
    put_map(o, "items", s.items);
}

// A record as a tree: file order (ordered_json) or sorted keys (json).
template <class J, class R>
J record_tree(const R& record) {
    J top = J::object();
    TreeSink<J> sink(top);
    put_fields(sink, record);
    return top;
}

}  // namespace

// ------------------------------------------------------------ item files

Decoded<Hotkey> read_hotkey(const json& value) {
    static constexpr std::array<std::string_view, 3> kNames = {"display", "keyCode", "modifiers"};
    ZELK_TRY(f, take_fields(value, kNames, "Hotkey"));
    Hotkey h;
    ZELK_TRY(display, required(f[0], "display", text_of));
    ZELK_TRY(key_code, required(f[1], "keyCode", u32_of));
    ZELK_TRY(modifiers, required(f[2], "modifiers", u32_of));
    h.display = std::move(display);
    h.key_code = key_code;
    h.modifiers = modifiers;
    return h;
}

Decoded<ItemMeta> read_item_meta_value(const json& value) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "agent", "byteLength", "hotkey", "id", "pinned", "sha256", "timestamp", "title"};
    ZELK_TRY(f, take_fields(value, kNames, "ItemMeta"));
    ItemMeta m;
    ZELK_TRY(agent, required(f[0], "agent", text_of));
    ZELK_TRY(byte_length, required(f[1], "byteLength", u64_of));
    ZELK_TRY(hotkey, (optional_of<Hotkey>(f[2], "hotkey", [](const json& v, std::string_view) { return read_hotkey(v); })));
    ZELK_TRY(id, required(f[3], "id", u64_of));
    ZELK_TRY(pinned, required(f[4], "pinned", bool_of));
    ZELK_TRY(sha, required(f[5], "sha256", text_of));
    ZELK_TRY(timestamp, required(f[6], "timestamp", text_of));
    ZELK_TRY(title, required(f[7], "title", text_of));
    m.agent = std::move(agent);
    m.byte_length = byte_length;
    m.hotkey = std::move(hotkey);
    m.id = id;
    m.pinned = pinned;
    m.sha256 = std::move(sha);
    m.timestamp = std::move(timestamp);
    m.title = std::move(title);
    return m;
}

Decoded<ItemMeta> read_item_meta_text(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    return read_item_meta_value(parsed);
}

Result<std::optional<ItemMetaFile>> read_item_meta_at(int dirfd, const std::string& name) {
    auto file = read_private_file_at(dirfd, name, kMetaCap);
    if (!file) return file.error();
    if (!file->has_value()) return std::optional<ItemMetaFile>();
    auto meta = read_item_meta_text((*file)->bytes);
    if (!meta) return InboxError::io;
    const struct stat& st = (*file)->st;
    return std::optional<ItemMetaFile>(
        ItemMetaFile{std::move(*meta), timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
}

Result<std::optional<ItemMetaFile>> read_item_meta(const Dir& root, const fs::path& path) {
    auto entry = open_parent_dir(root, path);
    if (!entry) return entry.error();
    if (!entry->has_value()) return std::optional<ItemMetaFile>();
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
    static constexpr std::array<std::string_view, 3> kNames = {"nextId", "historyIds", "queueIds"};
    ZELK_TRY(f, take_fields(parsed, kNames, "StateIn"));
    ZELK_TRY(next_id, required(f[0], "nextId", i64_of));
    ZELK_TRY(history, required(f[1], "historyIds", id_list_of));
    ZELK_TRY(queue, (optional_of<std::vector<std::uint64_t>>(f[2], "queueIds", id_list_of)));
    StateIn s;
    s.next_id = next_id;
    s.history_ids = std::move(history);
    s.queue_ids = queue ? std::move(*queue) : std::vector<std::uint64_t>();
    return s;
}

Decoded<CommandsState> read_commands_state_text(std::string_view text) {
    ZELK_TRY(parsed, parse_json(text, strict_keys()));
    static constexpr std::array<std::string_view, 2> kNames = {"ids", "nextId"};
    ZELK_TRY(f, take_fields(parsed, kNames, "CommandsState"));
    ZELK_TRY(ids, required(f[0], "ids", id_list_of));
    ZELK_TRY(next_id, required(f[1], "nextId", i64_of));
    return CommandsState{std::move(ids), next_id};
}

std::string write_item_meta(const ItemMeta& m) {
    SpacedJsonFormatter f;
    f.begin_object();
    f.write_string_field("agent", m.agent);
    f.write_u64_field("byteLength", m.byte_length);
    if (m.hotkey) {
        f.begin_json_entry();
        f.write_key("hotkey");
        f.begin_object();
        f.write_string_field("display", m.hotkey->display);
        f.write_u64_field("keyCode", m.hotkey->key_code);
        f.write_u64_field("modifiers", m.hotkey->modifiers);
        f.end_json_container();
    }
    f.write_u64_field("id", m.id);
    f.write_bool_field("pinned", m.pinned);
    f.write_string_field("sha256", m.sha256);
    f.write_string_field("timestamp", m.timestamp);
    f.write_string_field("title", m.title);
    f.end_json_container();
    return f.take();
}

std::string write_state_json(std::span<const std::uint64_t> history_ids, std::int64_t next_id,
                             std::span<const std::uint64_t> queue_ids) {
    SpacedJsonFormatter f;
    f.begin_object();
    f.write_id_list_field("historyIds", history_ids);
    f.write_i64_field("nextId", next_id);
    f.write_id_list_field("queueIds", queue_ids);
    f.end_json_container();
    return f.take();
}

std::string write_commands_state(const CommandsState& state) {
    SpacedJsonFormatter f;
    f.begin_object();
    f.write_id_list_field("ids", state.ids);
    f.write_i64_field("nextId", state.next_id);
    f.end_json_container();
    return f.take();
}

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

namespace {

Decoded<RedactionRow> read_redaction_row(const json& value) {
    static constexpr std::array<std::string_view, 4> kNames = {"name", "hint", "sensitivity", "included"};
    ZELK_TRY(f, take_fields(value, kNames, "RedactionRow"));
    ZELK_TRY(name, defaulted<std::string>(f[0], "name", "", text_of));
    ZELK_TRY(hint, defaulted<std::string>(f[1], "hint", "", text_of));
    ZELK_TRY(sensitivity, defaulted<std::string>(f[2], "sensitivity", "", text_of));
    ZELK_TRY(included, defaulted<bool>(f[3], "included", false, bool_of));
    return RedactionRow{std::move(name), std::move(hint), std::move(sensitivity), included};
}

Decoded<std::vector<RedactionRow>> rows_of(const json& v, std::string_view field) {
    if (!v.is_array()) return bad_type(field, "an array");
    std::vector<RedactionRow> rows;
    rows.reserve(v.size());
    for (const auto& e : v) {
        ZELK_TRY(row, read_redaction_row(e));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Decoded<Redaction> read_redaction(const json& value) {
    static constexpr std::array<std::string_view, 4> kNames = {"tool", "summary", "rows", "count"};
    ZELK_TRY(f, take_fields(value, kNames, "Redaction"));
    ZELK_TRY(tool, required(f[0], "tool", text_of));
    ZELK_TRY(summary, defaulted<std::string>(f[1], "summary", "", text_of));
    ZELK_TRY(rows, defaulted<std::vector<RedactionRow>>(f[2], "rows", {}, rows_of));
    ZELK_TRY(count, (optional_of<std::uint64_t>(f[3], "count", u64_of)));
    return Redaction{std::move(tool), std::move(summary), std::move(rows), count};
}

Decoded<std::optional<ResultMeta>> read_result_meta(const json& value) {
    if (value.is_null()) return std::optional<ResultMeta>();
    static constexpr std::array<std::string_view, 10> kNames = {
        "path", "sha256", "byteLength", "ext", "source", "by", "redaction", "attachedAt", "approvedAt",
        "lineCopiedAt"};
    ZELK_TRY(f, take_fields(value, kNames, "ResultMeta"));
    ResultMeta r;
    ZELK_TRY(path, required(f[0], "path", text_of));
    ZELK_TRY(sha, required(f[1], "sha256", text_of));
    ZELK_TRY(len, required(f[2], "byteLength", u64_of));
    ZELK_TRY(ext, required(f[3], "ext", text_of));
    ZELK_TRY(source, required(f[4], "source", text_of));
    ZELK_TRY(by, required(f[5], "by", text_of));
    if (f[6] == nullptr) return missing("redaction");
    ZELK_TRY(redaction, read_redaction(*f[6]));
    ZELK_TRY(attached, required(f[7], "attachedAt", text_of));
    ZELK_TRY(approved, optional_of<std::string>(f[8], "approvedAt", text_of));
    ZELK_TRY(line_copied, optional_of<std::string>(f[9], "lineCopiedAt", text_of));
    r.path = std::move(path);
    r.sha256 = std::move(sha);
    r.byte_length = len;
    r.ext = std::move(ext);
    r.source = std::move(source);
    r.by = std::move(by);
    r.redaction = std::move(redaction);
    r.attached_at = std::move(attached);
    r.approved_at = std::move(approved);
    r.line_copied_at = std::move(line_copied);
    return std::optional<ResultMeta>(std::move(r));
}

bool result_matches_item(const ResultMeta& result, std::string_view agent, std::uint64_t id) {
    bool known = false;
    for (auto e : kResultExts) known = known || result.ext == e;
    if (!known) return false;
    return result.path == "results/" + std::string(agent) + "/" + std::to_string(id) + "." + result.ext;
}

ordered_json result_meta_json(const ResultMeta& r) { return record_tree<ordered_json>(r); }

void serialize_count_entry(json& redaction, const std::optional<std::uint64_t>& count) {
    TreeSink<json> sink(redaction);
    put_if_set(sink, "count", count);
}

void serialize_redaction_entry(json& result, const Redaction& redaction) {
    TreeSink<json> sink(result);
    put(sink, "redaction", redaction);
}

void serialize_result_entry(json& step, const std::optional<ResultMeta>& result) {
    TreeSink<json> sink(step);
    put_or_null(sink, "result", result);
}

// ------------------------------------------------------------ sidecar

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {"waiting", "copied", "sent", "approved",
                                                         "running", "review", "done"};

Decoded<ItemState> state_of(const json& v, std::string_view field) {
    const std::string* text = nullptr;
    if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        text = &v.begin().key();
    } else {
        return bad_type(field, "an item state");
    }
    if (auto s = item_state_from(*text)) return *s;
    std::string msg = "unknown variant `" + *text + "`, expected one of";
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        msg += std::string(i ? ", `" : " `") + std::string(kStateNames[i]) + "`";
    return ReadError{msg};
}

Decoded<Note> read_note(const json& value) {
    static constexpr std::array<std::string_view, 4> kNames = {"kind", "text", "sentAt", "undoableUntil"};
    ZELK_TRY(f, take_fields(value, kNames, "Note"));
    ZELK_TRY(kind, required(f[0], "kind", text_of));
    ZELK_TRY(text, required(f[1], "text", text_of));
    ZELK_TRY(sent, required(f[2], "sentAt", text_of));
    ZELK_TRY(undo, required(f[3], "undoableUntil", text_of));
    return Note{std::move(kind), std::move(text), std::move(sent), std::move(undo)};
}

Decoded<std::vector<Note>> notes_of(const json& v, std::string_view field) {
    if (!v.is_array()) return bad_type(field, "an array");
    std::vector<Note> notes;
    for (const auto& e : v) {
        ZELK_TRY(n, read_note(e));
        notes.push_back(std::move(n));
    }
    return notes;
}

Decoded<Seen> read_seen(const json& value) {
    static constexpr std::array<std::string_view, 3> kNames = {"sha256", "metaAt", "metaMtime"};
    ZELK_TRY(f, take_fields(value, kNames, "Seen"));
    ZELK_TRY(sha, required(f[0], "sha256", text_of));
    ZELK_TRY(meta_at, required(f[1], "metaAt", text_of));
    ZELK_TRY(mtime, optional_of<std::int64_t>(f[2], "metaMtime", i64_of));
    return Seen{std::move(sha), std::move(meta_at), mtime};
}

Decoded<Member> read_member(const json& value) {
    static constexpr std::array<std::string_view, 5> kNames = {"id", "title", "sha256", "metaAt", "metaMtime"};
    ZELK_TRY(f, take_fields(value, kNames, "Member"));
    ZELK_TRY(id, required(f[0], "id", u64_of));
    ZELK_TRY(title, required(f[1], "title", text_of));
    ZELK_TRY(sha, required(f[2], "sha256", text_of));
    ZELK_TRY(meta_at, optional_of<std::string>(f[3], "metaAt", text_of));
    ZELK_TRY(mtime, optional_of<std::int64_t>(f[4], "metaMtime", i64_of));
    return Member{id, std::move(title), std::move(sha), std::move(meta_at), mtime};
}

Decoded<Run> read_run(const json& value) {
    static constexpr std::array<std::string_view, 3> kNames = {"title", "createdAt", "members"};
    ZELK_TRY(f, take_fields(value, kNames, "Run"));
    ZELK_TRY(title, required(f[0], "title", text_of));
    ZELK_TRY(created, required(f[1], "createdAt", text_of));
    if (f[2] == nullptr) return missing("members");
    if (!f[2]->is_array()) return bad_type("members", "an array");
    Run run{std::move(title), std::move(created), {}};
    for (const auto& e : *f[2]) {
        ZELK_TRY(m, read_member(e));
        run.members.push_back(std::move(m));
    }
    return run;
}

Decoded<Entry> read_entry(const json& value) {
    static constexpr std::array<std::string_view, 15> kNames = {
        "sha256",  "metaAt",     "metaMtime", "type",     "runId",     "state",  "stateAt", "copiedAt",
        "runBy",   "approvedAt", "runningAt", "reviewAt", "doneAt",    "notes",  "result"};
    ZELK_TRY(f, take_fields(value, kNames, "Entry"));
    Entry e;
    ZELK_TRY(sha, optional_of<std::string>(f[0], "sha256", text_of));
    ZELK_TRY(meta_at, optional_of<std::string>(f[1], "metaAt", text_of));
    ZELK_TRY(mtime, optional_of<std::int64_t>(f[2], "metaMtime", i64_of));
    ZELK_TRY(type, optional_of<std::string>(f[3], "type", text_of));
    ZELK_TRY(run_id, optional_of<std::string>(f[4], "runId", text_of));
    ZELK_TRY(state, required(f[5], "state", state_of));
    ZELK_TRY(state_at, required(f[6], "stateAt", text_of));
    ZELK_TRY(copied, optional_of<std::string>(f[7], "copiedAt", text_of));
    ZELK_TRY(run_by, optional_of<std::string>(f[8], "runBy", text_of));
    ZELK_TRY(approved, optional_of<std::string>(f[9], "approvedAt", text_of));
    ZELK_TRY(running, optional_of<std::string>(f[10], "runningAt", text_of));
    ZELK_TRY(review, optional_of<std::string>(f[11], "reviewAt", text_of));
    ZELK_TRY(done, optional_of<std::string>(f[12], "doneAt", text_of));
    ZELK_TRY(notes, optional_of<std::vector<Note>>(f[13], "notes", notes_of));
    std::optional<ResultMeta> result;
    if (f[14] != nullptr) {
        ZELK_TRY(r, read_result_meta(*f[14]));
        result = std::move(r);
    }
    e.sha256 = std::move(sha);
    e.meta_at = std::move(meta_at);
    e.meta_mtime = mtime;
    e.type = std::move(type);
    e.run_id = std::move(run_id);
    e.state = state;
    e.state_at = std::move(state_at);
    e.copied_at = std::move(copied);
    e.run_by = std::move(run_by);
    e.approved_at = std::move(approved);
    e.running_at = std::move(running);
    e.review_at = std::move(review);
    e.done_at = std::move(done);
    if (notes) e.notes = std::move(*notes);
    e.result = std::move(result);
    return e;
}

// An items key: the decimal digits of a u64, no sign, no leading zero.
std::optional<std::uint64_t> item_key(std::string_view k) {
    if (k.empty() || k.size() > 20 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : k) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::string_view item_state_str(ItemState s) {
    auto i = static_cast<std::size_t>(s);
    return i < kStateNames.size() ? kStateNames[i] : kStateNames[0];
}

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

Decoded<Sidecar> read_sidecar_value(const json& value) {
    static constexpr std::array<std::string_view, 7> kNames = {"version", "agent", "runBy", "lastSeenId",
                                                               "lastSeen", "runs", "items"};
    ZELK_TRY(f, take_fields(value, kNames, "Sidecar"));
    Sidecar s;
    ZELK_TRY(version, defaulted<std::uint32_t>(f[0], "version", 1, u32_of));
    ZELK_TRY(agent, defaulted<std::string>(f[1], "agent", "", text_of));
    ZELK_TRY(run_by, defaulted<std::string>(f[2], "runBy", "me", text_of));
    ZELK_TRY(last_seen_id, defaulted<std::uint64_t>(f[3], "lastSeenId", 0, u64_of));
    s.version = version;
    s.agent = std::move(agent);
    s.run_by = std::move(run_by);
    s.last_seen_id = last_seen_id;
    if (!is_null(f[4])) {
        ZELK_TRY(seen, read_seen(*f[4]));
        s.last_seen = std::move(seen);
    }
    if (f[5] != nullptr) {
        if (!f[5]->is_object()) return bad_type("runs", "an object");
        for (const auto& [key, v] : f[5]->items()) {
            ZELK_TRY(run, read_run(v));
            s.runs.emplace(key, std::move(run));
        }
    }
    if (f[6] != nullptr) {
        if (!f[6]->is_object()) return bad_type("items", "an object");
        for (const auto& [key, v] : f[6]->items()) {
            auto id = item_key(key);
            if (!id) return ReadError{"items: key `" + key + "` is not an item id"};
            ZELK_TRY(entry, read_entry(v));
            s.items.emplace(*id, std::move(entry));
        }
    }
    return s;
}

std::string normalize_run_by(std::string_view run_by, std::span<const std::string> runners) {
    if (run_by == "me") return "me";
    for (const auto& r : runners)
        if (r == run_by) return std::string(run_by);
    return "me";
}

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
    if (sidecar != nullptr)
        if (const Entry* e = get_entry(sidecar->items, id)) return e->state;
    for (std::uint64_t q : queue_ids)
        if (q == id) return ItemState::waiting;
    return ItemState::copied;
}

ordered_json entry_json(const Entry& e) { return record_tree<ordered_json>(e); }

ordered_json sidecar_json(const Sidecar& s) { return record_tree<ordered_json>(s); }

std::optional<std::string> sidecar_text(const Sidecar& s) {
    JsonTextWriter w(JsonLayout::pretty);
    w.begin_object();
    TextSink sink(w);
    put_fields(sink, s);
    w.end_json_container();
    if (!w.valid()) return std::nullopt;
    return w.take();
}

void serialize_notes_entry(json& step, const std::vector<Note>& notes) {
    TreeSink<json> sink(step);
    put_list(sink, "notes", notes);
}

json entry_step_value(const Entry& e) { return record_tree<json>(e); }

}  // namespace zelk::inbox
