#include "agent_inbox/drop/drop_format.hpp"

#include "agent_inbox/drop/drop_reader.hpp"
#include "agent_inbox/secret/scanner.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/private_fs.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace zelk::inbox {

namespace {

// One code point at `i` (advanced past it); a byte that starts no valid
// sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    i += len;
    return cp;
}

struct Range {
    char32_t lo, hi;
};

template <std::size_t N>
bool in_ranges(const std::array<Range, N>& table, char32_t c) {
    auto it = std::upper_bound(table.begin(), table.end(), c, [](char32_t v, const Range& r) { return v < r.lo; });
    return it != table.begin() && c <= std::prev(it)->hi;
}

// Control and format characters: what follows them always starts anew.
constexpr std::array<Range, 17> kControls{{
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
    {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE001F},
    {0xE0080, 0xE00FF}, {0xE01F0, 0xE0FFF},
}};

// Marks that extend the character before them.
constexpr std::array<Range, 125> kExtending{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x07FD, 0x07FD}, {0x0900, 0x0903},
    {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},
    {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7},
    {0x09E2, 0x09E3}, {0x09FE, 0x09FE}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42},
    {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A51, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD},
    {0x0AE2, 0x0AE3}, {0x0AFA, 0x0AFF}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B44},
    {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B55, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},
    {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56},
    {0x0C62, 0x0C63}, {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8},
    {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CE2, 0x0CE3}, {0x0CF3, 0x0CF3}, {0x0D00, 0x0D03},
    {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D44}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57},
    {0x0D62, 0x0D63}, {0x0D81, 0x0D83}, {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DD4}, {0x0DD6, 0x0DD6},
    {0x0DD8, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E33, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EBC}, {0x0EC8, 0x0ECE}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
    {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F87},
    {0x0F8D, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1037}, {0x1039, 0x103E},
    {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1084, 0x1086},
    {0x108D, 0x108D}, {0x109D, 0x109D}, {0x17B4, 0x17D3}, {0x17DD, 0x17DD}, {0x1AB0, 0x1ABE},
    {0x1DC0, 0x1DFF}, {0x200C, 0x200D}, {0x20D0, 0x20F0}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
}};

bool is_emoji(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F3FA) || (c >= 0x1F400 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x1FA70 && c <= 0x1FAFF);
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

DropError make_error(std::string code, std::string message) { return DropError{std::move(code), std::move(message)}; }

DropError bad_json() { return make_error("bad_json", "The file is not valid JSON in the drop format."); }

DropError one_line_title() { return make_error("bad_title", "A title must be one line of text."); }

// A kind quoted back in a refusal: at most 40 code points, control and
// format characters shown as U+FFFD, so the error file never carries more
// than a short, one-line excerpt of what the agent wrote.
std::string quoted_kind(std::string_view kind) {
    constexpr std::size_t kMaxChars = 40;
    std::string out;
    std::size_t i = 0, n = 0;
    while (i < kind.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(kind, i);
        if (n == kMaxChars) {
            out += "...";
            break;
        }
        ++n;
        if (c == 0xFFFD || in_ranges(kControls, c)) out += "\xEF\xBF\xBD";
        else out.append(kind.substr(start, i - start));
    }
    return out;
}

// "Unknown kind ..." for a kind as written. The kind is quoted only when
// neither it nor the sentence quoting it holds anything the scanner flags:
// an error file never carries a key, a card number or an address.
std::string unknown_kind_message(std::string_view kind) {
    const std::string quoted =
        "Unknown kind \"" + quoted_kind(kind) + "\". Use sql, prompt, terminal or text.";
    if (!secret_kind(kind) && !secret_kind(quoted)) return quoted;
    return "Unknown kind. Use sql, prompt, terminal or text.";
}

// "Drop version ..." with the number, unless the number reads as a card
// number or the like.
std::string version_message(std::uint64_t version) {
    const std::string number = std::to_string(version);
    const std::string quoted = "Drop version " + number + " is newer than this app reads. Use version 1.";
    if (!secret_kind(number) && !secret_kind(quoted)) return quoted;
    return "This drop version is newer than this app reads. Use version 1.";
}

// Four hex digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) { return at > s.size() ? -1 : json_hex4(s.substr(at)); }

