#include "files/save_file.hpp"

#include "base/text.hpp"
#include "files/base64_payload.hpp"
#include "files/png_image.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zelk {

namespace {

constexpr std::array<SaveKind, 4> kKinds = {{
    {"text", false, "redacted", "Plain text", "txt"},
    {"markdown", false, "grid", "Markdown", "md"},
    {"tsv", false, "grid", "Tab separated values", "tsv"},
    {"png", true, "screenshot-redacted", "PNG image", "png"},
}};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The name's own extension is at most this many characters for it to be
// taken as one and replaced.
constexpr std::size_t kMaxDroppedExtension = 8;

}  // namespace

std::span<const SaveKind> save_file_kinds() { return kKinds; }

const SaveKind* find_save_kind(std::string_view key) {
    for (const auto& kind : kKinds)
        if (kind.key == key) return &kind;
    return nullptr;
}

std::string propose_file_name(std::string_view default_name, const SaveKind& kind) {
    // The last path part only: the dialog chooses the folder.
    if (auto slash = default_name.find_last_of("/\\"); slash != std::string_view::npos)
        default_name.remove_prefix(slash + 1);
    std::u32string name;
    // A name that is not UTF-8 (the page's JSON always is) is not used.
    if (is_valid_utf8(default_name)) {
        for (char32_t c : utf8_code_points(default_name))
            if (c != U':' && !is_control(c)) name.push_back(c);
    }
    while (!name.empty() && is_unicode_space(name.back())) name.pop_back();
    // Leading full stops would hide the file; a run of stops and blanks
    // goes as a whole, so a name of only those leaves nothing.
    std::size_t start = 0;
    while (start < name.size() && (name[start] == U'.' || is_unicode_space(name[start]))) ++start;
    name.erase(0, start);
    if (name.size() > kMaxSaveNameChars) name.resize(kMaxSaveNameChars);
    if (name.empty()) return std::string(kind.default_base) + "." + std::string(kind.extension);

    std::u32string suffix = U".";
    for (char c : kind.extension) suffix.push_back(char32_t(c));
    if (name.size() >= suffix.size()) {
        bool same = true;
        for (std::size_t i = 0; i < suffix.size(); ++i)
            same = same && ascii_lower(name[name.size() - suffix.size() + i]) == suffix[i];
        if (same) return utf8_text_of(name);
    }
    if (auto dot = name.rfind(U'.'); dot != std::u32string::npos) {
        std::u32string_view after = std::u32string_view(name).substr(dot + 1);
        bool short_extension = after.size() <= kMaxDroppedExtension;
        for (char32_t c : after) short_extension = short_extension && is_ascii_alnum(c);
        if (short_extension) name.resize(dot);
    }
    return utf8_text_of(name + suffix);
}

std::optional<std::vector<std::uint8_t>> save_content(const SaveKind& kind, const std::string* text,
                                                      const std::string* base64) {
    if (kind.png) {
        if (!base64) return std::nullopt;
        auto bytes = decode_base64_payload(*base64);
        // Written as sent, not re-encoded: only the signature is checked.
        if (!bytes || !has_png_signature(*bytes)) return std::nullopt;
        return bytes;
    }
    if (!text || text->size() > kMaxSaveTextBytes) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

platform::SaveDialogRequest save_dialog_request(const SaveKind& kind, std::string_view default_name,
                                                std::string_view parent_label) {
    platform::SaveDialogRequest request;
    request.title = "Save";
    request.default_name = propose_file_name(default_name, kind);
    request.filter_name = std::string(kind.filter_name);
    request.extensions = {std::string(kind.extension)};
    request.parent = std::string(parent_label);
    return request;
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{std::string("open: ") + std::strerror(errno)};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            return Error{std::string("write: ") + std::strerror(n < 0 ? saved : EIO)};
        }
        done += std::size_t(n);
    }
    // A failed close can be the first report of a failed write.
    if (::close(fd) != 0) return Error{std::string("close: ") + std::strerror(errno)};
    return {};
}

}  // namespace zelk
