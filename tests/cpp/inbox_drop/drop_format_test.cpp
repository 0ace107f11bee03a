// The drop format: counted title lengths, the checks in their order, the
// hostile inputs, and the receipt and error files byte for byte.
#include "agent_inbox/drop/drop_format.hpp"
#include "agent_inbox/secret/scanner.hpp"
#include "agent_inbox/store/intake_iface.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zelk::inbox {
namespace {

// Copies whole byte strings, so a multi-byte character or a letter with its combining mark stays
// intact. The result has s.size() * n bytes, which can be far more than n counted characters.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CountedLength, UserPerceivedCharacters) {
    const std::string flag = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";  // U+1F1FA U+1F1F8
    // Three emoji of four bytes with two three-byte joiners between them: 18 bytes and five code
    // points that count as one character.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;
    };
    // Counting follows what a reader sees, not bytes or code points. Regional indicators pair off
    // from the left, so 80 flags are 160 code points and count 80, while three indicators make one
    // flag and a lone one, 2. U+200D holds emoji together but not letters: in "a", U+200D, "b" it
    // belongs to the a, and b starts the second character. U+200B counts on its own, which makes 3
    // of "a", U+200B, "b".
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"combining acute joins its letter", "e\xCC\x81", 1},
        {"a flag is one pair", flag, 1},
        {"80 flags count 80", repeat(flag, 80), 80},
        {"a third regional indicator starts anew", flag + "\xF0\x9F\x87\xBA", 2},
        {"family joined by U+200D", family, 1},
        {"U+200B between letters", "a\xE2\x80\x8B" "b", 3},
        {"skin tone modifier joins", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},
        {"a mark after a control character starts anew", "\x01\xCC\x81", 2},
        {"U+200D between letters does not join them", "a\xE2\x80\x8D" "b", 2},
        {"emoji after U+200D after a letter starts anew", "a\xE2\x80\x8D\xF0\x9F\x91\xA9", 2},
        {"CJK", "\xE4\xB8\xAD\xE6\x96\x87", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(counted_length(c.text), c.count) << c.what;
}

TEST(ValidateTitle, OneLineOfAtMost80Characters) {
    const std::string one_line = "A title must be one line of text.";
    const std::string too_long = "A title can be at most 80 characters.";
    struct Case {
        const char* what;
        std::string title;
        std::string expect;  // the trimmed title, or the refusal's message
        bool ok;
    };
    // Control characters are looked for before trimming: "Weekly report\t" is refused although
    // trimming would have removed the tab. Length is measured in counted characters, so 80 times e
    // with a combining accent passes at 160 code points and 240 bytes. A title that is empty after
    // trimming gets the same sentence as one with a line break.
    const Case cases[] = {
        {"trimmed", "  Weekly report  ", "Weekly report", true},
        {"a tab that trimming would remove", "Weekly report\t", one_line, false},
        {"Unicode spaces trimmed", "\xE3\x80\x80x\xC2\xA0", "x", true},
        {"empty", "", one_line, false},
        {"only spaces", "   ", one_line, false},
        {"trailing line feed", "  word\n", one_line, false},
        {"inner tab", "a\tb", one_line, false},
        {"DEL", "a\x7f", one_line, false},
        {"80 characters", repeat("x", 80), repeat("x", 80), true},
        {"81 characters", repeat("x", 81), too_long, false},
        {"80 accented letters", repeat("e\xCC\x81", 80), repeat("e\xCC\x81", 80), true},
    };
    for (const auto& c : cases) {
        auto r = validate_title(c.title);
        // Has to stop the test on a mismatch, because the lines below read either the value or the
        // error, and just one of them exists.
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*r, c.expect) << c.what;
        } else {
            EXPECT_EQ(r.error().code, "bad_title") << c.what;
            EXPECT_EQ(r.error().message, c.expect) << c.what;
        }
    }
}

// A drop's JSON text and what reading it gives: the refusal's code and
// message, or the number of items.
struct DropCase {
    const char* what;
    std::string text;
    std::string code;  // empty: accepted
    // Left empty, the sentence is not compared and the code alone decides. Cases that are about
    // the order of checks use this.
    std::string message = {};
    // Compared only for an accepted drop; a run counts each of its steps.
    std::size_t items = 1;
};

