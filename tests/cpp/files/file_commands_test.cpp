// save_file and write_clipboard_png as the page calls them: through the
// dispatcher, on the fake platform, whose dialog and clipboard record what
// they were asked.
#include "files/save_file.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include "png_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using zelk::platform::CommandCall;
using zelk::platform::SaveDialogResult;
using zelk::platform::fake::FakeApplication;
using zelk::platform::fake::RecordingResponder;
using zelk::testing::encode_png;
using zelk::testing::png_with_header;
using zelk::testing::PngSpec;
using zelk::testing::to_base64;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// The answers are compared as exact text, so key order is part of what the page is promised.
constexpr const char* kOk = R"({"ok":true})";
constexpr const char* kNotOk = R"({"ok":false})";
constexpr const char* kCancelled = R"({"ok":false,"cancelled":true})";

zelk::platform::ShellHooks dispatcher_hooks() {
    zelk::platform::ShellHooks hooks;
    // Commands delivered to the fake application go straight to the real dispatcher.
    hooks.on_command = zelk::dispatch_command;
    return hooks;
}

// Reads in binary so that bytes come back unchanged. A file that cannot be opened reads as an
// empty string, so an empty result does not prove that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own application, with the state and the "main" window in place before any
// command, and its own temporary folder. Tests script the dialog with choose(), send a command
// with answer() or call(), then inspect the file, the recorded dialog requests or the clipboard.
class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app.manage(std::make_shared<zelk::AppState>());
        app.create_window("main");
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char tmpl[] = "/tmp/zelk-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Sends raw argument text and returns the answer whether resolved or rejected, so malformed
    // calls can use it too. It also checks that exactly one answer was delivered.
    RecordingResponder::Answer call(const std::string& name, const std::string& args,
                                    const std::string& window = "main") {
        auto responder = std::make_shared<RecordingResponder>();
        EXPECT_TRUE(app.deliver_command(CommandCall{name, args, window, responder})) << name;
        auto answer = responder->wait();
        EXPECT_TRUE(answer.has_value()) << name << " gave no answer";
        EXPECT_EQ(responder->deliveries(), 1);
        return answer.value_or(RecordingResponder::Answer{});
    }
    // The resolved answer text; a rejection fails the test.
    std::string answer(const std::string& name, const Json& args, const std::string& window = "main") {
        auto a = call(name, args.dump(), window);
        // Cut to 200 characters so that a large payload does not flood the failure message.
        EXPECT_TRUE(a.resolved) << name << " " << args.dump().substr(0, 200) << " was rejected: " << a.text;
        return a.text;
    }
    // Must run before the command that opens the dialog, since it scripts what the dialog will
    // return. The false means that the user did not cancel.
    void choose(const fs::path& path) { app.fake_dialogs().script_save(SaveDialogResult{false, path}); }
    // Counts the dialogs opened so far in this test; 0 shows that a call was turned down before
    // asking the user.
    std::size_t dialogs() { return app.fake_dialogs().save_requests().size(); }

    FakeApplication app{dispatcher_hooks()};
    fs::path dir;
};

// Two pixels, an opaque red and a half-transparent blue, so that a lost or altered alpha value
// shows. Its Base64 must end in padding, because the unpadded cases are made by stripping it.
const std::string kPngBase64 = to_base64(encode_png({2, 1, PNG_COLOR_TYPE_RGBA, 8, false, {255, 0, 0, 255, 0, 0, 255, 128}, {}, {}}));

// ------------------------------------------------------------- names