// The text with every JSON escape read, wherever it stands: what the
// strings of a drop hold, also when the text around them is not valid JSON.
// A backslash that starts no escape stays as it is; a lone surrogate reads
// as U+FFFD.
std::string read_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t slash = s.find('\\', i);
        if (slash == std::string_view::npos || slash + 1 == s.size()) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, slash - i));
        i = slash;
        const char e = s[i + 1];
        const char plain = json_escaped_char(e);
        if (plain != 0) {
            out += plain;
            i += 2;
            continue;
        }
        const long unit = e == 'u' ? hex4(s, i + 2) : -1;
        if (unit < 0) {
            out += '\\';
            ++i;
            continue;
        }
        i += 6;
        char32_t cp = static_cast<char32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            const long low = hex4(s, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                i += 6;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

DropError drop_error_gone() { return make_error("gone", "The file went away before it was read."); }
DropError drop_error_file_oversize() { return make_error("oversize", "The file is too large."); }
DropError drop_error_permissions() {
    return make_error("permissions", "The file must be a regular file you own, not a link.");
}
DropError drop_error_queue_cap(std::size_t queued) {
    return make_error("queue_cap", "This agent already has " + std::to_string(queued) + " items waiting. At most " +
                                       std::to_string(kQueueLimit) +
                                       " can wait. Send again after some are handled.");
}

std::size_t counted_length(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    bool have_prev = false;
    char32_t prev = 0;
    bool emoji = false;  // the current character started with an emoji
    bool pair = false;   // the current character is a lone regional indicator
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        bool joins = false;
        if (have_prev && !in_ranges(kControls, prev)) {
            if (prev == 0x200D && emoji && is_emoji(c)) joins = true;
            else if (pair && is_regional_indicator(prev) && is_regional_indicator(c)) joins = true;
            else if (in_ranges(kExtending, c)) joins = true;
        }
        if (joins) {
            if (is_regional_indicator(c)) pair = false;
            if (!in_ranges(kExtending, c) && !is_emoji(c)) emoji = false;
        } else {
            ++count;
            emoji = is_emoji(c);
            pair = is_regional_indicator(c);
        }
        prev = c;
        have_prev = true;
    }
    return count;
}

Expected<std::string, DropError> validate_title(std::string_view title) {
    const std::string_view trimmed = trim_space(title);
    if (trimmed.empty()) return one_line_title();
    // C0 controls and DEL are single bytes in UTF-8 and never occur inside a
    // longer sequence, so a byte scan finds exactly those code points.
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return one_line_title();
    }
    if (counted_length(trimmed) > kTitleLimit)
        return make_error("bad_title", "A title can be at most " + std::to_string(kTitleLimit) + " characters.");
    return std::string(trimmed);
}

Expected<ValidItem, DropError> validate_item(std::optional<std::string_view> kind, std::string_view title,
                                             std::optional<std::string_view> body) {
    ValidItem item;
    if (kind) {
        if (*kind == "sql") item.kind = "sql";
        else if (*kind == "prompt" || *kind == "text") item.kind = "prompt";
        else if (*kind == "terminal") item.kind = "terminal";
        else
            return make_error("bad_kind", unknown_kind_message(*kind));
    }
    auto checked = validate_title(title);
    if (!checked) return checked.error();
    item.title = std::move(*checked);
    if (!body || body->empty()) return make_error("empty_body", "The body is empty.");
    if (body->size() > kDropBodyLimit) return make_error("oversize", "A body can be at most 1 MB.");
    auto found = secret_kind(item.title);
    if (!found) found = secret_kind(*body);
    if (found) return make_error(std::string(*found), std::string(secret_kind_message(*found)));
    item.body = *body;
    return item;
}

Expected<RawDrop, DropError> parse_raw_drop(std::string_view text) {
    auto drop = read_raw_drop(text);
    if (!drop) return bad_json();
    return std::move(*drop);
}