// A failed ASSERT returns from this helper, not from the test that calls it, so the remaining
// cases in the loop still run.
void check_drop(const DropCase& c) {
    auto r = read_drop(c.text);
    if (c.code.empty()) {
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().code << " " << r.error().message;
        EXPECT_EQ(r->items.size(), c.items) << c.what;
        return;
    }
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    if (!c.message.empty()) {
        EXPECT_EQ(r.error().message, c.message) << c.what;
    }
}

TEST(ReadDrop, ShapesAndTypes) {
    const std::string bad = "The file is not valid JSON in the drop format.";
    // The positional form lists version, kind, title, body and items in that order, and a step
    // lists kind, title and body. Arrays may be shorter, but a sixth value, or a fourth in a step,
    // is refused. Version must be a whole number without a sign: 1.0, 1e0 and -1 are bad_json,
    // while 0 and 2 parse and get the version refusal. Keys that are ignored must still be well
    // formed, so a repeated one fails. The object plus 128 arrays makes 129 levels, one of the
    // nestings refused, and 100,000 levels must end in an ordinary refusal too.
    const DropCase cases[] = {
        {"plain item", R"({"version":1,"kind":"sql","title":"T","body":"SELECT 1"})", ""},
        {"no version, no kind", R"({"title":"T","body":"b"})", ""},
        {"version null is 1", R"({"version":null,"title":"T","body":"b"})", ""},
        {"unknown keys ignored", R"({"title":"T","body":"b","extra":[1,{"x":2}]})", ""},
        {"positional item", R"([1,"sql","T","b"])", ""},
        {"positional, short", R"([null,null,"T","b"])", ""},
        {"positional run", R"([1,null,"R",null,[["sql","A","a"],[null,"B","b"]]])", "", "", 2},
        {"positional, too long", R"([1,"sql","T","b",null,null])", "bad_json", bad},
        {"positional step, too long", R"({"title":"R","items":[["sql","A","a",1]]})", "bad_json", bad},
        {"byte-order mark", "\xEF\xBB\xBF{\"title\":\"T\",\"body\":\"b\"}", "bad_json", bad},
        {"trailing comma", R"({"title":"T","body":"b",})", "bad_json", bad},
        {"a second value", R"({"title":"T","body":"b"} {})", "bad_json", bad},
        {"duplicate key", R"({"title":"T","title":"U","body":"b"})", "bad_json", bad},
        {"duplicate key in a step", R"({"title":"R","items":[{"title":"A","title":"B","body":"b"}]})", "bad_json",
         bad},
        {"duplicate unknown key", R"({"x":1,"x":2,"title":"T","body":"b"})", "bad_json", bad},
        {"title a number", R"({"title":5,"body":"b"})", "bad_json", bad},
        {"version a string", R"({"version":"1","title":"T","body":"b"})", "bad_json", bad},
        {"version negative", R"({"version":-1,"title":"T","body":"b"})", "bad_json", bad},
        {"version 1.0", R"({"version":1.0,"title":"T","body":"b"})", "bad_json", bad},
        {"version 1e0", R"({"version":1e0,"title":"T","body":"b"})", "bad_json", bad},
        {"items an object", R"({"title":"T","items":{}})", "bad_json", bad},
        {"a step a string", R"({"title":"T","items":["x"]})", "bad_json", bad},
        {"not an object", R"("text")", "bad_json", bad},
        {"truncated", R"({"title":"T","bo)", "bad_json", bad},
        {"deep nesting", repeat("[", 100'000) + repeat("]", 100'000), "bad_json", bad},
        {"129 levels in an unknown key", "{\"x\":" + repeat("[", 128) + repeat("]", 128) + "}", "bad_json", bad},
        {"invalid UTF-8", "{\"title\":\"T\",\"body\":\"\xC3\x28\"}", "non_utf8_body", "The file must be UTF-8 text."},
        {"version 2", R"({"version":2,"title":"T","body":"b"})", "version",
         "Drop version 2 is newer than this app reads. Use version 1."},
        {"version 0", R"({"version":0,"title":"T","body":"b"})", "version",
         "Drop version 0 is newer than this app reads. Use version 1."},
    };
    for (const auto& c : cases) check_drop(c);
}

