// The drop format that agents write (version 1), its checks, and the two
// files the intake answers with: the receipt and the error file.
//
// Everything here is pure: text in, a validated drop or a refusal out. The
// checks run in a fixed order (UTF-8, the JSON shape, the version, then per
// item its kind, title, body and the secret scanner) and the first failing
// one decides the refusal.
#pragma once

#include "agent_inbox/drop/big_buffer.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::inbox {

// Largest drop file read, in bytes (31 MiB).
inline constexpr std::uint64_t kDropFileLimit = 32'505'856;
// Largest body of one item, in bytes.
inline constexpr std::size_t kDropBodyLimit = 1'048'576;
// Most counted characters in a title.
inline constexpr std::size_t kTitleLimit = 80;
// Most items waiting in one inbox.
inline constexpr std::size_t kQueueLimit = 30;
// Deepest nesting of a drop's JSON.
inline constexpr std::size_t kDropMaxDepth = 128;

// A refused drop file: the code and the sentence of its error file. The code
// "gone" is never written anywhere.
struct DropError {
    std::string code;
    std::string message;
    friend bool operator==(const DropError&, const DropError&) = default;
};

// One item ready to be filed.
struct ValidItem {
    std::optional<std::string> kind;  // "sql", "prompt" or "terminal"
    std::string title;                // trimmed; in a run the joined title
    std::string_view body;            // exactly as given; held by the drop
    friend bool operator==(const ValidItem&, const ValidItem&) = default;
};

struct ValidDrop {
    std::vector<ValidItem> items;
    std::optional<std::string> run_title;  // none for a single item
    std::shared_ptr<const BigBuffer> strings;  // holds the items' bodies
    bool is_run() const { return run_title.has_value(); }
};

// The records as written, before any check of their values. The texts are
// views into `strings`, which holds every string of the drop as read.
struct RawItem {
    std::optional<std::string_view> kind;
    std::optional<std::string_view> title;
    std::optional<std::string_view> body;
};
struct RawDrop {
    std::optional<std::uint64_t> version;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> title;
    std::optional<std::string_view> body;
    std::optional<std::vector<RawItem>> items;
    std::shared_ptr<const BigBuffer> strings;
};

// The refusals the intake itself decides.
DropError drop_error_gone();
DropError drop_error_file_oversize();
DropError drop_error_permissions();
DropError drop_error_queue_cap(std::size_t queued);

// The title trimmed of Unicode white space, or a `bad_title` refusal.
Expected<std::string, DropError> validate_title(std::string_view title);

// The item's body is a view of `body`'s text, which must outlive it.
Expected<ValidItem, DropError> validate_item(std::optional<std::string_view> kind, std::string_view title,
                                             std::optional<std::string_view> body);

// The JSON text as a RawDrop (object or positional array form); any fault
// of the text, its shape or its types is `bad_json`.
Expected<RawDrop, DropError> parse_raw_drop(std::string_view text);

// The whole check of a drop file's bytes, short of the queue limit.
Expected<ValidDrop, DropError> read_drop(std::string_view bytes);

// Whether a refusal was made by the secret and personal-data scanner.
bool is_secret_refusal(const DropError& error);

// The scanner over a whole drop file as written (any bytes, JSON or not),
// and again with its JSON escapes read, so that a key after "\n" or spelt
// with "\u" escapes is found too. For a drop refused by an earlier check,
// which the scanner never saw, or whose other parts it never saw.
std::optional<std::string_view> drop_secret_kind(std::string_view bytes);

// The refusal of a drop that was deleted, not kept, because it also holds
// secret or personal data: the first reason's code, its sentence and why
// the file is gone.
DropError deleted_for_secret(const DropError& first);

// The refusal of a file over the file limit: it is deleted unread, since
// nothing that large is scanned.
DropError drop_error_file_oversize_deleted();

// The refusal of an entry deleted unread because it could not be read whole
// to be scanned (a folder, a file that cannot be opened or read): the
// reason's code, its sentence and why the entry is gone.
DropError deleted_unread(const DropError& first);

// The receipt of an accepted drop and the error file of a refused one, in
// the standard pretty layout with sorted keys and a final line feed. `at`
// is in milliseconds since 1970.
std::string render_receipt(std::int64_t at_ms, std::string_view agent, std::span<const std::uint64_t> ids);
std::string render_drop_error(std::int64_t at_ms, const DropError& error);

// "<stem>.error.json" for a drop named "<stem>.json", the stem cut short
// when the whole name would not fit in a folder entry.
std::string error_file_name(std::string_view drop_name);

}  // namespace zelk::inbox