TEST(SaveFileName, ProposesTheCleanedNameWithTheKindsExtension) {
    // An ending is swapped for the kind's extension only when it looks like one: "backup20" with
    // eight characters is replaced, while "backup2023" with ten and "v-2" with its hyphen stay and
    // get the extension added. An ending that already fits is kept as typed, as in "Report.TXT".
    struct Case {
        const char* kind;
        std::string given;
        // When cleaning leaves nothing, or the name is not valid UTF-8, the kind's own default is
        // proposed: redacted.txt, grid.md, grid.tsv or screenshot-redacted.png.
        std::string proposed;
    };
    // The part before the extension is cut to 120 characters, not bytes: 119 a's and two é's keep
    // one é, which makes 120 characters in 121 bytes.
    const std::string long_base(130, 'n');
    // Only the part after the last slash or backslash counts, so "notes/../x:y.txt" shrinks to
    // "x:y.txt", and dropping the colon gives "xy.txt". Leading dots, control characters and outer
    // blanks go too, while blanks inside the name stay.
    const std::vector<Case> cases = {
        {"text", "notes/../x:y.txt", "xy.txt"},
        {"markdown", "...report", "report.md"},
        {"text", "Report.TXT", "Report.TXT"},
        {"tsv", "grid.csv", "grid.tsv"},
        {"tsv", "data.v-2", "data.v-2.tsv"},
        {"tsv", "data.backup2023", "data.backup2023.tsv"},
        {"tsv", "data.backup20", "data.tsv"},
        {"text", "trailing.", "trailing.txt"},
        {"png", "redacted-screenshot.png", "redacted-screenshot.png"},
        {"png", "shot.jpeg", "shot.png"},
        {"text", "", "redacted.txt"},
        {"markdown", "....", "grid.md"},
        {"tsv", " \t ", "grid.tsv"},
        {"png", "\x01\x1F\x7F", "screenshot-redacted.png"},
        {"text", "notes/", "redacted.txt"},
        {"text", "C:\\Users\\me\\report.md", "report.txt"},
        {"text", "  kept words  .txt ", "kept words  .txt"},
        {"text", "caf\xC3\xA9 \xE2\x9C\x93.txt", "caf\xC3\xA9 \xE2\x9C\x93.txt"},
        {"text", "Gebetsliste f\xC3\xBCr Sonntag \xF0\x9F\x99\x8F.md", "Gebetsliste f\xC3\xBCr Sonntag \xF0\x9F\x99\x8F.txt"},
        // a name that is not UTF-8 (a surrogate's bytes, an overlong "/") is not used
        {"text", "Spendenquittung \xED\xA0\x80.txt", "redacted.txt"},
        {"markdown", "\xC0\xAF" "etc-passwd-overlong.md", "grid.md"},
        // faults beyond the plain rules
        {"text", ". . .", "redacted.txt"},
        {"text", ".hidden", "hidden.txt"},
        {"text", "a\xC2\x85" "b\xC2\x9F" "c", "abc.txt"},
        {"text", "x" + std::string("\xE2\x80\xA8"), "x.txt"},
        {"text", long_base, std::string(120, 'n') + ".txt"},
        {"text", std::string(119, 'n') + ".txt", std::string(119, 'n') + ".txt"},
        {"text", std::string(118, 'n') + ".txt", std::string(118, 'n') + ".txt"},
        {"text", std::string(130, 'e') + "\xC3\xA9", std::string(120, 'e') + ".txt"},
        {"text", std::string(119, 'a') + "\xC3\xA9\xC3\xA9", std::string(119, 'a') + "\xC3\xA9.txt"},
    };
    for (const auto& c : cases) {
        const zelk::SaveKind* kind = zelk::find_save_kind(c.kind);
        // Fatal, because the kind is dereferenced on the next line.
        ASSERT_NE(kind, nullptr) << c.kind;
        EXPECT_EQ(zelk::propose_file_name(c.given, *kind), c.proposed) << c.kind << " " << c.given;
    }
}

TEST(SaveFileName, KindsAreTheFourExactKeys) {
    std::vector<std::string> keys;
    for (const auto& kind : zelk::save_file_kinds()) keys.emplace_back(kind.key);
    // Compares the order as well as the names.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "markdown", "tsv", "png"}));
    // Lookup is exact: other case, an extension in place of a key, or a trailing blank finds
    // nothing.
    for (const char* other : {"TSV", "Text", "csv", "txt", "", "png "}) EXPECT_EQ(zelk::find_save_kind(other), nullptr) << other;
}

