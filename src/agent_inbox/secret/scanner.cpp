// The secret and personal-data scanner.
//
// Hand-written matchers, no regular-expression engine. Each kind has its own
// rule below, written out as the pattern it stands for, and each rule is one
// linear pass over the text: passes jump from one trigger character (a
// separator, "=", ":", "@", a digit) to the next and look only a bounded
// distance around it, or along runs that no other trigger of the same pass
// looks at again. Nothing is allocated except the lower-cased copy of an
// assignment's value.
//
// Character semantics: \d is any Unicode decimal digit, \s any Unicode white
// space, \b a boundary between a Unicode word character and anything else,
// and case-insensitive words also take U+017F LONG S for "s" and U+212A
// KELVIN SIGN for "k" (the only characters outside ASCII that fold to an
// ASCII letter). Bracketed classes such as [A-Za-z0-9] are ASCII only. Text
// that is not valid UTF-8 is read one byte per character for each byte that
// does not start a valid sequence; such a byte is no letter, digit or space.
#include "agent_inbox/secret/scanner.hpp"

#include "agent_inbox/secret/scanner_tables.hpp"
#include "base/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::inbox {

namespace {

using std::size_t;
using std::string_view;

constexpr size_t npos = string_view::npos;
constexpr char32_t kInvalid = 0xFFFD;
constexpr char32_t kLongS = 0x17F;
constexpr char32_t kKelvin = 0x212A;

// ------------------------------------------------------------ characters

struct Char {
    char32_t cp;
    size_t len;
};

unsigned char byte(string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// A character of two to four bytes that starts at i, or an invalid byte.
Char decode_multibyte(string_view s, size_t i) {
    unsigned char b0 = byte(s, i);
    size_t n = s.size() - i;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n >= 2 && is_cont(byte(s, i + 1))) return {char32_t(b0 & 0x1F) << 6 | (byte(s, i + 1) & 0x3F), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n >= 3) {
            unsigned char b1 = byte(s, i + 1), b2 = byte(s, i + 2);
            unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
            if (b1 >= lo && b1 <= hi && is_cont(b2))
                return {char32_t(b0 & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F), 3};
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n >= 4) {
            unsigned char b1 = byte(s, i + 1), b2 = byte(s, i + 2), b3 = byte(s, i + 3);
            unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
            if (b1 >= lo && b1 <= hi && is_cont(b2) && is_cont(b3))
                return {char32_t(b0 & 0x07) << 18 | char32_t(b1 & 0x3F) << 12 | char32_t(b2 & 0x3F) << 6 |
                            (b3 & 0x3F),
                        4};
        }
    }
    return {kInvalid, 1};
}

// The character that starts at i (i < s.size()).
inline Char decode(string_view s, size_t i) {
    unsigned char b0 = byte(s, i);
    if (b0 < 0x80) return {b0, 1};
    return decode_multibyte(s, i);
}

// The character that ends at i (0 < i <= s.size()).
Char decode_before(string_view s, size_t i) {
    size_t j = i - 1;
    while (j > 0 && i - j < 4 && is_cont(byte(s, j))) --j;
    Char c = decode(s, j);
    if (j + c.len == i) return c;
    return {kInvalid, 1};
}

bool ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool ascii_letter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
bool ascii_alnum(unsigned char b) { return ascii_digit(b) || ascii_letter(b); }
// No decimal digit lies between ASCII's and the Arabic-Indic ones
// (U+0660), where the accented Latin letters are.
constexpr char32_t kFirstDigitBeyondAscii = 0x660;
bool is_digit(char32_t c) {
    if (c < 0x80) return ascii_digit(static_cast<unsigned char>(c));
    return c >= kFirstDigitBeyondAscii && scan::is_decimal_digit(c);
}

// [^A-Za-z0-9] at i, or the end of the text.
bool no_alnum_at(string_view s, size_t i) { return i >= s.size() || !ascii_alnum(byte(s, i)); }
// The match may start at i: the text's start or after [^A-Za-z0-9].
bool no_alnum_before(string_view s, size_t i) { return i == 0 || !ascii_alnum(byte(s, i - 1)); }

bool space_at(string_view s, size_t i, size_t* len) {
    if (i >= s.size()) return false;
    Char c = decode(s, i);
    if (!is_unicode_space(c.cp)) return false;
    *len = c.len;
    return true;
}

// \s* forward from i.
size_t skip_space(string_view s, size_t i) {
    size_t len = 0;
    while (space_at(s, i, &len)) i += len;
    return i;
}

// \s* backward from i.
size_t skip_space_back(string_view s, size_t i) {
    while (i > 0) {
        Char c = decode_before(s, i);
        if (!is_unicode_space(c.cp)) break;
        i -= c.len;
    }
    return i;
}

