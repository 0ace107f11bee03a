// The scanner against the same rules run by PCRE2 (UTF and UCP), on texts
// made from a fixed seed. The patterns are compiled as the rules write them;
// the filters that follow a match (placeholders, Luhn, groupings, number
// ranges) are written here again, plainly, and lower-casing comes from the C
// library's towlower, so nothing is shared with the scanner but the rules.
//
// Where PCRE2 reads a rule differently from its words, the text is adjusted
// and the corner is pinned in PcreCorners below:
// - PCRE2 also applies case-insensitive matching to bracketed classes, so
//   under (?i) [A-Za-z] would take U+212A KELVIN SIGN and U+017F LONG S. The
//   rules keep bracketed classes ASCII, so the bearer pattern's class is
//   written under (?-i:...) and the assignment pattern applies (?i) to its
//   three words only.
// - PCRE2 10.42's \w (and so \b) is letters, numbers and "_": it counts
//   other numbers such as U+00B2 as word characters but no combining mark,
//   no connector punctuation but "_" and no ZWJ. Unicode's word characters
//   are the other way round. The generated texts leave these characters out.
// - PCRE2's \s also takes U+180E MONGOLIAN VOWEL SEPARATOR, which is no
//   longer Unicode white space. The generated texts leave it out.
#include "agent_inbox/secret/scanner.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::inbox {
namespace {

class Regex {
public:
    explicit Regex(const std::string& pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
        if (!code_) ADD_FAILURE() << "pattern does not compile: " << pattern;
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Regex() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The match's groups as [start, end) pairs from `from`, or none.
    std::optional<std::vector<std::size_t>> search(std::string_view text, std::size_t from = 0) const {
        if (from > text.size()) return std::nullopt;
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data_, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
        if (rc < 0) {
            ADD_FAILURE() << "pcre2_match failed: " << rc;
            return std::nullopt;
        }
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
        std::vector<std::size_t> out(ov, ov + 2 * rc);
        return out;
    }
    bool matches(std::string_view text) const { return search(text).has_value(); }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

bool assignment_value_counts(std::string_view value) {
    std::u32string low = decode(value);
    for (char32_t& c : low) c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    for (std::u32string_view word : {U"changeme", U"password", U"secret", U"example", U"placeholder", U"your-api-key",
                                     U"your_api_key", U"redacted", U"todo", U"xxxxxxxx", U"xxx", U"xxxx", U"insert",
                                     U"none", U"null", U"test", U"testing"})
        if (low == word) return false;
    if (low.rfind(U"your", 0) == 0) return false;
    if (low.find(U"example") != std::u32string::npos || low.find(U"placeholder") != std::u32string::npos) return false;
    for (char32_t c : low)
        if (c != low[0]) return true;
    return false;
}

bool card_counts(std::string_view cand) {
    bool space = cand.find(' ') != std::string_view::npos, hyphen = cand.find('-') != std::string_view::npos;
    if (space && hyphen) return false;
    std::vector<std::size_t> groups;
    std::string digits;
    std::size_t run = 0;
    for (char c : cand) {
        if (c == ' ' || c == '-') {
            groups.push_back(run);
            run = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;  // a digit of another script (or part of one)
        digits += c;
        ++run;
    }
    groups.push_back(run);
    if (digits.size() < 13 || digits.size() > 19) return false;
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int v = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    if (sum % 10 != 0) return false;
    if (groups.size() == 1) return true;
    const std::vector<std::vector<std::size_t>> allowed = {{4, 4, 4, 4},    {4, 4, 4, 4, 3}, {4, 6, 5},
                                                           {4, 4, 4, 5},    {4, 4, 4, 4, 1}, {4, 4, 4, 4, 2}};
    for (const auto& g : allowed)
        if (g == groups) return true;
    return false;
}

struct Oracle {
    Regex aws{R"((?:^|[^A-Za-z0-9])AKIA[A-Z0-9]{16}(?:[^A-Za-z0-9]|$))"};
    std::vector<std::unique_ptr<Regex>> tokens;
    Regex assignment{R"((?:^|[^A-Za-z0-9])[A-Za-z0-9_]*(?i:API_KEY|SECRET|PASSWORD)\s*[=:]\s*["']?([^\s"'#;]{8,}))"};
    Regex connection{R"((?i)\b(?:mongodb(?:\+srv)?|postgres(?:ql)?|mysql|mariadb|redis|amqp)://[^\s:@/]+:[^\s@/]+@)"};
    Regex card{R"((?:^|[^A-Za-z0-9])((?:\d[ -]?){12,18}\d)(?:[^A-Za-z0-9]|$))"};
    Regex ssn{R"((?:^|[^A-Za-z0-9])(([0-9]{3})-([0-9]{2})-([0-9]{4}))(?:[^A-Za-z0-9]|$))"};
    Regex email{R"((?:^|[^A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}(?:[^A-Za-z]|$))"};
    std::vector<std::unique_ptr<Regex>> phones;

    Oracle() {
        for (const char* p : {
                 R"(ghp_[A-Za-z0-9]{20,})", R"(github_pat_[A-Za-z0-9_]{20,})", R"(gho_[A-Za-z0-9]{20,})",
                 R"(ghs_[A-Za-z0-9]{20,})", R"(xox[baprs]-[A-Za-z0-9-]{10,})", R"(sk-ant-[A-Za-z0-9_\-]{10,})",
                 R"(sk-proj-[A-Za-z0-9_\-]{10,})", R"(sk_live_[A-Za-z0-9]{8,})", R"(rk_live_[A-Za-z0-9]{8,})",
                 R"(AIza[A-Za-z0-9_\-]{20,})", R"(sk-[A-Za-z0-9]{20,})",
                 R"((?i)authorization:\s*bearer\s+(?-i:[A-Za-z0-9._\-=]){16,})"})
            tokens.push_back(std::make_unique<Regex>(p));
        for (const char* p : {
                 R"((?:^|[^A-Za-z0-9])\([2-9][0-9]{2}\)\s*[2-9][0-9]{2}-[0-9]{4}(?:[^A-Za-z0-9]|$))",
                 R"((?:^|[^A-Za-z0-9])\+1[\s.\-][2-9][0-9]{2}[\s.\-][2-9][0-9]{2}[\s.\-][0-9]{4}(?:[^A-Za-z0-9]|$))",
                 R"((?:^|[^A-Za-z0-9])[2-9][0-9]{2}-[2-9][0-9]{2}-[0-9]{4}(?:[^A-Za-z0-9]|$))",
                 R"((?:^|[^A-Za-z0-9])[2-9][0-9]{2}\.[2-9][0-9]{2}\.[0-9]{4}(?:[^A-Za-z0-9]|$))"})
            phones.push_back(std::make_unique<Regex>(p));
    }

    std::string kind(std::string_view t) const {
        if (t.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos ||
            (t.find("-----BEGIN ") != std::string_view::npos && t.find("PRIVATE KEY-----") != std::string_view::npos))
            return "private_key";
        if (aws.matches(t)) return "aws_key";
        for (const auto& r : tokens)
            if (r->matches(t)) return "token";
        for (std::size_t from = 0;;) {
            auto m = assignment.search(t, from);
            if (!m) break;
            if (assignment_value_counts(t.substr((*m)[2], (*m)[3] - (*m)[2]))) return "token";
            from = (*m)[1];
        }
        if (connection.matches(t)) return "connection_string";
        for (std::size_t from = 0;;) {
            auto m = card.search(t, from);
            if (!m) break;
            if (card_counts(t.substr((*m)[2], (*m)[3] - (*m)[2]))) return "pan";
            from = (*m)[3];
        }
        for (std::size_t from = 0;;) {
            auto m = ssn.search(t, from);
            if (!m) break;
            int area = std::stoi(std::string(t.substr((*m)[4], 3)));
            int group = std::stoi(std::string(t.substr((*m)[6], 2)));
            int serial = std::stoi(std::string(t.substr((*m)[8], 4)));
            if (area != 0 && area != 666 && area < 900 && group != 0 && serial != 0) return "ssn";
            from = (*m)[3];
        }
        if (email.matches(t)) return "email_value";
        for (const auto& r : phones)
            if (r->matches(t)) return "phone_value";
        return "";
    }
};

std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Pieces of texts, one family per kind; each text mixes one family with
// pieces of every family and common noise.
const std::vector<std::vector<std::string>> kFamilies = {
    {"-----BEGIN ", "PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----", "-----", "BEGIN", "KEY"},
    {"AKIA", "IOSFODNN7EXAMPLE", "ABCDEFGHIJKLMNOP", "AKIAIOSFODNN7EXAMPLE", "_"},
    {"ghp_", "gho_", "ghs_", "ghu_", "github_pat_", "xoxb-", "xoxs-", "xoxc-", "sk-", "sk-ant-", "sk-proj-",
     "sk_live_", "rk_live_", "AIza", "aiza", "A1b2C3d4E5", "f6G7h8I9j0", "k-l_m"},
    {"Authorization:", "authorization", "AUTHORIZATION: ", ":", " Bearer ", "bearer", "BEARER\t", "abc.def=ghi_jkl",
     "0123456789abcdef"},
    {"api_key", "API_KEY", "Api_Key", "SECRET", "secret", "PASSWORD", "db_password", "pa\u017fsword", "API_\u212aEY",
     "\u017fecret", "=", ":", " = ", "'", "\"", "#", ";", "changeme", "CHANGEME", "example", "your", "placeholder",
     "aaaaaaaa", "AAAAaaaa", "Tr0ub4dor", "xxxxxxxx", "\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130",
     "\u03a3\u03a3\u03a3\u03a3\u03c3\u03c3\u03c3\u03c3", "REDACTED", "redacted1"},
    {"mongodb", "+srv", "postgres", "postgresql", "MySQL", "mariadb", "redis", "AMQP", "mongodb+\u017frv", "://",
     "u", "user", ":", "p:w", "@", "/", "host", "x"},
    {"4111", "1111", "4111 1111 1111 1111", "4111-1111-1111-1111", "4111111111111111", "378282246310005",
     "3782 822463 10005", "4444 4444 4444 4444 4", "4444444444444444442", " ", "-", "\u0664\u0661\u0661\u0661",
     "\u0967\u0968", "0", "1", "4"},
    {"123-45-6789", "000-12-3456", "666-12-3456", "900-12-3456", "123-00-4567", "123-45-0000", "899-99-9999", "-",
     "12", "345"},
    {"a", "first.last", "+tag", "%", "@", "mail", ".", "example", "co", "com", "c", "..", "-x", "org1"},
    {"(212) ", "(212)", "555-0100", "+1 ", "+1-", "+1\u00a0", "212", "555", "0100", "112", ".", "-", " ", "\u3000"},
};

const std::vector<std::string> kNoise = {
    " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u2003", "\u3000", "\u0085", "x", "Z", "q", "_", "-", ".", ",", "/",
    "(", ")", "+", "=", ":", "@", "'", "\"", "#", ";", "%", "\u00e9", "\u00c9", "\u03a3", "\u0130", "\u212a",
    "\u017f", "\u20ac", "\U0001F600", "\u0663", "\u0966", "\uff11", "\u2167", "7", "42", "2", "9"};

std::string random_text(std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto& family = kFamilies[pick(kFamilies.size())];
    std::string text;
    std::size_t pieces = 1 + pick(20);
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (pick(8)) {
            case 0:
            case 1:
            case 2:
                text += family[pick(family.size())];
                break;
            case 3: {
                const auto& other = kFamilies[pick(kFamilies.size())];
                text += other[pick(other.size())];
                break;
            }
            case 4: {  // a run of ASCII letters and digits of a length near a limit
                static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
                std::size_t n = 5 + pick(20);
                for (std::size_t k = 0; k < n; ++k) text += alnum[pick(sizeof alnum - 1)];
                break;
            }
            case 5: {  // digits, sometimes with separators
                std::size_t n = 1 + pick(20);
                for (std::size_t k = 0; k < n; ++k) {
                    text += static_cast<char>('0' + pick(10));
                    if (pick(5) == 0) text += pick(2) ? ' ' : '-';
                }
                break;
            }
            default:
                text += kNoise[pick(kNoise.size())];
        }
    }
    return text;
}

class ScannerDifferential : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(ScannerDifferential, AgreesWithPcreOnGeneratedTexts) {
    Oracle oracle;
    std::mt19937 rng(20240917);
    int mismatches = 0;
    std::size_t found = 0;
    const int kTexts = 60000;
    for (int i = 0; i < kTexts && mismatches < 5; ++i) {
        std::string text = random_text(rng);
        std::string want = oracle.kind(text);
        std::string got(secret_kind(text).value_or(""));
        if (!want.empty()) ++found;
        if (got != want) {
            ++mismatches;
            ADD_FAILURE() << "text \"" << shown(text) << "\": PCRE2 says \"" << want << "\", the scanner \"" << got
                          << "\"";
        }
    }
    // The texts must exercise the rules, not only miss them.
    EXPECT_GT(found, static_cast<std::size_t>(kTexts / 10));
}

TEST_F(ScannerDifferential, EveryKindIsReached) {
    Oracle oracle;
    std::mt19937 rng(20240917);
    std::vector<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string k = oracle.kind(random_text(rng));
        if (std::find(seen.begin(), seen.end(), k) == seen.end()) seen.push_back(k);
    }
    for (const char* k : {"", "private_key", "aws_key", "token", "connection_string", "pan", "ssn", "email_value",
                          "phone_value"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << k;
}

// Where PCRE2's reading differs from the rules' words, both answers pinned.
TEST_F(ScannerDifferential, PcreCorners) {
    Oracle oracle;
    struct Corner {
        std::string text, pcre, scanner;
    };
    const Corner corners[] = {
        // A combining mark is a word character: no boundary before the scheme.
        {"\u0301mysql://u:p@h", "connection_string", ""},
        // A superscript digit is no word character.
        {"\u00b2mysql://u:p@h", "", "connection_string"},
        // U+203F UNDERTIE is connector punctuation, a word character.
        {"\u203fmysql://u:p@h", "connection_string", ""},
        // U+180E is not white space, so it may sit in a user name.
        {"mysql://u\u180ep:w@h", "", "connection_string"},
    };
    for (const Corner& c : corners) {
        EXPECT_EQ(oracle.kind(c.text), c.pcre) << shown(c.text);
        EXPECT_EQ(std::string(secret_kind(c.text).value_or("")), c.scanner) << shown(c.text);
    }
    // Bracketed classes under (?i): as the rule is written PCRE2 lets LONG S
    // into the bearer token's class; the rules keep the class ASCII.
    Regex verbatim(R"((?i)authorization:\s*bearer\s+[A-Za-z0-9._\-=]{16,})");
    std::string text = "authorization: bearer " + std::string(8, 'a') + "\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f";
    EXPECT_TRUE(verbatim.matches(text));
    EXPECT_FALSE(secret_kind(text).has_value());
}

}  // namespace
}  // namespace zelk::inbox