// ---------------------------------------------------------- save_file

TEST_F(FileCommands, SavesTextThroughOneModalDialogPerKind) {
    struct Case {
        const char* kind;
        const char* filter;
        const char* ext;
        const char* proposed;
    };
    const std::vector<Case> cases = {
        {"text", "Plain text", "txt", "redacted.txt"},
        {"markdown", "Markdown", "md", "safe-grid.md"},
        {"tsv", "Tab separated values", "tsv", "safe-grid.tsv"},
    };
    for (const auto& c : cases) {
        fs::path target = dir / (std::string("out.") + c.ext);
        choose(target);
        // Markdown and tsv are given the same name on purpose: "safe-grid.md" stays for the first
        // and must become "safe-grid.tsv" for the second.
        const char* name = std::string_view(c.kind) == "text" ? "redacted.txt" : "safe-grid.md";
        // An explicit null for the unused field is accepted. The call names "panel-2" instead of
        // the default window, so that the parent check below can tell the two apart.
        EXPECT_EQ(answer("save_file", {{"defaultName", name}, {"kind", c.kind}, {"text", "a\tb\n\xC3\xA9"}, {"base64", nullptr}}, "panel-2"),
                  kOk);
        EXPECT_EQ(read_file(target), "a\tb\n\xC3\xA9") << c.kind;
        // Requests pile up over the loop, so the last one belongs to this case.
        auto request = app.fake_dialogs().save_requests().back();
        EXPECT_EQ(request.title, "Save");
        EXPECT_EQ(request.default_name, c.proposed);
        EXPECT_EQ(request.filter_name, c.filter);
        EXPECT_EQ(request.extensions, std::vector<std::string>{c.ext});
        EXPECT_EQ(request.parent, "panel-2") << "attached to the calling window";
    }
}

TEST_F(FileCommands, WritesWholeFilesInPlaceWithTheDefaultPermissions) {
    fs::path target = dir / "existing.txt";
    { std::ofstream(target) << "an older and much longer content that must go entirely"; }
    choose(target);
    EXPECT_EQ(answer("save_file", {{"kind", "text"}, {"text", "new"}}), kOk);
    // The new text is shorter than the old, so any remainder of the old content would show behind
    // it.
    EXPECT_EQ(read_file(target), "new");

    // An empty text saves an empty file, created 0666 less the mask.
    fs::path fresh = dir / "empty.txt";
    choose(fresh);
    // The mask belongs to the whole process and depends on who runs the tests. It is fixed for
    // this one call and put back at once; 0666 without 022 leaves 0644.
    mode_t mask = ::umask(022);
    EXPECT_EQ(answer("save_file", {{"defaultName", nullptr}, {"kind", "text"}, {"text", ""}}), kOk);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(fs::file_size(fresh), 0u);
    // A null defaultName falls back to the kind's default, as an empty one does.
    EXPECT_EQ(app.fake_dialogs().save_requests().back().default_name, "redacted.txt");
}

TEST_F(FileCommands, SavesPngBytesUnchangedFromPlainOrDataUrlBase64) {
    // 3 by 2 pixels at three bytes each need the 18 bytes given.
    Bytes png = encode_png({3, 2, PNG_COLOR_TYPE_RGB, 8, false, Bytes(18, 77), {}, {}});
    const std::string base64 = to_base64(png);
    for (const std::string& payload : {base64, "data:image/png;base64," + base64}) {
        fs::path target = dir / "shot.png";
        choose(target);
        EXPECT_EQ(answer("save_file", {{"defaultName", "redacted-screenshot.png"}, {"kind", "png"}, {"text", nullptr}, {"base64", payload}}),
                  kOk);
        std::string saved = read_file(target);
        // The file must equal the encoded PNG byte for byte, so decoding and encoding it again on
        // the way would not do, even with equal pixels.
        EXPECT_EQ(Bytes(saved.begin(), saved.end()), png);
        EXPECT_EQ(app.fake_dialogs().save_requests().back().filter_name, "PNG image");
    }
}

