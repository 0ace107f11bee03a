// The drop reader against the strict JSON reader: the same texts taken and
// refused, the same fields read. Hand-picked edges of the JSON grammar, the
// fuzz seeds, the seeds mutated, and generated drops.
#include "agent_inbox/drop/drop_format.hpp"

#include "../../fuzz/drop_reader_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zelk::inbox {
namespace {

// Each test passes its texts to reference::readers_agree, which compares the readers, and then
// calls parse_raw_drop itself to check fields or to count the texts taken. The two tests with
// written-out texts also state the expected result, so a mistake shared by both readers would
// still show. The random tests get their texts from fuzz_seeds or Generator, put them through
// mutate, and rely on agreement plus bounds on the share taken. One engine with a fixed seed runs
// through each random test, so an added or removed draw changes the texts that follow it.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A drop whose body is `value` as written in JSON.
std::string with_body(const std::string& value) {
    // The value goes in unquoted and unescaped, so the caller brings its own quotes:
    // with_body("\"b\"") gives {"title":"Weekly giving report","body":"b"}. That is what lets a
    // case pass broken JSON here.
    return "{\"title\":\"Weekly giving report\",\"body\":" + value + "}";
}

// Makes a text readable in a failure message. Only the first 300 bytes are shown, and a shorter or
// empty text is taken as it is.
std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text.substr(0, 300)) {
        // Where char is signed, the byte C3 is negative and would print as FFFFFFC3; as unsigned
        // it prints as \xC3.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(DropReader, GrammarEdgesAsTheStrictReaderReadsThem) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> body;  // none: refused
    };
    const Case cases[] = {
        {"plain body", with_body("\"SELECT name FROM members;\""), "SELECT name FROM members;"},
        {"every short escape", with_body(R"("\"\\\/\b\f\n\r\t")"), "\"\\/\b\f\n\r\t"},
        {"\\u escapes in both cases", with_body(R"("caf\u00e9 \u00C9glise")"), "caf\xC3\xA9 \xC3\x89glise"},
        {"\\u0000 is a NUL in the body", with_body(R"("a\u0000b")"), std::string("a\0b", 3)},
        {"a surrogate pair", with_body(R"("pray \ud83d\ude4f")"), "pray \xF0\x9F\x99\x8F"},
        {"the highest code point", with_body(R"("\uDBFF\uDFFF")"), "\xF4\x8F\xBF\xBF"},
        {"a lone high surrogate", with_body(R"("\ud83d")"), std::nullopt},
        {"a high surrogate before a plain letter", with_body(R"("\ud83dx")"), std::nullopt},
        {"a high surrogate before a high one", with_body(R"("\ud83d\ud83d")"), std::nullopt},
        {"a lone low surrogate", with_body(R"("\ude4f")"), std::nullopt},
        {"three hex digits", with_body(R"("\u00e")"), std::nullopt},
        {"an unknown escape", with_body(R"("\x41")"), std::nullopt},
        {"a backslash at the very end", with_body("\"abc\\"), std::nullopt},
        {"a raw tab in a string", with_body("\"a\tb\""), std::nullopt},
        {"a raw line feed in a string", with_body("\"a\nb\""), std::nullopt},
        {"DEL in a string", with_body("\"a\x7F" "b\""), "a\x7F" "b"},
        {"a raw NUL in a string", with_body(std::string("\"a\0b\"", 5)), std::nullopt},
        {"a NUL after the value", with_body("\"b\"") + std::string(1, '\0'), std::nullopt},
        {"accents and emoji as written",
         with_body("\"R\xC3\xA9sum\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x99\x8F\""),
         "R\xC3\xA9sum\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x99\x8F"},
        {"an overlong two-byte form", with_body("\"\xC0\xAF\""), std::nullopt},
        {"an overlong three-byte form", with_body("\"\xE0\x80\xAF\""), std::nullopt},
        {"a surrogate in UTF-8", with_body("\"\xED\xA0\x80\""), std::nullopt},
        {"past U+10FFFF", with_body("\"\xF4\x90\x80\x80\""), std::nullopt},
        {"a cut sequence at the end", with_body("\"\xE2\x9C\""), std::nullopt},
        {"a lone continuation byte", with_body("\"\x80\""), std::nullopt},
        {"UTF-8 outside a string", "{\"title\":\"T\",\"body\":\"b\"}\xC2\xA0", std::nullopt},
        {"white space of all four kinds", " \t\r\n" + with_body("\"b\"") + "\n\r\t ", "b"},
        {"a form feed as white space", with_body("\"b\"") + "\f", std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBF" + with_body("\"b\""), std::nullopt},
        {"a comment", "/* note */" + with_body("\"b\""), std::nullopt},
        {"an empty text", "", std::nullopt},
        {"keys equal once read", R"({"title":"T","body":"b","\u0062ody":"c"})", std::nullopt},
        {"keys that differ only after a NUL", R"({"x\u0000a":1,"x\u0000b":2,"title":"T","body":"b"})", "b"},
        {"a repeated key deep in an unknown value", R"({"title":"T","body":"b","x":[{"y":{"z":1,"z":2}}]})",
         std::nullopt},
        {"the same key in sibling objects", R"({"title":"T","body":"b","x":[{"z":1},{"z":2}]})", "b"},
        {"128 levels", "{\"title\":\"T\",\"body\":\"b\",\"x\":" + repeat("[", 127) + repeat("]", 127) + "}", "b"},
        {"129 levels", "{\"title\":\"T\",\"body\":\"b\",\"x\":" + repeat("[", 128) + repeat("]", 128) + "}",
         std::nullopt},
        {"numbers of every form", R"({"title":"T","body":"b","x":[0,-0,12,-12,1.5,-1.5e-3,1E+2,2e400000000000]})",
         std::nullopt},
        {"numbers of every finite form", R"({"title":"T","body":"b","x":[0,-0,12,-12,1.5,-1.5e-3,1E+2,1e-400]})",
         "b"},
        {"the largest double", R"({"title":"T","body":"b","x":1.7976931348623157e308})", "b"},
        {"just past the largest double", R"({"title":"T","body":"b","x":1.7976931348623159e308})", std::nullopt},
        {"an integer too long for a double", "{\"title\":\"T\",\"body\":\"b\",\"x\":1" + repeat("0", 309) + "}",
         std::nullopt},
        {"an integer past 64 bits", R"({"title":"T","body":"b","x":-99999999999999999999999})", "b"},
        {"a leading zero", R"({"title":"T","body":"b","x":01})", std::nullopt},
        {"a bare minus", R"({"title":"T","body":"b","x":-})", std::nullopt},
        {"a plus sign", R"({"title":"T","body":"b","x":+1})", std::nullopt},
        {"a point without digits", R"({"title":"T","body":"b","x":1.})", std::nullopt},
        {"an exponent without digits", R"({"title":"T","body":"b","x":1e+})", std::nullopt},
        {"version 2^64-1", R"({"version":18446744073709551615,"title":"T","body":"b"})", "b"},
        {"version 2^64", R"({"version":18446744073709551616,"title":"T","body":"b"})", std::nullopt},
        {"version -0", R"({"version":-0,"title":"T","body":"b"})", std::nullopt},
        {"version true", R"({"version":true,"title":"T","body":"b"})", std::nullopt},
        {"literals", R"({"title":"T","body":"b","x":[true,false,null]})", "b"},
        {"a misspelt literal", R"({"title":"T","body":"b","x":nul})", std::nullopt},
        {"a literal run on", R"({"title":"T","body":"b","x":truex})", std::nullopt},
        {"a missing colon", R"({"title" "T","body":"b"})", std::nullopt},
        {"a key that is not a string", R"({title:"T","body":"b"})", std::nullopt},
        {"a string alone", R"("SELECT 1")", std::nullopt},
        {"a number alone", "1", std::nullopt},
        {"items null", R"({"title":"T","body":"b","items":null})", "b"},
        {"a step null", R"({"title":"T","items":[null]})", std::nullopt},
        {"positional, all five", R"([1,"sql","T","b",null])", "b"},
        {"positional, six", R"([1,"sql","T","b",null,0])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An EXPECT, so that a disagreement still lets the row's own expectation be checked below.
        EXPECT_TRUE(reference::readers_agree(c.text));
        const auto read = parse_raw_drop(c.text);
        // Both sides are reduced to taken or refused first, because the body may be read only from
        // a drop that was taken. A mismatch ends the test, and the trace names the row.
        ASSERT_EQ(read.ok(), c.body.has_value());
        if (read.ok()) {
            EXPECT_EQ(read->body, c.body);
        }
    }
}

