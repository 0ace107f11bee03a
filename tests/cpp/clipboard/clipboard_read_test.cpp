/*
 * Drives the clipboard commands through the dispatcher on a fake platform and compares their
 * answers. A test sets the fake clipboard, sends a command with JSON arguments, waits for the
 * recorded answer and then checks its text or the clipboard's content. Reads turn size, blankness,
 * encoding and backend errors into a fixed set of answers. Writes resolve with ok true or false,
 * while malformed arguments reject the call.
 */
#include "commands/clipboard_commands.hpp"
#include "commands/clipboard_read.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using zelk::platform::ClipboardText;
using zelk::platform::fake::FakeApplication;
using zelk::platform::fake::RecordingResponder;
using Status = ClipboardText::Status;

ClipboardText text(std::string t, bool secret = false) { return {Status::Text, std::move(t), {}, secret}; }
ClipboardText failed(std::string error) { return {Status::Failed, {}, std::move(error), false}; }

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    // Reserved up front, as some callers build strings of several megabytes.
    s.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

// Runs the page's command through the dispatcher, as the shell hands it
// over once set-up has made the window state, and returns the answer text.
RecordingResponder::Answer call(FakeApplication& app, const std::string& name, const std::string& args) {
    // Added on the first call only, so later calls on the same application share one state.
    if (!app.state<zelk::AppState>()) app.manage(std::make_shared<zelk::AppState>());
    auto responder = std::make_shared<RecordingResponder>();
    zelk::platform::CommandCall c{name, args, "main", responder};
    bool known = false;
    // The dispatch runs on the application's main thread, while the answer is awaited below on the
    // test's own thread.
    app.run_on_main([&] { known = zelk::dispatch_command(app, c); });
    EXPECT_TRUE(known) << name;
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << name << " gave no answer";
    // A command must answer exactly once; a second delivery would be a failure too.
    EXPECT_EQ(responder->deliveries(), 1);
    // The checks above do not stop the test, so a missing answer becomes an empty one here and is
    // never dereferenced.
    return answer.value_or(RecordingResponder::Answer{});
}

std::string read_answer(FakeApplication& app, ClipboardText content) {
    app.fake_clipboard().set(std::move(content));
    auto answer = call(app, "read_clipboard_text", "{}");
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.text;
}

// Compared as raw text, so key order and spacing count as well as the values.
constexpr const char* kEmpty = R"({"ok":false,"reason":"empty"})";
constexpr const char* kTooLarge = R"({"ok":false,"reason":"too_large"})";
constexpr const char* kUnreadable = R"({"ok":false,"reason":"unreadable"})";