TEST_F(FileCommands, RefusedContentAnswersNotOkBeforeAnyDialog) {
    // The opening bytes of a JPEG. They are valid Base64 once encoded, so it is the content that
    // gets refused.
    const std::string jpeg = to_base64(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01});
    std::string unpadded = kPngBase64;
    while (unpadded.back() == '=') unpadded.pop_back();
    // Were the fixture to change to a length without padding, the unpadded case would quietly test
    // valid input; this stops the test instead.
    ASSERT_NE(unpadded, kPngBase64) << "the fixture needs padding to drop";
    struct Case {
        const char* name;
        Json args;
    };
    // The arguments here have acceptable types, so the command resolves with ok false. Arguments
    // of the wrong type are rejected outright, which MalformedCallsAreRejectedAsTheShellDoes
    // covers.
    const std::vector<Case> cases = {
        {"kind in capitals", {{"kind", "TSV"}, {"text", "a"}}},
        {"a kind of no table", {{"kind", "csv"}, {"text", "a"}}},
        {"a text kind without text", {{"kind", "text"}, {"text", nullptr}}},
        {"a text kind given Base64 only", {{"kind", "markdown"}, {"base64", kPngBase64}}},
        {"png without Base64", {{"kind", "png"}, {"text", "not an image"}}},
        {"png of a JPEG", {{"kind", "png"}, {"base64", jpeg}}},
        {"png of unpadded Base64", {{"kind", "png"}, {"base64", unpadded}}},
        {"png of bad Base64", {{"kind", "png"}, {"base64", "iVBORw0K!!!"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer("save_file", c.args), kNotOk) << c.name;

    // Counted after all cases: none of them may have asked the user for a path.
    EXPECT_EQ(dialogs(), 0u);
}

TEST(SaveFileContent, TextIsTakenUpTo64MiB) {
    // Checked on the content rule itself: a 64 MiB call is slow to read.
    const zelk::SaveKind& text = *zelk::find_save_kind("text");
    // The same string serves both sides of the limit: accepted at kMaxSaveTextBytes, refused after
    // one more byte.
    std::string at_limit(zelk::kMaxSaveTextBytes, 'a');
    auto content = zelk::save_content(text, &at_limit, nullptr);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->size(), zelk::kMaxSaveTextBytes);
    at_limit.push_back('a');
    EXPECT_FALSE(zelk::save_content(text, &at_limit, nullptr).has_value());
}

TEST_F(FileCommands, CancelledNoPathAndFailedWritesAreTold) {
    // Only a cancelled dialog adds "cancelled" to the answer, so the page can tell a change of
    // mind from a failed save.
    app.fake_dialogs().script_save(SaveDialogResult{true, std::nullopt});
    EXPECT_EQ(answer("save_file", {{"kind", "text"}, {"text", "a"}}), kCancelled);
    // Chosen, but not a plain file path.
    app.fake_dialogs().script_save(SaveDialogResult{false, std::nullopt});
    EXPECT_EQ(answer("save_file", {{"kind", "text"}, {"text", "a"}}), kNotOk);
    // A folder that does not exist, and a folder in place of the file.
    choose(dir / "missing" / "x.txt");
    EXPECT_EQ(answer("save_file", {{"kind", "text"}, {"text", "a"}}), kNotOk);
    choose(dir);
    EXPECT_EQ(answer("save_file", {{"kind", "text"}, {"text", "a"}}), kNotOk);
    // All four calls got as far as the dialog: these failures come after the choice, unlike
    // refused content.
    EXPECT_EQ(dialogs(), 4u);
}

TEST_F(FileCommands, MalformedCallsAreRejectedAsTheShellDoes) {
    // Arguments are kept as raw text because a Json value could hold neither a repeated key nor
    // broken syntax. A wrong type rejects the call even in an optional field such as defaultName.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"save_file", "{}"},
        {"save_file", R"({"kind":null,"text":"a"})"},
        {"save_file", R"({"kind":1,"text":"a"})"},
        {"save_file", R"({"kind":"text","text":5})"},
        {"save_file", R"({"kind":"text","text":"a","defaultName":["a"]})"},
        {"save_file", R"({"kind":"png","base64":{"b":"c"}})"},
        {"save_file", R"({"kind":"text","text":"a","text":"b"})"},
        {"save_file", "not json"},
        {"write_clipboard_png", R"({"base64Png":7})"},
        {"write_clipboard_png", R"({"base64Png":null,"base64":true})"},
        {"write_clipboard_png", "[1,"},
    };
    for (const auto& [name, args] : cases) {
        // Uses call() because answer() would count the expected rejection as a failure.
        auto a = call(name, args);
        EXPECT_FALSE(a.resolved) << name << " " << args << " answered " << a.text;
        EXPECT_NE(a.text.find(name), std::string::npos) << "the error names the command: " << a.text;
    }
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_FALSE(app.fake_clipboard().image().has_value());
}