// One character of a case-insensitive word: `w` is ASCII.
bool folds_to(char32_t c, char w) {
    if (!ascii_letter(static_cast<unsigned char>(w))) return c == static_cast<unsigned char>(w);
    char lower = static_cast<char>(w | 0x20);
    if (c == static_cast<unsigned char>(lower) || c == static_cast<unsigned char>(lower & ~0x20)) return true;
    return (lower == 's' && c == kLongS) || (lower == 'k' && c == kKelvin);
}

// The end of the case-insensitive `word` at i, or npos.
size_t word_at(string_view s, size_t i, string_view word) {
    for (char w : word) {
        if (i >= s.size()) return npos;
        Char c = decode(s, i);
        if (!folds_to(c.cp, w)) return npos;
        i += c.len;
    }
    return i;
}

// The start of the case-insensitive `word` that ends at i, or npos.
size_t word_before(string_view s, size_t i, string_view word) {
    for (size_t k = word.size(); k-- > 0;) {
        if (i == 0) return npos;
        Char c = decode_before(s, i);
        if (!folds_to(c.cp, word[k])) return npos;
        i -= c.len;
    }
    return i;
}

bool has_at(string_view s, size_t i, string_view lit) {
    if (i > s.size() || s.size() - i < lit.size()) return false;
    for (size_t k = 0; k < lit.size(); ++k)
        if (s[i + k] != lit[k]) return false;
    return true;
}

// Sixteen bytes at a time: a 16-bit mask of the bytes that pass a test.
#if defined(__SSE2__)
using Block = __m128i;
inline Block load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline Block splat(char b) { return _mm_set1_epi8(b); }
inline unsigned mask_of(Block eq) { return static_cast<unsigned>(_mm_movemask_epi8(eq)); }
inline Block equal(Block x, Block b) { return _mm_cmpeq_epi8(x, b); }
constexpr bool kBlocks = true;
#else
constexpr bool kBlocks = false;
#endif