TEST(DropReader, RunsAndStepsAsTheStrictReaderReadsThem) {
    const std::string text =
        "{\"version\":1,\"title\":\"Giving cleanup \\u2014 2025\",\"kind\":\"sql\",\"items\":["
        "{\"kind\":\"sql\",\"title\":\"Find gifts recorded twice\",\"body\":\"SELECT 1;\\nSELECT 2;\",\"note\":{}},"
        "[\"prompt\",\"R\xC3\xA9sum\xC3\xA9 pour l\\u2019\xC3\xA9quipe\",\"Bonjour \\ud83d\\ude4f\"],"
        "[null,\"Only a title\"],"
        "{}]}";
    ASSERT_TRUE(reference::readers_agree(text));
    const auto read = parse_raw_drop(text);
    ASSERT_TRUE(read.ok());
    // The items and their number are asserted before the indexing below, which would otherwise
    // read past the end or from an empty optional.
    ASSERT_TRUE(read->items);
    ASSERT_EQ(read->items->size(), 4u);
    EXPECT_EQ(read->title, "Giving cleanup \xE2\x80\x94 2025");
    EXPECT_EQ((*read->items)[0].body, "SELECT 1;\nSELECT 2;");
    EXPECT_EQ((*read->items)[1].title, "R\xC3\xA9sum\xC3\xA9 pour l\xE2\x80\x99\xC3\xA9quipe");
    EXPECT_EQ((*read->items)[1].body, "Bonjour \xF0\x9F\x99\x8F");
    // A positional step may stop early: the array with two entries has a title and no body, and
    // the empty object after it has no title either.
    EXPECT_FALSE((*read->items)[2].body);
    EXPECT_FALSE((*read->items)[3].title);
}