TEST(ReadDrop, ItemChecksInOrder) {
    const std::string long_kind = repeat("k", 5000);
    // Kind is checked first, then title, then body, and the first failure is the one reported.
    // Kinds match by exact case, and "" is a wrong kind, not a missing one. A kind of 5000 letters
    // is cut to 40 and "..." in the message, and a line break in it becomes U+FFFD so that the
    // message stays on one line. The body limit counts bytes: 1,048,576 pass and one more is
    // oversize.
    const DropCase cases[] = {
        {"kind text is stored as prompt", R"({"kind":"text","title":"T","body":"b"})", ""},
        {"kind in capitals", R"({"kind":"TEXT","title":"T","body":"b"})", "bad_kind",
         "Unknown kind \"TEXT\". Use sql, prompt, terminal or text."},
        {"empty kind is not absent", R"({"kind":"","title":"T","body":"b"})", "bad_kind",
         "Unknown kind \"\". Use sql, prompt, terminal or text."},
        {"a long kind is quoted short", "{\"kind\":\"" + long_kind + "\",\"title\":\"T\",\"body\":\"b\"}", "bad_kind",
         "Unknown kind \"" + repeat("k", 40) + "...\". Use sql, prompt, terminal or text."},
        {"a kind's line break is not echoed", R"({"kind":"a\nb","title":"T","body":"b"})", "bad_kind",
         "Unknown kind \"a\xEF\xBF\xBD" "b\". Use sql, prompt, terminal or text."},
        {"bad kind before bad title", R"({"kind":"x","title":"","body":""})", "bad_kind"},
        {"bad title before empty body", R"({"title":"","body":""})", "bad_title"},
        {"no body", R"({"title":"T"})", "empty_body", "The body is empty."},
        {"empty body", R"({"title":"T","body":""})", "empty_body", "The body is empty."},
        {"a body of spaces counts", R"({"title":"T","body":"   "})", ""},
        {"body of 1 MiB", "{\"title\":\"T\",\"body\":\"" + repeat("x", 1'048'576) + "\"}", ""},
        {"body one byte over", "{\"title\":\"T\",\"body\":\"" + repeat("x", 1'048'577) + "\"}", "oversize",
         "A body can be at most 1 MB."},
    };
    for (const auto& c : cases) check_drop(c);
    auto kind = read_drop(R"({"kind":"text","title":"T","body":"b"})");
    ASSERT_TRUE(kind.ok());
    // check_drop sees only that the drop was accepted, so the stored kind is looked at here.
    EXPECT_EQ(kind->items[0].kind, "prompt");
    auto none = read_drop(R"({"title":" T ","body":" b "})");
    ASSERT_TRUE(none.ok());
    // An absent kind stays nullopt instead of becoming "prompt". The title loses its outer spaces,
    // but the body keeps them, since they are part of the content.
    EXPECT_EQ(none->items[0], (ValidItem{std::nullopt, "T", " b "}));
}

// Step titles as agents write them: sentences, some with accents or emoji,
// longer than a short string's inline buffer.
const std::string kRunTitle = "Giving cleanup";
const std::string kStep1 = "Find gifts recorded twice for the same family in 2025";
// Accents, a typographic apostrophe and an emoji make this longer in bytes than in counted
// characters. It counts 49, so behind "Giving cleanup: " it reaches 65 and stays within the limit
// of 80.
const std::string kStep2 = "R\xC3\xA9sum\xC3\xA9 des dons en double pour l\xE2\x80\x99\xC3\xA9quipe finance \xF0\x9F\x99\x8F";
const std::string kStep3 = "Mark the duplicates as reviewed \xE2\x9C\x85 before Sunday";

// Builds one step as JSON text. Going through dump() turns a line break in a title into \n;
// written raw, it would make the JSON invalid and the title check would never be reached. An empty
// kind leaves the key out, so a case that needs "kind":"" must write its JSON by hand. Titles and
// bodies must be UTF-8, because dump() throws on other bytes.
std::string step(const std::string& title, const std::string& body, const std::string& kind = "") {
    nlohmann::json j = {{"title", title}, {"body", body}};
    if (!kind.empty()) j["kind"] = kind;
    return j.dump();
}