// ------------------------------------------------- write_clipboard_png

TEST_F(FileCommands, PutsThePngsPixelsOnTheClipboard) {
    EXPECT_EQ(answer("write_clipboard_png", {{"base64Png", kPngBase64}}), kOk);
    auto image = app.fake_clipboard().image();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    // Four bytes per pixel in the order red, green, blue, alpha. The blue stays 255 beside an
    // alpha of 128, so colours are not multiplied by alpha.
    EXPECT_EQ(image->rgba, (Bytes{255, 0, 0, 255, 0, 0, 255, 128}));

    // `base64` serves when `base64Png` is absent or null; `base64Png` wins.
    const std::string grey = to_base64(encode_png({1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {9}, {}, {}}));
    EXPECT_EQ(answer("write_clipboard_png", {{"base64Png", nullptr}, {"base64", "data:image/png;base64," + grey}}), kOk);
    // One grey sample of 9 is spread over red, green and blue, and a full alpha of 255 is added.
    EXPECT_EQ(app.fake_clipboard().image()->rgba, (Bytes{9, 9, 9, 255}));
    EXPECT_EQ(answer("write_clipboard_png", {{"base64Png", kPngBase64}, {"base64", grey}}), kOk);
    // The width tells which payload was used: kPngBase64 is two pixels wide, the grey image one.
    EXPECT_EQ(app.fake_clipboard().image()->width, 2u);
}

TEST_F(FileCommands, RefusedImagesLeaveTheClipboardAlone) {
    // Put there first, so that a refused image that cleared or replaced the clipboard would be
    // noticed.
    app.fake_clipboard().write_text("before");
    std::string unpadded = kPngBase64;
    while (unpadded.back() == '=') unpadded.pop_back();
    // At four bytes a pixel, 100,000 by 100,000 would take 40,000,000,000 bytes. The 64 by 64
    // header claims a modest size, so that case is refused for its damage and not for its
    // dimensions.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"no payload", Json::object()},
        {"both null", {{"base64Png", nullptr}, {"base64", nullptr}}},
        {"empty payload", {{"base64Png", ""}}},
        {"bad Base64", {{"base64Png", "iVBOR w0KGgo="}}},
        {"unpadded Base64", {{"base64Png", unpadded}}},
        {"a JPEG", {{"base64Png", to_base64(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1})}}},
        {"header claims 100,000 by 100,000", {{"base64Png", to_base64(png_with_header(100'000, 100'000))}}},
        {"a damaged PNG", {{"base64Png", to_base64(png_with_header(64, 64))}}},
    };
    for (const auto& [name, args] : cases) EXPECT_EQ(answer("write_clipboard_png", args), kNotOk) << name;
    EXPECT_FALSE(app.fake_clipboard().image().has_value());
    EXPECT_EQ(app.fake_clipboard().content().text, "before");

    // A write the clipboard refuses.
    app.fake_clipboard().fail_writes(true);
    // The image is the one accepted in the test before, so the refused write alone accounts for
    // this answer.
    EXPECT_EQ(answer("write_clipboard_png", {{"base64Png", kPngBase64}}), kNotOk);
}

}  // namespace