std::vector<std::string> fuzz_seeds() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(ZELK_SOURCE_DIR) / "tests/fuzz/corpus/drop_reader"))
        if (e.is_regular_file()) files.push_back(e.path());
    // A directory is listed in no promised order. Sorting gives each seed the same place in the
    // list, and so the same random draws, on each run over the same corpus.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        // Binary mode keeps the bytes as stored, with no line-ending conversion; the seeds may
        // hold control bytes and broken UTF-8.
        std::ifstream in(f, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Pieces that sit on the edges of the grammar, spliced into texts.
const std::vector<std::string>& splice_pieces() {
    // Built once and shared by the many calls to mutate. The NUL piece is made with a count, since
    // the literal "\0" would convert to an empty string.
    static const std::vector<std::string> pieces = {
        "\"", "\\", "\\u", "\\ud83d", "\\ude4f", "\\ud83d\\ude4f", "\\u0000", "\\n", "{", "}", "[", "]", ",", ":",
        "null", "true", "-0", "0", "1", "01", "1.5e3", "1e999", "18446744073709551616", "\xC3", "\xC3\xA9",
        "\xED\xA0\x80", "\xF0\x9F\x99\x8F", "\xEF\xBB\xBF", std::string(1, '\0'), "\t", "\f", " ", "\"items\"",
        "\"version\"", "\"title\"", "\"body\"", "\"kind\"", "\"body\":\"b\"", "[[", "]]", "{\"x\":1,\"x\":2}",
        "\x7F", "\x1F"};
    return pieces;
}

// Makes one to three random edits on its own copy of the text. The result may still be valid JSON,
// or even equal to the input, so callers compare the readers and expect no particular outcome.
std::string mutate(std::string text, std::mt19937& rng) {
    // The upper bound is included: pick(2) gives 0, 1 or 2. An index into a container therefore
    // needs size() - 1, and the container must not be empty.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    const auto& pieces = splice_pieces();
    const std::size_t steps = 1 + pick(2);
    for (std::size_t s = 0; s < steps; ++s) {
        // May equal text.size(), one past the last byte. That is a valid position for the insert,
        // erase, substr and resize below, and lets a piece go at the very end.
        const std::size_t at = pick(text.size());
        switch (pick(4)) {
            case 0:  // a byte changed
                // Overwriting needs an existing byte, so the end position is moved back by one. An
                // empty text is skipped, because size() - 1 would wrap round.
                if (!text.empty()) text[std::min(at, text.size() - 1)] = static_cast<char>(pick(255));
                break;
            case 1:  // a piece put in
                text.insert(at, pieces[pick(pieces.size() - 1)]);
                break;
            case 2:  // a stretch taken out
                text.erase(at, pick(8));
                break;
            case 3:  // cut short
                text.resize(at);
                break;
            default: {  // a stretch written twice
                const std::size_t n = pick(16);
                // substr makes a copy first and stops at the end of the text. With "abcd", at 1
                // and n 2, "bc" goes in at 1 and gives "abcbcd".
                text.insert(at, text.substr(at, n));
                break;
            }
        }
    }
    return text;
}

TEST(DropReader, FuzzSeedsAndTheirMutationsAsTheStrictReaderReadsThem) {
    const auto seeds = fuzz_seeds();
    // Without this, an empty or badly shortened corpus would let the loop below pass having
    // checked little or nothing.
    ASSERT_GT(seeds.size(), 100u);
    std::mt19937 rng(20251217);
    std::size_t taken = 0, tried = 0;
    for (const std::string& seed : seeds) {
        // Stops at the first disagreement and prints the text, since later ones would often repeat
        // the same cause.
        ASSERT_TRUE(reference::readers_agree(seed)) << printable(seed);
        taken += parse_raw_drop(seed).ok();
        ++tried;
        // The two long seeds are read once; mutating them adds nothing.
        const int rounds = seed.size() > 65'536 ? 0 : 40;
        for (int r = 0; r < rounds; ++r) {
            const std::string text = mutate(seed, rng);
            ASSERT_TRUE(reference::readers_agree(text)) << printable(text);
            taken += parse_raw_drop(text).ok();
            ++tried;
        }
    }
    // Both sides are exercised: many texts taken, many refused.
    EXPECT_GT(taken, tried / 50);
    // With 5,000 texts tried, the bounds ask for more than 100 taken and fewer than 4,750, so at
    // least 251 refused.
    EXPECT_LT(taken, tried - tried / 20);
}

// Generated drops: JSON values built at random from the drop's keys, odd
// strings and numbers, then mutated half the time.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Half the drops are objects and half are positional arrays. The array may hold up to six
    // values, one more than the five positions a drop has, so the refusal of a long one is reached
    // too.
    std::string drop() {
        return coin() ? object_of({"version", "kind", "title", "body", "items", "note"}, 0)
                      : array_of(5, 0);
    }

    // Lets the test mutate with the same engine, so a single seed fixes both the generated texts
    // and their edits.
    std::mt19937& rng() { return rng_; }

private:
    bool coin() { return pick(1) == 1; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng_); }

    // Writes from none up to keys.size() members. Keys are drawn with replacement, so the same key
    // can come twice in one object, which the readers must refuse.
    std::string object_of(const std::vector<std::string>& keys, int depth) {
        std::string out = "{";
        const std::size_t n = pick(keys.size());
        for (std::size_t k = 0; k < n; ++k) {
            if (k) out += ',';
            out += "\"" + keys[pick(keys.size() - 1)] + "\":" + value(depth + 1);
        }
        return out + "}";
    }

    std::string array_of(std::size_t most, int depth) {
        std::string out = "[";
        // pick includes its bound, so the array has 0 to most + 1 values.
        const std::size_t n = pick(most + 1);
        for (std::size_t k = 0; k < n; ++k) {
            if (k) out += ',';
            out += value(depth + 1);
        }
        return out + "]";
    }

    std::string value(int depth) {
        // Beyond depth 4 only null, numbers and strings are left, which ends the recursion. The
        // outermost value is depth 0, so containers nest at most five deep.
        switch (pick(depth > 4 ? 3 : 6)) {
            case 0: return "null";
            case 1: return number();
            case 2:
            case 3: return string();
            case 4: return object_of({"kind", "title", "body", "x"}, depth);
            case 5: return array_of(4, depth);
            default: return coin() ? "true" : "[" + string() + "]";
        }
    }

    std::string number() {
        // The forms sit on both sides of the unsigned and signed 64-bit limits and of the largest
        // double, with 1 also written as 1.0 and 1e0 to tell a value from its spelling.
        static const char* const forms[] = {"1", "0", "-0", "2", "18446744073709551615", "18446744073709551616",
                                            "-9223372036854775808", "-9223372036854775809", "1.0", "1e0",
                                            "3.25e-2", "1e308", "1e309", "-1e999", "1e-999"};
        return forms[pick(std::size(forms) - 1)];
    }

    std::string string() {
        static const char* const parts[] = {
            "SELECT name FROM members",  "caf\xC3\xA9", "\\n",     "\\\"",    "\\\\", "\\/",  "\\u00e9",
            "\\ud83d\\ude4f",            "\\uD800",     "\\uDC00", "\xF0\x9F\x99\x8F", "sql", "prompt",
            "\xE2\x80\x94",              "\\u0000",     "\\t",     " ",        "text", "\x7F"};
        std::string out = "\"";
        const std::size_t n = pick(4);
        for (std::size_t k = 0; k < n; ++k) out += parts[pick(std::size(parts) - 1)];
        return out + "\"";
    }

    std::mt19937 rng_;
};

TEST(DropReader, GeneratedDropsAsTheStrictReaderReadsThem) {
    Generator gen(38);
    std::size_t taken = 0;
    const std::size_t tried = 40'000;
    for (std::size_t k = 0; k < tried; ++k) {
        std::string text = gen.drop();
        // Odd rounds are mutated. Even rounds keep the generator's text, which is well-formed
        // apart from repeated keys, unpaired surrogates and numbers out of range.
        if (k % 2) text = mutate(text, gen.rng());
        ASSERT_TRUE(reference::readers_agree(text)) << printable(text);
        taken += parse_raw_drop(text).ok();
    }
    // Of 40,000 texts, more than 2,000 and fewer than 38,000 must be taken, so a generator that
    // drifts to one outcome fails here.
    EXPECT_GT(taken, tried / 20);
    EXPECT_LT(taken, tried - tried / 20);
}

}  // namespace
}  // namespace zelk::inbox