TEST(ReadClipboard, AnswersEachCaseWithExactKeysInOrder) {
    FakeApplication app;
    struct Case {
        const char* name;
        ClipboardText content;
        std::string answer;
    };
    // 2,097,152 is 2 * 1024 * 1024, the largest text still accepted.
    const std::string at_limit = repeat("a", 2'097'152);
    // The limit counts bytes: 1,048,577 two-byte characters make 2,097,154 bytes, two over.
    // Blankness outranks size: 600,000 times four blanks is 2,400,000 bytes and still answers
    // empty. Backend errors are matched by phrase, ignoring ASCII case only, so the dotted capital
    // I (C4 B0) does not count as an "i" and that failure stays unreadable. An entry marked secret
    // is answered like an empty clipboard, so its text does not reach the page.
    const std::vector<Case> cases = {
        {"plain text", text("SELECT 1"), R"({"ok":true,"text":"SELECT 1"})"},
        {"leading spaces and trailing line break kept", text("  SELECT 1\n"),
         R"({"ok":true,"text":"  SELECT 1\n"})"},
        {"exactly 2 MiB", text(at_limit), std::string(R"({"ok":true,"text":")") + at_limit + "\"}"},
        {"one byte over", text(repeat("a", 2'097'153)), kTooLarge},
        {"two-byte characters over the limit in bytes", text(repeat("\xC3\xA9", 1'048'577)), kTooLarge},
        {"blank text over the limit", text(repeat(" \t\r\n", 600'000)), kEmpty},
        {"spaces, tabs and line breaks", text(" \t\n\r\n  "), kEmpty},
        {"Unicode white space only", text("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"), kEmpty},
        {"empty text", text(""), kEmpty},
        {"no text at all", ClipboardText{}, kEmpty},
        {"not in the requested format", failed("The content is Not Available In The Requested Format"), kEmpty},
        {"clipboard is empty, in capitals", failed("THE CLIPBOARD IS EMPTY"), kEmpty},
        {"requested format, in capitals", failed("DATA NOT AVAILABLE IN THE REQUESTED FORMAT"), kEmpty},
        {"both phrases", failed("clipboard is empty: not available in the requested format"), kEmpty},
        {"another failure", failed("the clipboard owner did not answer"), kUnreadable},
        {"only ASCII letters are lower-cased", failed("CL\xC4\xB0PBOARD IS EMPTY"), kUnreadable},
        {"not UTF-8", text("SELECT \xFF 1"), kUnreadable},
        {"more than the backend reads at all", ClipboardText{Status::TooLarge, {}, {}, false}, kTooLarge},
        {"a NUL is a character of the text", text(std::string("a\0b", 3)), R"({"ok":true,"text":"a\u0000b"})"},
        {"overlong encoding", text("SELECT \xC0\xAF"), kUnreadable},
        {"encoded surrogate", text("\xED\xA0\x80"), kUnreadable},
        {"truncated sequence", text("abc\xE2\x82"), kUnreadable},
        {"secret-marked entry", text("hunter2", true), kEmpty},
    };
    for (const auto& c : cases) EXPECT_EQ(read_answer(app, c.content), c.answer) << c.name;
}

TEST(ReadClipboard, TextIsEscapedAndComesBackExactly) {
    FakeApplication app;
    const std::string original = "a \"quoted\" \\ word\ttab\x01 \xE2\x9C\x93 \xF0\x9F\x98\x80\r\n";
    // Parsed back instead of compared as text, so any valid escaping passes as long as quotes,
    // backslash, control characters and four-byte characters survive.
    auto answer = nlohmann::json::parse(read_answer(app, text(original)));
    ASSERT_TRUE(answer.is_object());
    // Two keys exactly: nothing is added beside "ok" and "text".
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["text"].get<std::string>(), original);
}

TEST(ReadClipboard, ImageOnlyClipboardIsEmpty) {
    FakeApplication app;
    app.fake_clipboard().write_image(1, 1, {0, 0, 0, 255});
    EXPECT_EQ(call(app, "read_clipboard_text", R"({"ignored":1})").text, kEmpty);
}

TEST(ReadClipboard, ReadsTheSameFromTheMainThread) {
    FakeApplication app;
    app.fake_clipboard().set(text("SELECT 2"));
    std::optional<zelk::ClipboardRead> read;
    // Called directly on the main thread, where a read that waited for work queued to that same
    // thread would never finish.
    app.run_on_main([&] { read = zelk::read_clipboard(app); });
    ASSERT_TRUE(read && read->ok());
    // The first star opens the optional, the second the result inside it.
    EXPECT_EQ(**read, "SELECT 2");
}

TEST(WriteClipboardText, WritesTextUnchanged) {
    FakeApplication app;
    // 3,000,000 bytes is more than a read would return, but the write takes it whole.
    const std::string big = repeat("x", 3'000'000);
    auto answer = call(app, "write_clipboard_text", nlohmann::json{{"text", big}}.dump());
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, R"({"ok":true})");
    EXPECT_EQ(app.fake_clipboard().content().text, big);

    answer = call(app, "write_clipboard_text", R"({"text":"  line\n"})");
    EXPECT_EQ(answer.text, R"({"ok":true})");
    EXPECT_EQ(app.fake_clipboard().content().text, "  line\n");
}

TEST(WriteClipboardText, FailedWriteAnswersOkFalse) {
    FakeApplication app;
    // A write the clipboard refuses still resolves, with ok false; rejection is kept for arguments
    // that cannot be read.
    app.fake_clipboard().fail_writes(true);
    auto answer = call(app, "write_clipboard_text", R"({"text":"note"})");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, R"({"ok":false})");
}

TEST(WriteClipboardText, MalformedCallsFailWithoutTouchingTheClipboard) {
    FakeApplication app;
    // Set once before the loop, so a malformed call that wrote anything would show in the check
    // after it.
    app.fake_clipboard().set(text("kept"));
    for (const char* args : {"{}", R"({"text":null})", R"({"text":5})", R"({"text":["a"]})", "not json"}) {
        auto answer = call(app, "write_clipboard_text", args);
        EXPECT_FALSE(answer.resolved) << args;
        EXPECT_NE(answer.text.find("write_clipboard_text"), std::string::npos) << answer.text;
        EXPECT_EQ(app.fake_clipboard().content().text, "kept") << args;
    }
    EXPECT_NE(call(app, "write_clipboard_text", "{}").text.find("text"), std::string::npos);
}

}  // namespace