// The steps are inserted as they are, without quoting, so each must already be JSON text. That
// also lets a case pass a handwritten step, such as one without a body. No steps gives "items":[].
std::string run(const std::string& title, const std::vector<std::string>& steps) {
    std::string text = "{\"title\":" + nlohmann::json(title).dump() + ",\"items\":[";
    for (std::size_t i = 0; i < steps.size(); ++i) text += (i ? "," : "") + steps[i];
    return text + "]}";
}

TEST(ReadDrop, Runs) {
    // 57 + ": " + 21 = 80 counted characters: the limit exactly.
    const std::string wide = "Quarterly attendance review for every campus and ministry";
    // The limit applies to the run title, ": " and the step title together. With `wide`, step 1
    // lands on 80 and passes, while step 2 has 41 characters and reaches 57 + 2 + 41 = 100,
    // although it would be fine alone. Steps are numbered from 1 in messages. A step title that is
    // blank after trimming gets its own sentence, "Step 2 has no title.", instead of the one-line
    // rule. Once items is present, the outer kind and body are not checked, so "bogus" does no
    // harm.
    const DropCase cases[] = {
        {"two steps", run(kRunTitle, {step(kStep1, "SELECT 1", "sql"), step(kStep2, "Summarize the result")}), "",
         "", 2},
        {"three steps, accents and emoji",
         run(kRunTitle, {step(kStep1, "SELECT 1", "sql"), step(kStep2, "Summarize"), step(kStep3, "UPDATE gifts")}),
         "", "", 3},
        {"empty run without a title: the title first", R"({"items":[]})", "bad_title",
         "A title must be one line of text."},
        {"empty run", run(kRunTitle, {}), "empty_run", "A run needs at least one item."},
        {"second step without a title", run(kRunTitle, {step(kStep1, "a"), step(" ", "b")}), "bad_title",
         "Step 2 has no title."},
        {"second step with a title of Unicode spaces", run(kRunTitle, {step(kStep1, "a"), step("\xE3\x80\x80\xC2\xA0", "b")}),
         "bad_title", "Step 2 has no title."},
        {"joined title too long",
         run(wide, {step("Count members by site", "a"), step("Count the families who moved to S\xC3\xA3o Paulo", "b")}),
         "bad_title", "Step 2: A title can be at most 80 characters."},
        {"a step's title broken over two lines",
         run(kRunTitle, {step(kStep1, "a"), step("Mark the duplicates as reviewed\nbefore Sunday", "b")}), "bad_title",
         "Step 2: A title must be one line of text."},
        {"a step's kind", run(kRunTitle, {step(kStep1, "a", "x")}), "bad_kind",
         "Step 1: Unknown kind \"x\". Use sql, prompt, terminal or text."},
        {"a step's body", run(kRunTitle, {R"({"title":"Find gifts recorded twice this year"})"}), "empty_body",
         "Step 1: The body is empty."},
        {"top-level kind and body ignored",
         R"({"kind":"bogus","body":"","title":"Giving cleanup","items":[{"title":"Find gifts recorded twice","body":"a"}]})",
         ""},
    };
    for (const auto& c : cases) check_drop(c);
    // Long step titles, trimmed, joined whole: nothing of them is lost.
    auto r = read_drop(run(" " + kRunTitle + " ", {step("  " + kStep1 + "\xC2\xA0", "SELECT 1", "sql"),
                                                   step(kStep2, "Summarize"), step("\xE2\x80\x83" + kStep3, "UPDATE")}));
    ASSERT_TRUE(r.ok()) << r.error().code << ": " << r.error().message;
    // The run title is trimmed before it is joined; otherwise its trailing space would end up in
    // front of the colon in every item title.
    EXPECT_EQ(r->run_title, kRunTitle);
    // Must hold before the items are indexed below.
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_EQ(r->items[0], (ValidItem{"sql", kRunTitle + ": " + kStep1, "SELECT 1"}));
    EXPECT_EQ(r->items[1], (ValidItem{std::nullopt, kRunTitle + ": " + kStep2, "Summarize"}));
    EXPECT_EQ(r->items[2], (ValidItem{std::nullopt, kRunTitle + ": " + kStep3, "UPDATE"}));
}