// The first `lit` (two bytes or more) at or after `from`: candidates are
// the places where both its first and its last byte sit, sixteen places at
// a time; only those are compared whole. Nothing is set up per call, so a
// search that restarts after each near miss costs no more than one pass.
size_t find(string_view s, string_view lit, size_t from) {
    const size_t n = lit.size();
    if (from > s.size() || s.size() - from < n) return npos;
    const size_t last = s.size() - n;  // the last place a match can start
    size_t i = from;
#if defined(__SSE2__)
    const Block first_b = splat(lit[0]), last_b = splat(lit[n - 1]);
    for (; i + 15 <= last; i += 16) {
        unsigned m = mask_of(_mm_and_si128(equal(load16(s.data() + i), first_b),
                                           equal(load16(s.data() + i + n - 1), last_b)));
        while (m) {
            size_t at = i + static_cast<size_t>(__builtin_ctz(m));
            if (std::memcmp(s.data() + at + 1, lit.data() + 1, n - 2) == 0) return at;
            m &= m - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (s[i] == lit[0] && s[i + n - 1] == lit[n - 1] && std::memcmp(s.data() + i + 1, lit.data() + 1, n - 2) == 0)
            return i;
    return npos;
}

// ASCII classes of the token patterns.
enum Class : unsigned { kAlnum = 1, kUnderscore = 2, kHyphen = 4, kDotEquals = 8 };

bool in_class(unsigned char b, unsigned cls) {
    if (ascii_alnum(b)) return true;
    return (b == '_' && (cls & kUnderscore)) || (b == '-' && (cls & kHyphen)) ||
           ((b == '.' || b == '=') && (cls & kDotEquals));
}

// At least `min` characters of the class start at i.
bool run_of(string_view s, size_t i, unsigned cls, size_t min) {
    for (size_t k = 0; k < min; ++k)
        if (i + k >= s.size() || !in_class(byte(s, i + k), cls)) return false;
    return true;
}

// ------------------------------------------------------------ private_key

// The OpenSSH opening line "-----BEGIN OPENSSH PRIVATE KEY-----" holds both
// parts of the general test, so one test covers both.
bool has_private_key(string_view s) {
    return find(s, "-----BEGIN ", 0) != npos && find(s, "PRIVATE KEY-----", 0) != npos;
}

// --------------------------------------------------------------- aws_key

// (?:^|[^A-Za-z0-9])AKIA[A-Z0-9]{16}(?:[^A-Za-z0-9]|$)
bool has_aws_key(string_view s) {
    for (size_t i = find(s, "AKIA", 0); i != npos; i = find(s, "AKIA", i + 1)) {
        if (!no_alnum_before(s, i) || i + 20 > s.size()) continue;
        bool ok = true;
        for (size_t k = i + 4; k < i + 20 && ok; ++k) {
            unsigned char b = byte(s, k);
            ok = ascii_digit(b) || (b >= 'A' && b <= 'Z');
        }
        if (ok && no_alnum_at(s, i + 20)) return true;
    }
    return false;
}

// ----------------------------------------------------------------- token

// Vendor tokens: a published prefix and a run of its characters, anywhere.
// Every prefix but Google's holds "_" or "-"; each occurrence is looked at
// from the first such separator in it.
struct Prefix {
    string_view text;
    size_t sep;  // offset of the prefix's first "_" or "-"
    unsigned cls;
    size_t min;
};

constexpr std::array<Prefix, 6> kUnderscorePrefixes = {{
    {"ghp_", 3, kAlnum, 20},                     // GitHub personal access token (classic)
    {"github_pat_", 6, kAlnum | kUnderscore, 20},  // GitHub fine-grained token
    {"gho_", 3, kAlnum, 20},                     // GitHub OAuth access token
    {"ghs_", 3, kAlnum, 20},                     // GitHub app server-to-server token
    {"sk_live_", 2, kAlnum, 8},                  // Stripe live secret key
    {"rk_live_", 2, kAlnum, 8},                  // Stripe live restricted key
}};

constexpr std::array<Prefix, 3> kHyphenPrefixes = {{
    {"sk-ant-", 2, kAlnum | kUnderscore | kHyphen, 10},   // Anthropic API key
    {"sk-proj-", 2, kAlnum | kUnderscore | kHyphen, 10},  // OpenAI project key
    {"sk-", 2, kAlnum, 20},                               // OpenAI secret key, short form
}};

bool prefix_token_at(string_view s, size_t sep_pos, const Prefix& p) {
    if (sep_pos < p.sep || s[sep_pos - 1] != p.text[p.sep - 1]) return false;
    size_t start = sep_pos - p.sep;
    return has_at(s, start, p.text) && run_of(s, start + p.text.size(), p.cls, p.min);
}

// xox[baprs]- followed by [A-Za-z0-9-]{10,}; `i` is the hyphen.
bool slack_token_at(string_view s, size_t i) {
    if (i < 4 || !has_at(s, i - 4, "xox")) return false;
    char kind = s[i - 1];
    if (kind != 'b' && kind != 'a' && kind != 'p' && kind != 'r' && kind != 's') return false;
    return run_of(s, i + 1, kAlnum | kHyphen, 10);
}

// A vendor token whose prefix holds the "_" at i.
bool underscore_token_at(string_view s, size_t i) {
    for (const Prefix& p : kUnderscorePrefixes)
        if (prefix_token_at(s, i, p)) return true;
    return false;
}

// A vendor token whose prefix holds the "-" at i.
bool hyphen_token_at(string_view s, size_t i) {
    if (slack_token_at(s, i)) return true;
    for (const Prefix& p : kHyphenPrefixes)
        if (prefix_token_at(s, i, p)) return true;
    return false;
}

// Google API key: AIza[A-Za-z0-9_-]{20,}
bool has_google_key(string_view s) {
    for (size_t i = find(s, "AIza", 0); i != npos; i = find(s, "AIza", i + 1))
        if (run_of(s, i + 4, kAlnum | kUnderscore | kHyphen, 20)) return true;
    return false;
}

// (?i)authorization:\s*bearer\s+[A-Za-z0-9._\-=]{16,}, where `colon` is the
// colon after "authorization".
bool bearer_at(string_view s, size_t colon) {
    if (word_before(s, colon, "authorization") == npos) return false;
    size_t i = word_at(s, skip_space(s, colon + 1), "bearer");
    if (i == npos) return false;
    size_t after = skip_space(s, i);
    return after > i && run_of(s, after, kAlnum | kUnderscore | kHyphen | kDotEquals, 16);
}

constexpr std::array<string_view, 17> kPlaceholders = {
    "changeme", "password", "secret", "example", "placeholder", "your-api-key", "your_api_key", "redacted", "todo",
    "xxxxxxxx", "xxx",      "xxxx",   "insert",  "none",        "null",         "test",         "testing"};

bool value_char(char32_t c) {
    return !is_unicode_space(c) && c != '"' && c != '\'' && c != '#' && c != ';';
}

// Whether an assignment's value counts as a secret. In lower case it is no
// placeholder word, does not begin with "your", holds neither "example" nor
// "placeholder", and has at least two distinct characters. `lowered` is
// scratch space.
bool value_counts(string_view value, std::string& lowered) {
    lowered.clear();
    char32_t first = 0;
    bool distinct = false;
    for (size_t i = 0; i < value.size();) {
        Char c = decode(value, i);
        char32_t low = scan::to_lower(c.cp);
        if (i == 0) first = low;
        else if (low != first) distinct = true;
        if (c.cp == kInvalid && c.len == 1) lowered += value[i];
        else append_utf8(lowered, low);
        i += c.len;
    }
    string_view low = lowered;
    for (string_view word : kPlaceholders)
        if (low == word) return false;
    if (low.starts_with("your")) return false;
    if (low.find("example") != npos || low.find("placeholder") != npos) return false;
    return distinct;
}

// The assignment rule, case-insensitive in its words:
//   (?:^|[^A-Za-z0-9])[A-Za-z0-9_]*(?:API_KEY|SECRET|PASSWORD)\s*[=:]\s*["']?([^\s"'#;]{8,})
// with every non-overlapping match examined in order. Each match is found
// from its "=" or ":": white space back to the name's end, which must end in
// one of the three words, and the value after it. The run of name
// characters before the word always starts after a non-alphanumeric
// character, so where a match starts never needs looking up: one begins
// after the previous match exactly when its word does.
bool assignment_at(string_view s, size_t op, bool first_match, size_t resume, size_t* value_end,
                   string_view* value) {
    size_t name_end = skip_space_back(s, op);
    size_t word = npos;
    for (string_view w : {string_view("API_KEY"), string_view("SECRET"), string_view("PASSWORD")})
        if ((word = word_before(s, name_end, w)) != npos) break;
    if (word == npos || (!first_match && word < resume)) return false;
    size_t v = skip_space(s, op + 1);
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) ++v;
    size_t end = v, count = 0;
    while (end < s.size()) {
        Char c = decode(s, end);
        if (!value_char(c.cp)) break;
        end += c.len;
        ++count;
    }
    if (count < 8) return false;
    *value_end = end;
    *value = s.substr(v, end - v);
    return true;
}

// The assignments of a text, met at each "=" and ":" in order: the
// non-overlapping matches go on from where the last one's value ended.
struct Assignments {
    std::string lowered;
    bool first_match = true;
    size_t resume = 0;

    // Whether a match found from the operator at `op` counts as a secret.
    bool counts_at(string_view s, size_t op) {
        if (!first_match && op < resume) return false;
        size_t value_end = 0;
        string_view value;
        if (!assignment_at(s, op, first_match, resume, &value_end, &value)) return false;
        if (value_counts(value, lowered)) return true;
        first_match = false;
        resume = value_end;
        return false;
    }
};

// ----------------------------------------------------- connection_string

// (?i)\b(?:mongodb(?:\+srv)?|postgres(?:ql)?|mysql|mariadb|redis|amqp)://[^\s:@/]+:[^\s@/]+@
// `i` is a colon.
bool connection_at(string_view s, size_t i) {
    static constexpr std::array<string_view, 8> schemes = {"mongodb", "mongodb+srv", "postgres", "postgresql",
                                                             "mysql",   "mariadb",     "redis",    "amqp"};
    if (!has_at(s, i, "://")) return false;
    bool scheme = false;
    for (string_view name : schemes) {
        size_t start = word_before(s, i, name);
        // \b before the scheme's first letter: no word character before it.
        if (start != npos && (start == 0 || !scan::is_word_char(decode_before(s, start).cp))) {
            scheme = true;
            break;
        }
    }
    if (!scheme) return false;
    // user: [^\s:@/]+ up to the colon
    size_t j = i + 3, user = 0;
    while (j < s.size()) {
        Char c = decode(s, j);
        if (is_unicode_space(c.cp) || c.cp == ':' || c.cp == '@' || c.cp == '/') break;
        j += c.len;
        ++user;
    }
    if (user == 0 || j >= s.size() || s[j] != ':') return false;
    // password: [^\s@/]+ up to the "@"
    size_t k = j + 1, pass = 0;
    while (k < s.size()) {
        Char c = decode(s, k);
        if (is_unicode_space(c.cp) || c.cp == '@' || c.cp == '/') break;
        k += c.len;
        ++pass;
    }
    return pass > 0 && k < s.size() && s[k] == '@';
}

// ------------------------------------------------------------------- pan

constexpr size_t kCardMinDigits = 13;
constexpr size_t kCardMaxDigits = 19;

struct CardGroups {
    size_t lengths[5];
    size_t count;
};

constexpr std::array<CardGroups, 6> kCardGroupings = {{
    {{4, 4, 4, 4}, 4},
    {{4, 4, 4, 4, 3}, 5},
    {{4, 6, 5}, 3},
    {{4, 4, 4, 5}, 4},
    {{4, 4, 4, 4, 1}, 5},
    {{4, 4, 4, 4, 2}, 5},
}};

// One digit of a candidate: its value (or -1 outside ASCII), the separator
// before it (0, ' ' or '-') and where it ends.
struct CardDigit {
    int value;
    char sep;
    size_t end;
};

bool luhn_ok(const CardDigit* d, size_t n) {
    int sum = 0;
    for (size_t k = 0; k < n; ++k) {
        int v = d[n - 1 - k].value;
        if (k % 2 == 1) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        sum += v;
    }
    return sum % 10 == 0;
}

// Whether a candidate of n digits is a card number.
bool card_counts(const CardDigit* d, size_t n) {
    bool space = false, hyphen = false;
    for (size_t k = 0; k < n; ++k) {
        space = space || d[k].sep == ' ';
        hyphen = hyphen || d[k].sep == '-';
        if (d[k].value < 0) return false;  // a digit outside ASCII
    }
    if (space && hyphen) return false;
    if (!luhn_ok(d, n)) return false;
    if (!space && !hyphen) return true;
    size_t lengths[kCardMaxDigits];
    size_t groups = 0, run = 0;
    for (size_t k = 0; k < n; ++k) {
        if (d[k].sep && k > 0) {
            lengths[groups++] = run;
            run = 0;
        }
        ++run;
    }
    lengths[groups++] = run;
    for (const CardGroups& g : kCardGroupings) {
        if (g.count != groups) continue;
        bool same = true;
        for (size_t k = 0; k < groups && same; ++k) same = g.lengths[k] == lengths[k];
        if (same) return true;
    }
    return false;
}

// The card pattern's body at p: ((?:\d[ -]?){12,18}\d) followed by
// (?:[^A-Za-z0-9]|$). The separators are forced (each must sit between two
// digits), so the body is the run of digits from p cut after its k-th digit,
// with k the largest of 13..19 that leaves no ASCII letter or digit after.
// Answers k, or 0 when the body does not match at p. `*ended` is set when
// the run of digits ended before 19 of them: then no body matches at any
// later digit of the run either (each would read a tail of the same run,
// whose ends were all looked at), and `*run_end` is where the run ends.
size_t card_at(string_view s, size_t p, CardDigit* d, bool* ended, size_t* run_end) {
    size_t n = 0, i = p;
    char sep = 0;
    // A digit at i: its value (-1 outside ASCII) and length, or length 0.
    auto digit = [&](size_t at, int* value) -> size_t {
        unsigned char b = byte(s, at);
        if (b < 0x80) {
            *value = b - '0';
            return ascii_digit(b) ? 1 : 0;
        }
        Char c = decode_multibyte(s, at);
        *value = -1;
        return is_digit(c.cp) ? c.len : 0;
    };
    int value = 0, next_value = 0;
    while (n < kCardMaxDigits && i < s.size()) {
        size_t len = digit(i, &value);
        if (len == 0) break;
        d[n++] = {value, sep, i + len};
        i += len;
        sep = 0;
        if (i + 1 < s.size() && (s[i] == ' ' || s[i] == '-') && digit(i + 1, &next_value) != 0) sep = s[i++];
    }
    *ended = n < kCardMaxDigits;
    *run_end = i;
    for (size_t k = n; k >= kCardMinDigits; --k)
        if (no_alnum_at(s, d[k - 1].end)) return k;
    return 0;
}

// The card pattern (?:^|[^A-Za-z0-9])((?:\d[ -]?){12,18}\d)(?:[^A-Za-z0-9]|$)
// and the SSN pattern are searched again where the previous candidate
// ended; a body may start at the text's start (before the first candidate
// only) or after [^A-Za-z0-9] beyond that point.
struct Search {
    size_t resume = 0;
    bool first = true;

    bool may_start(string_view s, size_t p) const {
        if (p == 0) return first;
        return p > resume && !ascii_alnum(byte(s, p - 1));
    }
    void candidate_ended(size_t end) {
        first = false;
        resume = end;
    }
};

// (?:^|[^A-Za-z0-9])(([0-9]{3})-([0-9]{2})-([0-9]{4}))(?:[^A-Za-z0-9]|$)
bool ssn_shape_at(string_view s, size_t p) {
    if (p + 11 > s.size()) return false;
    for (size_t k = 0; k < 11; ++k) {
        unsigned char b = byte(s, p + k);
        if (k == 3 || k == 6 ? b != '-' : !ascii_digit(b)) return false;
    }
    return no_alnum_at(s, p + 11);
}

int number_at(string_view s, size_t p, size_t n) {
    int v = 0;
    for (size_t k = 0; k < n; ++k) v = v * 10 + (s[p + k] - '0');
    return v;
}

bool ssn_counts(string_view s, size_t p) {
    int area = number_at(s, p, 3), group = number_at(s, p + 4, 2), serial = number_at(s, p + 7, 4);
    return area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

bool digits_at(string_view s, size_t p, size_t n, bool first_above_one) {
    if (p + n > s.size()) return false;
    for (size_t k = 0; k < n; ++k) {
        unsigned char b = byte(s, p + k);
        if (!ascii_digit(b) || (k == 0 && first_above_one && b < '2')) return false;
    }
    return true;
}

// (?:^|[^A-Za-z0-9])[2-9][0-9]{2}S[2-9][0-9]{2}S[0-9]{4}(?:[^A-Za-z0-9]|$)
// with S either "-" or "." (the same both times).
bool phone_plain_at(string_view s, size_t p) {
    if (!no_alnum_before(s, p) || !digits_at(s, p, 3, true) || p + 12 > s.size()) return false;
    char sep = s[p + 3];
    return (sep == '-' || sep == '.') && digits_at(s, p + 4, 3, true) && s[p + 7] == sep &&
           digits_at(s, p + 8, 4, false) && no_alnum_at(s, p + 12);
}

struct NumberKinds {
    bool card = false, ssn = false, phone = false;
};

// The rules that start at a digit: card numbers, SSNs and the phone
// numbers written without brackets or "+1". Each ASCII digit and each byte
// outside ASCII is handed to `at` in order; those before `next` are inside
// what was read already. The first card number ends the search, as it
// comes before the others.
struct Numbers {
    NumberKinds found;
    Search cards, ssns;
    CardDigit d[kCardMaxDigits];
    size_t next = 0;
    size_t no_card_before = 0;  // no card body starts before this

    // Whether the rules can hold at p. An ASCII digit inside the last card
    // candidate, with no digit after it, starts nothing: an SSN and a phone
    // number start with three digits.
    bool wants(string_view s, size_t p) const {
        if (found.card || p < next) return false;
        if (p == 0 || p > cards.resume || byte(s, p) >= 0x80) return true;
        return p + 1 < s.size() && ascii_digit(byte(s, p + 1));
    }

    [[gnu::noinline]] void at(string_view s, size_t p) {
        if (p > 0 && ascii_digit(byte(s, p)) && ascii_alnum(byte(s, p - 1))) {
            // Inside a word or a number: nothing starts before its end.
            while (p < s.size() && ascii_alnum(byte(s, p))) ++p;
            next = p;
            return;
        }
        Char c = decode(s, p);
        next = p + c.len;
        if (p >= no_card_before && cards.may_start(s, p) && is_digit(c.cp)) {
            bool ended = false;
            size_t run_end = 0;
            if (size_t k = card_at(s, p, d, &ended, &run_end)) {
                if (card_counts(d, k)) {
                    found.card = true;
                    return;
                }
                cards.candidate_ended(d[k - 1].end);
            } else if (ended) {
                no_card_before = run_end;
            }
        }
        // An SSN and a plain phone number both have "-" or "." after their
        // first three digits.
        if (c.len == 1 && ascii_digit(byte(s, p)) && p + 3 < s.size() && (s[p + 3] == '-' || s[p + 3] == '.')) {
            if (!found.ssn && ssns.may_start(s, p) && ssn_shape_at(s, p)) {
                found.ssn = ssn_counts(s, p);
                ssns.candidate_ended(p + 11);
            }
            if (!found.phone) found.phone = phone_plain_at(s, p);
        }
    }
};

// ------------------------------------------------------------ email_value

bool local_char(unsigned char b) {
    return ascii_alnum(b) || b == '.' || b == '_' || b == '%' || b == '+' || b == '-';
}
bool host_char(unsigned char b) { return ascii_alnum(b) || b == '-'; }

// (?:^|[^A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}(?:[^A-Za-z]|$)
// The local part is the run before the "@" (it always starts after a
// character outside its class). After it: labels joined by single dots,
// and somewhere a dot followed by two letters whose run ends the match.
bool email_at(string_view s, size_t at) {
    if (at == 0 || !local_char(byte(s, at - 1))) return false;
    size_t i = at + 1;
    while (true) {
        size_t label = i;
        while (i < s.size() && host_char(byte(s, i))) ++i;
        if (i == label || i >= s.size() || s[i] != '.') return false;
        if (i + 2 < s.size() && ascii_letter(byte(s, i + 1)) && ascii_letter(byte(s, i + 2))) return true;
        ++i;
    }
}

// ------------------------------------------------------------ phone_value

// [\s.\-] at i: its length, or 0.
size_t phone_sep_at(string_view s, size_t i) {
    if (i >= s.size()) return 0;
    if (s[i] == '.' || s[i] == '-') return 1;
    size_t len = 0;
    return space_at(s, i, &len) ? len : 0;
}

// (?:^|[^A-Za-z0-9])\([2-9][0-9]{2}\)\s*[2-9][0-9]{2}-[0-9]{4}(?:[^A-Za-z0-9]|$)
bool phone_paren_at(string_view s, size_t p) {
    if (!no_alnum_before(s, p) || !digits_at(s, p + 1, 3, true) || p + 4 >= s.size() || s[p + 4] != ')')
        return false;
    size_t i = skip_space(s, p + 5);
    return digits_at(s, i, 3, true) && i + 3 < s.size() && s[i + 3] == '-' && digits_at(s, i + 4, 4, false) &&
           no_alnum_at(s, i + 8);
}

// (?:^|[^A-Za-z0-9])\+1[\s.\-][2-9][0-9]{2}[\s.\-][2-9][0-9]{2}[\s.\-][0-9]{4}(?:[^A-Za-z0-9]|$)
bool phone_plus_one_at(string_view s, size_t p) {
    if (!no_alnum_before(s, p) || !has_at(s, p, "+1")) return false;
    size_t i = p + 2;
    for (int part = 0; part < 2; ++part) {
        size_t sep = phone_sep_at(s, i);
        if (sep == 0 || !digits_at(s, i + sep, 3, true)) return false;
        i += sep + 3;
    }
    size_t sep = phone_sep_at(s, i);
    return sep != 0 && digits_at(s, i + sep, 4, false) && no_alnum_at(s, i + sep + 4);
}

// ------------------------------------------------------------- one sweep

// What the rules after aws_key find, in one pass over the text; it stops
// at the first token, which comes before all of them.
struct Found {
    bool token = false, connection = false, email = false, phone = false;
    NumberKinds numbers;
};

// Quick looks that rule a trigger out before its rule is run (each rule
// would find nothing there and change no state):
// - a vendor prefix's "_" or "-" follows one of the letters the prefixes
//   hold before it;
// - an assignment's operator follows, after optional white space, the
//   last letter of API_KEY, SECRET or PASSWORD (no character outside ASCII
//   folds to Y, T or D), unless that white space reaches outside ASCII;
// - a bearer header's colon follows the "n" of "authorization";
// - a connection string's colon is followed by "//".
bool underscore_prefix_before(string_view s, size_t i) {
    if (i == 0) return false;
    char b = s[i - 1];
    return b == 'p' || b == 'o' || b == 's' || b == 'b' || b == 'k';
}

bool hyphen_prefix_before(string_view s, size_t i) {
    if (i == 0) return false;
    char b = s[i - 1];
    return b == 'b' || b == 'a' || b == 'p' || b == 'r' || b == 's' || b == 'k';
}

bool may_end_assignment_name(string_view s, size_t op) {
    size_t j = op;
    while (j > 0 && (s[j - 1] == ' ' || (s[j - 1] >= '\t' && s[j - 1] <= '\r'))) --j;
    if (j == 0) return false;
    unsigned char b = byte(s, j - 1);
    if (b >= 0x80) return true;
    b |= 0x20;
    return b == 'y' || b == 't' || b == 'd';
}

[[gnu::noinline]] bool colon_token_at(string_view s, size_t i, Assignments& assignments) {
    if (i > 0 && (s[i - 1] | 0x20) == 'n' && bearer_at(s, i)) return true;
    return may_end_assignment_name(s, i) && assignments.counts_at(s, i);
}

// The places where a rule after aws_key can start to hold, by kind: the
// token, connection, e-mail and phone punctuation; and where a number can
// begin: an ASCII digit that follows no ASCII digit, and a byte that starts
// a character outside ASCII (a digit of another script can begin a card
// number). A digit that follows a digit, or a byte inside a character,
// only ever continues what an earlier place began. The places of a kind
// are visited in order; the rules of different kinds share no state, so
// the kinds may take turns in any order, sixteen bytes at a time.
class Sweep {
public:
    explicit Sweep(string_view s) : s_(s) {}

    Found run() {
        size_t i = 0;
#if defined(__SSE2__)
        const Block under = splat('_'), hyphen = splat('-'), colon = splat(':'), equals = splat('='),
                    at = splat('@'), paren = splat('('), plus = splat('+'), zero = splat('0'), nine = splat(9),
                    lead = splat(static_cast<char>(0xC0));
        unsigned digit_before = 0;  // the last byte of the block before was a digit
        for (; i + 16 <= s_.size(); i += 16) {
            const Block x = load16(s_.data() + i);
            const Block d = _mm_sub_epi8(x, zero);
            const unsigned digits = mask_of(equal(_mm_min_epu8(d, nine), d));  // '0'..'9'
            const unsigned leads = mask_of(equal(_mm_max_epu8(x, lead), x));     // 0xC0..0xFF
            if (underscores(i, mask_of(equal(x, under))) || hyphens(i, mask_of(equal(x, hyphen))) ||
                operators(i, mask_of(_mm_or_si128(equal(x, colon), equal(x, equals)))))
                return stop();
            if (!out_.email) emails(i, mask_of(equal(x, at)));
            if (!out_.phone) phones(i, mask_of(_mm_or_si128(equal(x, paren), equal(x, plus))));
            numbers(i, (digits & ~((digits << 1 | digit_before) & 0xFFFF)) | leads);
            digit_before = digits >> 15;
        }
#endif
        for (; i < s_.size(); ++i) {
            const unsigned char b = byte(s_, i);
            const unsigned one = 1;
            if ((b == '_' && underscores(i, one)) || (b == '-' && hyphens(i, one)) ||
                ((b == ':' || b == '=') && operators(i, one)))
                return stop();
            if (b == '@' && !out_.email) emails(i, one);
            if ((b == '(' || b == '+') && !out_.phone) phones(i, one);
            if (b >= 0xC0 || (ascii_digit(b) && (i == 0 || !ascii_digit(byte(s_, i - 1))))) numbers(i, one);
        }
        out_.numbers = numbers_.found;
        return out_;
    }

private:
    // Each takes the places `m` (bit k: the byte at base + k).
    static size_t at_bit(size_t base, unsigned m) { return base + static_cast<size_t>(__builtin_ctz(m)); }

    bool underscores(size_t base, unsigned m) {
        for (; m; m &= m - 1) {
            size_t i = at_bit(base, m);
            if (underscore_prefix_before(s_, i) && underscore_token_at(s_, i)) return true;
        }
        return false;
    }

    bool hyphens(size_t base, unsigned m) {
        for (; m; m &= m - 1) {
            size_t i = at_bit(base, m);
            if (hyphen_prefix_before(s_, i) && hyphen_token_at(s_, i)) return true;
        }
        return false;
    }

    // ":" and "=", in order: the assignments go on from one to the next.
    bool operators(size_t base, unsigned m) {
        for (; m; m &= m - 1) {
            size_t i = at_bit(base, m);
            if (s_[i] == '=') {
                if (may_end_assignment_name(s_, i) && assignments_.counts_at(s_, i)) return true;
                continue;
            }
            if (colon_token_at(s_, i, assignments_)) return true;
            if (!out_.connection && i + 2 < s_.size() && s_[i + 1] == '/' && s_[i + 2] == '/')
                out_.connection = connection_at(s_, i);
        }
        return false;
    }

    void emails(size_t base, unsigned m) {
        for (; m && !out_.email; m &= m - 1) out_.email = email_at(s_, at_bit(base, m));
    }

    void phones(size_t base, unsigned m) {
        for (; m && !out_.phone; m &= m - 1) {
            size_t i = at_bit(base, m);
            out_.phone = s_[i] == '(' ? phone_paren_at(s_, i) : phone_plus_one_at(s_, i);
        }
    }

    void numbers(size_t base, unsigned m) {
        for (; m; m &= m - 1) {
            size_t i = at_bit(base, m);
            if (numbers_.wants(s_, i)) numbers_.at(s_, i);
        }
    }

    Found stop() {
        out_.token = true;
        return out_;
    }

    string_view s_;
    Found out_;
    Assignments assignments_;
    Numbers numbers_;
};

}  // namespace

std::optional<string_view> secret_kind(string_view text) {
    if (has_private_key(text)) return "private_key";
    if (has_aws_key(text)) return "aws_key";
    if (has_google_key(text)) return "token";
    const Found found = Sweep(text).run();
    if (found.token) return "token";
    if (found.connection) return "connection_string";
    if (found.numbers.card) return "pan";
    if (found.numbers.ssn) return "ssn";
    if (found.email) return "email_value";
    if (found.numbers.phone || found.phone) return "phone_value";
    return std::nullopt;
}

string_view secret_kind_message(string_view kind) {
    struct Message {
        string_view kind, line;
    };
    static constexpr Message messages[] = {
        {"private_key", "It looks like it holds a private key. Remove it and send again."},
        {"aws_key", "It looks like it holds a cloud access key. Remove it and send again."},
        {"token", "It looks like it holds a password, token or API key. Remove it and send again."},
        {"connection_string", "It holds a database address with a password. Remove the password and send again."},
        {"pan", "It looks like it holds a card number. Remove it and send again."},
        {"ssn", "It looks like it holds a Social Security number. Remove it and send again."},
        {"email_value", "It holds an email address. Remove personal data and send again."},
        {"phone_value", "It holds a phone number. Remove personal data and send again."},
    };
    for (const Message& m : messages)
        if (m.kind == kind) return m.line;
    return "It looks like it holds private data. Remove it and send again.";
}

}  // namespace zelk::inbox
