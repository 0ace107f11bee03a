#include "agent_inbox/drop/drop_reader.hpp"

#include "base/text.hpp"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::inbox {

namespace {

// The C locale for reading numbers, whatever locale the program runs in.
locale_t c_numeric_locale() {
    static const locale_t loc = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The first byte at or after `p` that a string cannot simply copy: a quote,
// a backslash, a control character or any byte of a multi-byte sequence.
const char* skip_plain_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
    // As signed bytes, the controls (0x00-0x1F) and every byte from 0x80 up
    // are all below 0x20: one comparison finds both.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return p;
        ++p;
    }
    return p;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `p`,
// or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    const auto tail = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    const auto left = static_cast<std::size_t>(end - p);
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !tail(1) || !tail(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where a string's text goes as it is read: the drop's own strings, a key,
// or nowhere (a string only checked).
struct ArenaSink {
    char* at;
    void append(const char* s, std::size_t n) {
        std::memcpy(at, s, n);
        at += n;
    }
    void push_back(char c) { *at++ = c; }
};
struct KeySink {
    std::string& key;
    void append(const char* s, std::size_t n) { key.append(s, n); }
    void push_back(char c) { key.push_back(c); }
};
struct NoSink {
    void append(const char*, std::size_t) {}
    void push_back(char) {}
};

class Reader {
public:
    // `arena` has room for the text's length: what a string reads to is
    // never longer than it is written.
    Reader(std::string_view text, char* arena) : p_(text.data()), end_(text.data() + text.size()), arena_{arena} {}

    bool drop(RawDrop& out) {
        skip_space();
        if (p_ == end_) return false;
        bool ok = false;
        if (*p_ == '{') {
            ok = object([&](const std::string& key) {
                if (key == "version") return version(out.version);
                if (key == "kind") return text(out.kind);
                if (key == "title") return text(out.title);
                if (key == "body") return text(out.body);
                if (key == "items") return items(out.items);
                return value();
            });
        } else if (*p_ == '[') {
            ok = array([&](std::size_t k) {
                switch (k) {
                    case 0: return version(out.version);
                    case 1: return text(out.kind);
                    case 2: return text(out.title);
                    case 3: return text(out.body);
                    case 4: return items(out.items);
                    default: return false;
                }
            });
        }
        if (!ok) return false;
        skip_space();
        return p_ == end_;
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool at(char c) const { return p_ < end_ && *p_ == c; }

    bool enter() {
        if (depth_ >= kDropMaxDepth) return false;
        ++depth_;
        return true;
    }

    // An object at `p_`; `member(key)` reads each value. No key may come
    // twice, compared as read (escapes resolved).
    template <typename Member>
    bool object(Member&& member) {
        if (!enter()) return false;
        ++p_;
        if (keys_.size() < depth_) keys_.resize(depth_);
        // A set grown large by an earlier object is let go, not cleared:
        // clearing costs as much as the room it holds, at every object.
        std::unordered_set<std::string>& seen = keys_[depth_ - 1];
        if (seen.bucket_count() > 64) std::unordered_set<std::string>().swap(seen);
        else seen.clear();
        skip_space();
        if (at('}')) {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!at('"')) return false;
            std::string key;
            KeySink sink{key};
            if (!string(sink)) return false;
            // The set of this level is looked up again: reading the value
            // may grow the list of sets.
            if (!keys_[depth_ - 1].insert(key).second) return false;
            skip_space();
            if (!at(':')) return false;
            ++p_;
            skip_space();
            if (!member(key)) return false;
            skip_space();
            if (at(',')) {
                ++p_;
                continue;
            }
            if (at('}')) {
                ++p_;
                break;
            }
            return false;
        }
        --depth_;
        return true;
    }

    // An array at `p_`; `element(k)` reads the element at index k.
    template <typename Element>
    bool array(Element&& element) {
        if (!enter()) return false;
        ++p_;
        skip_space();
        if (at(']')) {
            ++p_;
            --depth_;
            return true;
        }
        for (std::size_t k = 0;; ++k) {
            skip_space();
            if (!element(k)) return false;
            skip_space();
            if (at(',')) {
                ++p_;
                continue;
            }
            if (at(']')) {
                ++p_;
                break;
            }
            return false;
        }
        --depth_;
        return true;
    }

    // Any value, checked and let go.
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object([&](const std::string&) { return value(); });
            case '[': return array([&](std::size_t) { return value(); });
            case '"': {
                NoSink none;
                return string(none);
            }
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number(nullptr);
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // A string or null (absent), read into the arena.
    bool text(std::optional<std::string_view>& out) {
        if (at('n')) return literal("null");
        if (!at('"')) return false;
        const char* start = arena_.at;
        if (!string(arena_)) return false;
        out = std::string_view(start, static_cast<std::size_t>(arena_.at - start));
        return true;
    }

    // A non-negative integer or null (absent). Any other number, also a
    // negative zero, a fraction or an exponent, is of the wrong type.
    bool version(std::optional<std::uint64_t>& out) {
        if (at('n')) return literal("null");
        std::uint64_t v = 0;
        if (!number(&v)) return false;
        out = v;
        return true;
    }

    bool items(std::optional<std::vector<RawItem>>& out) {
        if (at('n')) return literal("null");
        if (!at('[')) return false;
        std::vector<RawItem>& list = out.emplace();
        return array([&](std::size_t) {
            RawItem& item = list.emplace_back();
            if (at('{')) {
                return object([&](const std::string& key) {
                    if (key == "kind") return text(item.kind);
                    if (key == "title") return text(item.title);
                    if (key == "body") return text(item.body);
                    return value();
                });
            }
            if (at('[')) {
                return array([&](std::size_t k) {
                    switch (k) {
                        case 0: return text(item.kind);
                        case 1: return text(item.title);
                        case 2: return text(item.body);
                        default: return false;
                    }
                });
            }
            return false;
        });
    }

    // A number at `p_`. With `whole`, only an integer written without sign,
    // fraction or exponent that fits 64 bits is taken, and stored there.
    // Otherwise any number whose value is finite is taken.
    bool number(std::uint64_t* whole) {
        const char* start = p_;
        const bool negative = at('-');
        if (negative) ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        std::uint64_t v = 0;
        bool fits = true;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                const auto d = static_cast<std::uint64_t>(*p_ - '0');
                if (v > (UINT64_MAX - d) / 10) fits = false;
                else v = v * 10 + d;
                ++p_;
            }
        }
        bool plain = true;
        if (at('.')) {
            plain = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (at('e') || at('E')) {
            plain = false;
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (whole != nullptr) {
            if (negative || !plain || !fits) return false;
            *whole = v;
            return true;
        }
        // An integer that fits 64 bits is read as one; anything else as a
        // double, which must come out finite.
        if (plain && fits && (!negative || v <= static_cast<std::uint64_t>(INT64_MAX) + 1)) return true;
        const std::string token(start, p_);
        const locale_t c_locale = c_numeric_locale();
        const double d = c_locale != static_cast<locale_t>(nullptr) ? ::strtod_l(token.c_str(), nullptr, c_locale)
                                                                    : std::strtod(token.c_str(), nullptr);
        return std::isfinite(d);
    }

    // A string at `p_` (the opening quote), checked, and its text read
    // into `out`.
    template <typename Sink>
    bool string(Sink& out) {
        ++p_;
        for (;;) {
            const char* run = p_;
            for (;;) {
                p_ = skip_plain_ascii(p_, end_);
                if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) break;
                const std::size_t n = utf8_sequence(p_, end_);
                if (n == 0) return false;
                p_ += n;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return false;  // a control character
            if (!escape(out)) return false;
        }
    }

    // The escape at `p_` (the backslash).
    template <typename Sink>
    bool escape(Sink& out) {
        if (end_ - p_ < 2) return false;
        const char plain = json_escaped_char(p_[1]);
        if (plain == 0 && p_[1] != 'u') return false;
        if (p_[1] != 'u') {
            out.push_back(plain);
            p_ += 2;
            return true;
        }
        long unit = hex4(p_ + 2);
        if (unit < 0) return false;
        p_ += 6;
        char32_t cp = static_cast<char32_t>(unit);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Only a low surrogate's escape may follow a high one.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            const long low = hex4(p_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Four hex digits at `at`, or -1.
    long hex4(const char* at) const { return json_hex4(std::string_view(at, static_cast<std::size_t>(end_ - at))); }

    const char* p_;
    const char* end_;
    ArenaSink arena_;
    std::size_t depth_ = 0;
    // The keys met so far in each open object, by depth.
    std::vector<std::unordered_set<std::string>> keys_;
};

}  // namespace

char json_escaped_char(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

long json_hex4(std::string_view s) {
    if (s.size() < 4) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_digit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

std::optional<RawDrop> read_raw_drop(std::string_view text) {
    auto strings = std::make_shared<BigBuffer>(text.size());
    RawDrop drop;
    Reader reader(text, strings->data());
    if (!reader.drop(drop)) return std::nullopt;
    drop.strings = std::move(strings);
    return drop;
}

}  // namespace zelk::inbox