TEST(ReadDrop, SecretsRefuseTheDropTitleFirst) {
    // Makes sure the scanner flags this address at all. If it did not, the refusals expected below
    // would fail for a reason that has nothing to do with read_drop.
    ASSERT_TRUE(secret_kind("a@b.example.com"));
    const std::string key = "AKIA" + repeat("A", 16);
    auto in_body = read_drop("{\"title\":\"T\",\"body\":\"id " + key + "\"}");
    ASSERT_FALSE(in_body.ok());
    EXPECT_EQ(in_body.error().code, "aws_key");
    EXPECT_EQ(in_body.error().message, "It looks like it holds a cloud access key. Remove it and send again.");
    // Title and body each hold something the scanner flags, but of different kinds, so the code
    // tells which was scanned first: email_value comes from the title, aws_key would have come
    // from the body.
    auto title_first = read_drop("{\"title\":\"mail a@b.example.com\",\"body\":\"" + key + "\"}");
    ASSERT_FALSE(title_first.ok());
    EXPECT_EQ(title_first.error().code, "email_value");
    // This local variable hides the step() helper for the rest of the test, which is why the JSON
    // is spelled out.
    auto step = read_drop("{\"title\":\"T\",\"items\":[{\"title\":\"A\",\"body\":\"a@b.example.com\"}]}");
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().message, "Step 1: It holds an email address. Remove personal data and send again.");
    // The "Step 1: " prefix changes the message, yet the error must still be recognized as a
    // secret refusal.
    EXPECT_TRUE(is_secret_refusal(step.error()));
}

// A key, a token and a card number, made up but of the real shapes.
const std::string kAwsKey = std::string("AKIA") + "Q3EGUO5CZ7XN2JLM";
const std::string kToken = std::string("ghp_") + "R8vTq2LmZx5Kp9Wc3Yb7Nd4Hs6Jf1Ag0Ue2I";
// Written in groups of four. Other cases use the same 16 digits without spaces, and both forms
// must be found.
const std::string kCard = "4012 8888 8888 1881";

TEST(ReadDrop, SecretsInAStepTitleReachTheScanner) {
    // Joined with the run title, the step title counts 14 + 2 + 45 = 61 characters. It has to stay
    // at 80 or below, or the length check would refuse it instead of the scanner.
    auto r = read_drop(run(kRunTitle, {step(kStep1, "a"), step("Charge the pledge to card " + kCard, "b")}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "pan");
    EXPECT_EQ(r.error().message, "Step 2: It looks like it holds a card number. Remove it and send again.");
}

// A refusal's sentence never quotes what the scanner would flag.
TEST(ReadDrop, RefusalsQuoteNoSecret) {
    // The sentence used when the kind itself cannot be repeated: it drops the quoted part and
    // keeps the list of kinds to use.
    const std::string plain_kind = "Unknown kind. Use sql, prompt, terminal or text.";
    // What matters is the text that would be quoted, not just the full value. In the 40-character
    // case, 23 letters, a space and the first 16 of 20 digits fill the quote exactly. Seen whole,
    // the digits are a run of 20, but the cut leaves a card number at the end. A version number is
    // held back in the same way: 4012888888881881 is left out of the sentence, while 20 is named.
    const DropCase cases[] = {
        {"a key given as the kind", "{\"kind\":\"" + kAwsKey + "\",\"title\":\"Weekly giving report\",\"body\":\"b\"}",
         "bad_kind", plain_kind},
        {"a token given as a step's kind", run(kRunTitle, {step(kStep1, "a", kToken)}), "bad_kind",
         "Step 1: " + plain_kind},
        {"a card number given as the kind", "{\"kind\":\"" + kCard + "\",\"title\":\"Weekly giving report\",\"body\":\"b\"}",
         "bad_kind", plain_kind},
        {"a kind whose first 40 characters end in a card number",
         "{\"kind\":\"" + std::string(23, 'k') + " 40128888888818817777\",\"title\":\"Weekly giving report\",\"body\":\"b\"}",
         "bad_kind", plain_kind},
        {"an ordinary wrong kind is still quoted", R"({"kind":"query","title":"Weekly giving report","body":"b"})",
         "bad_kind", "Unknown kind \"query\". Use sql, prompt, terminal or text."},
        {"a version that is a card number", R"({"version":4012888888881881,"title":"Weekly giving report","body":"b"})",
         "version", "This drop version is newer than this app reads. Use version 1."},
        {"an ordinary version is still named", R"({"version":20,"title":"Weekly giving report","body":"b"})", "version",
         "Drop version 20 is newer than this app reads. Use version 1."},
    };
    for (const auto& c : cases) check_drop(c);
}

// The scanner over a whole drop file, whatever it holds: JSON or not,
// UTF-8 or not, the secret written plainly or with JSON escapes.
TEST(DropSecretKind, FindsSecretsInAnyDropText) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> kind;
    };
    const Case cases[] = {
        {"plain text", "Weekly giving report for the caf\xC3\xA9 team", std::nullopt},
        {"a drop with line breaks and quotes", R"({"title":"Weekly report","body":"SELECT \"name\"\nFROM members"})",
         std::nullopt},
        {"a lone backslash at the end", "{\"body\":\"C:\\", std::nullopt},
        {"a key in broken JSON", "{\"title\":\"Keys\",\"body\":\"" + kAwsKey + "\",}", "aws_key"},
        {"a key after an escaped line break", "{\"body\":\"first line\\n" + kAwsKey + "\"}", "aws_key"},
        {"a card after an escaped tab", "{\"body\":\"card\\t4012888888881881\"}", "pan"},
        {"a key spelt with \\u escapes", "{\"body\":\"\\u0041KIAQ3EGUO5CZ7XN2JLM\"}", "aws_key"},
        {"an e-mail address with an escaped slash before it", "{\"body\":\"x\\/pastor@stmarks.org.uk\"}",
         "email_value"},
        {"a token in text that is not UTF-8", "\xFF\xFE" + kToken, "token"},
        {"a card number as a number", "{\"version\":4012888888881881}", "pan"},
        {"an escaped backslash is not an escape", "{\"body\":\"\\\\n4012888888881881\"}", std::nullopt},
        {"a surrogate pair and a lone surrogate", "{\"body\":\"\\ud83d\\ude4f \\ud800 " + kCard + "\"}", "pan"},
    };
    for (const auto& c : cases) {
        auto found = drop_secret_kind(c.text);
        // Converts a found kind to std::string so that both sides are the same optional type;
        // nullopt on both sides means that nothing was expected and nothing was found.
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.kind) << c.what;
    }
}

