// The store's records: item records and id lists (read straight from their
// files), the agent's record (the sidecar) with its parts, and results.
//
// Readers take the record either as an object (keys in any order, unknown
// keys skipped) or as an array of its fields in declared order. Values must
// have exactly the declared type: integers carry no fraction or exponent
// and fit their field; null only where a field allows it.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::inbox {

// A reading result: the record, or why it does not read.
template <class T>
using Decoded = Expected<T, ReadError>;

// ------------------------------------------------------------ item files

struct Hotkey {
    std::string display;
    std::uint32_t key_code = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct ItemMeta {
    std::string agent;
    std::uint64_t byte_length = 0;
    std::optional<Hotkey> hotkey;
    std::uint64_t id = 0;
    bool pinned = false;
    std::string sha256;
    std::string timestamp;  // seconds form
    std::string title;
    friend bool operator==(const ItemMeta&, const ItemMeta&) = default;
};

// An item record with its file's modification time (ns since 1970).
struct ItemMetaFile {
    ItemMeta meta;
    std::int64_t mtime_ns = 0;
};

struct StateIn {
    std::int64_t next_id = 1;
    std::vector<std::uint64_t> history_ids;
    std::vector<std::uint64_t> queue_ids;
    friend bool operator==(const StateIn&, const StateIn&) = default;
};

struct CommandsState {
    std::vector<std::uint64_t> ids;
    std::int64_t next_id = 1;
    friend bool operator==(const CommandsState&, const CommandsState&) = default;
};

enum class RefKind { item, pin, command };

struct SavedRef {
    RefKind kind = RefKind::item;
    std::string agent;  // empty for a command
    std::uint64_t id = 0;
    friend bool operator==(const SavedRef&, const SavedRef&) = default;
};

inline bool is_valid_item_id(std::uint64_t id) { return id >= 1 && id <= kMaxItemId; }

// Whether an (unsigned) item id lies below a (signed) next id; a negative
// next id has no id below it. Never compare the two types directly.
inline bool id_below(std::uint64_t id, std::int64_t next_id) { return std::cmp_less(id, next_id); }

Decoded<Hotkey> read_hotkey(const json& value);
Decoded<ItemMeta> read_item_meta_value(const json& value);
// The text of an <id>.json file (repeated keys refused).
Decoded<ItemMeta> read_item_meta_text(std::string_view text);
// Reads "<id>.json" (cap 1 MiB): absent, the record with its file time, or
// an error; text that is not an ItemMeta is `io`.
Result<std::optional<ItemMetaFile>> read_item_meta(const fs::path& path);
Result<std::optional<ItemMetaFile>> read_item_meta(const Dir& root, const fs::path& path);
Result<std::optional<ItemMetaFile>> read_item_meta_at(int dirfd, const std::string& name);

Decoded<StateIn> read_state_in(std::string_view text);
Decoded<CommandsState> read_commands_state_text(std::string_view text);

std::string write_item_meta(const ItemMeta& meta);
std::string write_state_json(std::span<const std::uint64_t> history_ids, std::int64_t next_id,
                             std::span<const std::uint64_t> queue_ids);
std::string write_commands_state(const CommandsState& state);

json saved_ref_value(const SavedRef& ref);
// A command's `ref` argument; any other shape is `bad_args`.
Result<SavedRef> parse_saved_ref(const json& value);

// ------------------------------------------------------------ results

struct RedactionRow {
    std::string name;
    std::string hint;
    std::string sensitivity;
    bool included = false;
    friend bool operator==(const RedactionRow&, const RedactionRow&) = default;
};

struct Redaction {
    std::string tool;
    std::string summary;
    std::vector<RedactionRow> rows;
    std::optional<std::uint64_t> count;
    friend bool operator==(const Redaction&, const Redaction&) = default;
};

struct ResultMeta {
    std::string path;
    std::string sha256;
    std::uint64_t byte_length = 0;
    std::string ext;
    std::string source;
    std::string by;
    Redaction redaction;
    std::string attached_at;
    std::optional<std::string> approved_at;
    std::optional<std::string> line_copied_at;
    friend bool operator==(const ResultMeta&, const ResultMeta&) = default;
};

inline constexpr std::string_view kResultExts[] = {"tsv", "csv", "md", "txt"};

Decoded<Redaction> read_redaction(const json& value);
// null reads as none.
Decoded<std::optional<ResultMeta>> read_result_meta(const json& value);
// "results/<agent>/<id>.<ext>" with one of the four extensions.
bool result_matches_item(const ResultMeta& result, std::string_view agent, std::uint64_t id);

// The record's form in the sidecar file: declared key order.
ordered_json result_meta_json(const ResultMeta& result);
// The snapshot forms, built as maps (keys sorted).
void serialize_count_entry(json& redaction, const std::optional<std::uint64_t>& count);
void serialize_redaction_entry(json& result, const Redaction& redaction);
void serialize_result_entry(json& step, const std::optional<ResultMeta>& result);

// ------------------------------------------------------------ sidecar

enum class ItemState : std::uint8_t { waiting, copied, sent, approved, running, review, done };

std::string_view item_state_str(ItemState s);
std::optional<ItemState> item_state_from(std::string_view text);

struct Note {
    std::string kind;
    std::string text;
    std::string sent_at;
    std::string undoable_until;
    friend bool operator==(const Note&, const Note&) = default;
};

struct Seen {
    std::string sha256;
    std::string meta_at;
    std::optional<std::int64_t> meta_mtime;
    friend bool operator==(const Seen&, const Seen&) = default;
};

struct Member {
    std::uint64_t id = 0;
    std::string title;
    std::string sha256;
    std::optional<std::string> meta_at;
    std::optional<std::int64_t> meta_mtime;
    friend bool operator==(const Member&, const Member&) = default;
};

struct Run {
    std::string title;
    std::string created_at;
    std::vector<Member> members;
    friend bool operator==(const Run&, const Run&) = default;
};

struct Entry {
    std::optional<std::string> sha256;
    std::optional<std::string> meta_at;
    std::optional<std::int64_t> meta_mtime;
    std::optional<std::string> type;
    std::optional<std::string> run_id;
    ItemState state = ItemState::waiting;
    std::string state_at;
    std::optional<std::string> copied_at;
    std::optional<std::string> run_by;
    std::optional<std::string> approved_at;
    std::optional<std::string> running_at;
    std::optional<std::string> review_at;
    std::optional<std::string> done_at;
    std::vector<Note> notes;
    std::optional<ResultMeta> result;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Sidecar {
    std::uint32_t version = 1;
    std::string agent;
    std::string run_by = "me";
    std::uint64_t last_seen_id = 0;
    std::optional<Seen> last_seen;
    std::map<std::string, Run> runs;       // byte order of the run ids
    std::map<std::uint64_t, Entry> items;  // ascending item ids
    friend bool operator==(const Sidecar&, const Sidecar&) = default;
};

Sidecar fresh_sidecar(std::string_view agent);
// The record in a parsed sidecar value (an object or an array).
Decoded<Sidecar> read_sidecar_value(const json& value);
// "me" unless the text is exactly "me" or exactly one of the runner names.
std::string normalize_run_by(std::string_view run_by, std::span<const std::string> runners);
inline Sidecar clone_sidecar(const Sidecar& s) { return s; }

const Entry* get_entry(const std::map<std::uint64_t, Entry>& items, std::uint64_t id);
Entry* get_entry(std::map<std::uint64_t, Entry>& items, std::uint64_t id);

// The state an item counts as: its entry's when the sidecar was read (pass
// null for a sidecar of a newer version), else waiting while queued and
// copied otherwise.
ItemState effective_state(const Sidecar* sidecar, std::span<const std::uint64_t> queue_ids,
                          std::uint64_t id);

// The sidecar file's form: every record in declared key order.
ordered_json sidecar_json(const Sidecar& sidecar);
ordered_json entry_json(const Entry& entry);
// The sidecar file's text: the standard pretty layout of sidecar_json,
// written straight from the record; none when a text in it is not UTF-8.
std::optional<std::string> sidecar_text(const Sidecar& sidecar);

// The snapshot's `step` of an entry: the file's keys and presence rules,
// built as a map (keys sorted). The view removes `runId` and `sha256`.
json entry_step_value(const Entry& entry);
void serialize_notes_entry(json& step, const std::vector<Note>& notes);

}  // namespace zelk::inbox
