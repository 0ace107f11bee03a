// What `save_file` saves and under which proposed name: the save kinds, the
// content checks that run before any dialog, the name cleaning, and the
// plain write of the chosen file. No dialog here: the command shows it
// through the platform layer.
#pragma once

#include "base/result.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct SaveKind {
    std::string_view key;           // as the page sends it, lower case
    bool png;                       // Base64 PNG content; else text
    std::string_view default_base;  // the name when none is usable
    std::string_view filter_name;   // the dialog's one file-type filter
    std::string_view extension;     // without the full stop
};

// "text", "markdown", "tsv", "png", in this order.
std::span<const SaveKind> save_file_kinds();

// The kind whose key equals `key` exactly (case counts), or null.
const SaveKind* find_save_kind(std::string_view key);

// A text content is at most 64 MiB of UTF-8.
inline constexpr std::size_t kMaxSaveTextBytes = std::size_t(64) << 20;
// A proposed name keeps at most this many characters before its extension.
inline constexpr std::size_t kMaxSaveNameChars = 120;

// The file name the dialog proposes for `default_name` (empty when the page
// sent none): the last path part, without colons and control characters,
// trimmed, without leading full stops, at most 120 characters, and ending in
// the kind's extension (a short other extension is replaced; the kind's own,
// in any letter case, is kept as written).
std::string propose_file_name(std::string_view default_name, const SaveKind& kind);

// The content to write for a kind, checked before any dialog: the text as
// it is (at most 64 MiB; empty allowed), or the PNG bytes of a Base64
// payload, unchanged. None when the content is missing or refused.
std::optional<std::vector<std::uint8_t>> save_content(const SaveKind& kind, const std::string* text,
                                                      const std::string* base64);

// The dialog that `save_file` shows: titled "Save", the proposed name, one
// filter, attached to the calling window.
platform::SaveDialogRequest save_dialog_request(const SaveKind& kind, std::string_view default_name,
                                                std::string_view parent_label);

// Writes the bytes as the whole file at `path`, created or truncated in
// place with the default permissions (0666 less the file-creation mask).
Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace zelk