TEST(DropFiles, ReceiptAndErrorFileBytes) {
    const std::uint64_t ids[] = {17, 18};
    // The time is in milliseconds, and its last three digits, 042, become the fraction of the
    // second. Keys come in alphabetical order with an indent of two spaces and a final line feed.
    // Each cite joins the agent's name and an id with a slash, in the order of the ids.
    EXPECT_EQ(render_receipt(1'738'314'307'042LL, "ops", ids),
              "{\n"
              "  \"at\": \"2025-01-31T09:05:07.042Z\",\n"
              "  \"cites\": [\n"
              "    \"ops/17\",\n"
              "    \"ops/18\"\n"
              "  ],\n"
              "  \"ids\": [\n"
              "    17,\n"
              "    18\n"
              "  ],\n"
              "  \"version\": 1\n"
              "}\n");
    // The fraction is written as .000 even when it is zero, so the time keeps one width. Quotes in
    // the message are escaped, but the slash and the two bytes of the accented letter go through
    // unchanged.
    EXPECT_EQ(render_drop_error(1'738'314'307'000LL, DropError{"bad_kind", "Unknown kind \"x/\xC3\xA9\"."}),
              "{\n"
              "  \"at\": \"2025-01-31T09:05:07.000Z\",\n"
              "  \"error\": \"bad_kind\",\n"
              "  \"line\": \"Unknown kind \\\"x/\xC3\xA9\\\".\",\n"
              "  \"version\": 1\n"
              "}\n");
    // The count is put into the sentence as given, even below the limit of 30: with 29 waiting, a
    // run of two steps would already make 31.
    EXPECT_EQ(drop_error_queue_cap(29).message,
              "This agent already has 29 items waiting. At most 30 can wait. Send again after some are handled.");
    // Only the last .json is replaced, and other dots in the name stay.
    EXPECT_EQ(error_file_name("a.b.json"), "a.b.error.json");
    // An ending of .error.json gets no special treatment. If it were left as it is, the error name
    // for foo.error.json would be the same as the one for foo.json.
    EXPECT_EQ(error_file_name("foo.error.json"), "foo.error.error.json");
}

}  // namespace
}  // namespace zelk::inbox