Expected<ValidDrop, DropError> read_drop(std::string_view bytes) {
    // The UTF-8 check comes first, but it needs no pass of its own over a
    // text that parses: the JSON reader takes no byte outside a string that
    // is not ASCII, and no string that is not well-formed UTF-8. Only a text
    // that fails to parse is looked at again, to tell which check failed.
    auto raw = parse_raw_drop(bytes);
    if (!raw) {
        if (!is_valid_utf8(bytes)) return make_error("non_utf8_body", "The file must be UTF-8 text.");
        return raw.error();
    }
    RawDrop& drop = *raw;
    if (drop.version && *drop.version != 1) return make_error("version", version_message(*drop.version));
    ValidDrop out;
    out.strings = drop.strings;
    if (!drop.items) {
        auto item = validate_item(drop.kind, drop.title.value_or(""), drop.body);
        if (!item) return item.error();
        out.items.push_back(std::move(*item));
        return out;
    }
    auto run_title = validate_title(drop.title.value_or(""));
    if (!run_title) return run_title.error();
    if (drop.items->empty()) return make_error("empty_run", "A run needs at least one item.");
    std::size_t n = 0;
    for (RawItem& step : *drop.items) {
        ++n;
        // A view into the drop's strings, which outlive this loop.
        const std::string_view step_title = step.title ? trim_space(*step.title) : std::string_view();
        if (step_title.empty()) return make_error("bad_title", "Step " + std::to_string(n) + " has no title.");
        const std::string joined = *run_title + ": " + std::string(step_title);
        auto item = validate_item(step.kind, joined, step.body);
        if (!item) return make_error(item.error().code, "Step " + std::to_string(n) + ": " + item.error().message);
        out.items.push_back(std::move(*item));
    }
    out.run_title = std::move(*run_title);
    return out;
}

std::optional<std::string_view> drop_secret_kind(std::string_view bytes) {
    if (auto found = secret_kind(bytes)) return found;
    if (bytes.find('\\') == std::string_view::npos) return std::nullopt;
    return secret_kind(read_escapes(bytes));
}

DropError deleted_for_secret(const DropError& first) {
    return make_error(first.code, first.message +
                                      " The file was deleted because it also looks like it holds secret or "
                                      "personal data.");
}

DropError drop_error_file_oversize_deleted() {
    return make_error("oversize",
                      "The file is too large. It was deleted unread: a file this large is not checked for secret or "
                      "personal data.");
}

DropError deleted_unread(const DropError& first) {
    return make_error(first.code, first.message +
                                      " It was deleted unread: what cannot be read is not checked for secret or "
                                      "personal data.");
}

bool is_secret_refusal(const DropError& error) {
    static constexpr std::array<std::string_view, 8> kKinds{
        "private_key", "aws_key", "token", "connection_string", "pan", "ssn", "email_value", "phone_value"};
    return std::find(kKinds.begin(), kKinds.end(), error.code) != kKinds.end();
}

std::string render_receipt(std::int64_t at_ms, std::string_view agent, std::span<const std::uint64_t> ids) {
    json receipt = json::object();
    receipt["at"] = format_timestamp_ms(at_ms);
    json cites = json::array();
    json list = json::array();
    for (std::uint64_t id : ids) {
        cites.push_back(std::string(agent) + "/" + std::to_string(id));
        list.push_back(id);
    }
    receipt["cites"] = std::move(cites);
    receipt["ids"] = std::move(list);
    receipt["version"] = 1;
    return render_pretty_json(receipt).value_or("{}") + "\n";
}

std::string render_drop_error(std::int64_t at_ms, const DropError& error) {
    json file = json::object();
    file["at"] = format_timestamp_ms(at_ms);
    file["error"] = error.code;
    file["line"] = error.message;
    file["version"] = 1;
    return render_pretty_json(file).value_or("{}") + "\n";
}

std::string error_file_name(std::string_view drop_name) {
    std::string_view stem = drop_name;
    if (stem.ends_with(".json")) stem.remove_suffix(5);
    // A folder entry holds at most 255 bytes: a stem too long for the
    // ending is cut at a character boundary, so the error file can exist.
    constexpr std::string_view kEnding = ".error.json";
    constexpr std::size_t kNameMax = 255;
    if (stem.size() > kNameMax - kEnding.size()) {
        stem = stem.substr(0, kNameMax - kEnding.size());
        while (!stem.empty() && !is_valid_utf8(stem)) stem.remove_suffix(1);
    }
    return std::string(stem) + std::string(kEnding);
}

}  // namespace zelk::inbox
