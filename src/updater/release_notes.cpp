/*
 * Turns release notes into plain text fit for a dialog. They are decoded to code points first, so
 * that filtering, trimming and the length limit never split a character, and encoded back to UTF-8
 * at the end. Line ends are unified before controls are removed, because a carriage return is
 * itself a removed character. Blank lines are folded before the limit applies, so dropped ones do
 * not use it up.
 */
#include "updater/release_notes.hpp"

#include "base/text.hpp"

#include <vector>

namespace zelk::updater {

namespace {

std::u32string decode(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; 0 marks a byte that cannot start a sequence, such as a
        // stray continuation byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool good = len > 0 && i + len <= s.size();
        for (int k = 1; good && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) good = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs each length. It rejects overlong forms: C0 AF decodes
        // to 0x2F, below the 0x80 that two bytes require.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (good && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
        if (!good) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so a valid character after a broken lead byte is kept.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool removed(char32_t c) {
    // A tab is below 0x20 and is dropped, not replaced: "a", tab, "b" becomes "ab".
    return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

void trim_end(std::u32string& s) {
    while (!s.empty() && is_unicode_space(s.back())) s.pop_back();
}

}  // namespace

std::string clean_release_notes(std::string_view notes) {
    std::u32string text = decode(notes);
    // 1 and 2: line ends, then the characters that never show.
    std::u32string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        if (!removed(c)) kept.push_back(c);
    }
    // 3: lines without trailing white space; blank runs become one blank line.
    std::u32string out;
    bool gap = false;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last line is visited too; the pass that ends at
    // kept.size() moves `start` past it and stops the loop.
    while (start <= kept.size()) {
        std::size_t end = kept.find(U'\n', start);
        if (end == std::u32string::npos) end = kept.size();
        std::u32string line = kept.substr(start, end - start);
        trim_end(line);
        bool blank = true;
        for (char32_t c : line) blank = blank && is_unicode_space(c);
        if (blank) {
            // Blank lines before the first text set no gap, and a gap at the end is never written
            // out.
            gap = !out.empty();
        } else {
            if (!out.empty()) out += gap ? U"\n\n" : U"\n";
            out += line;
            gap = false;
        }
        start = end + 1;
    }
    std::size_t first = 0;
    while (first < out.size() && is_unicode_space(out[first])) ++first;
    out.erase(0, first);
    trim_end(out);
    // 4: the length limit, counted in scalar values.
    if (out.size() > kNotesLimit) {
        // One place is left for the ellipsis: 1600 characters become at most 1499 plus U+2026.
        out.resize(kNotesLimit - 1);
        trim_end(out);
        out.push_back(0x2026);
    }
    return encode(out);
}

}  // namespace zelk::updater
