// The handlers of the Agent Inbox commands through the dispatcher: keys read
// as optional values, bodies answering bad arguments, compact answers with
// sorted keys, the invoke error of a payload that is not JSON, and Clear
// clipboard without a store.
#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/commands/inbox_handlers.hpp"
#include "lib/command_registry.hpp"
#include "lib/dispatcher.hpp"
#include "library_fixture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using platform::CommandCall;
using platform::fake::FakeApplication;
using platform::fake::RecordingResponder;

// Drives the inbox commands by name through a fake application whose command hook is the real
// dispatcher, so that argument reading, the handler and the answer's text are tested as one path.
// Each test builds a Handlers, which seeds a store on disk and puts it behind the application. Its
// call method sends a payload and returns the raw text, and answer parses that text. A rejection
// comes back as prefixed plain text, so tests that expect one use call. The last test goes round
// both helpers, because it has to send several commands before it waits for the first answer.
platform::ShellHooks dispatcher_hooks() {
    platform::ShellHooks hooks;
    hooks.on_command = zelk::dispatch_command;
    return hooks;
}

// The handlers work on store, a separate InboxStore from the one inside l. The two share only the
// root folder, which is why l can look at the files that a command has changed. app is declared
// first because the constructor makes the store's clipboard from it.
struct Handlers {
    FakeApplication app{dispatcher_hooks()};
    LibraryStore l;
    std::shared_ptr<InboxStore> store = std::make_shared<InboxStore>();

    // With with_store false the store is still built and filled in, but the application is never
    // given it, so a handler finds none. AppState is managed in both cases.
    explicit Handlers(bool with_store = true) {
        app.manage(std::make_shared<AppState>());
        store->root = l.root();
        store->clipboard = make_app_clipboard(app);
        if (with_store) app.manage(store);
    }
    // The answer text, or the rejection text prefixed with "rejected: ".
    std::string call(const std::string& name, const std::string& args) {
        auto responder = std::make_shared<RecordingResponder>();
        // Delivery only says that the command was taken; the answer arrives through the responder,
        // which is waited for below.
        EXPECT_TRUE(app.deliver_command(CommandCall{name, args, "main", responder})) << name;
        auto answer = responder->wait();
        if (!answer) return "no answer";
        return answer->resolved ? answer->text : "rejected: " + answer->text;
    }
    // Neither "no answer" nor a "rejected: " text is JSON, so json::parse throws on them and the
    // test fails here instead of comparing against a wrong value.
    json answer(const std::string& name, const std::string& args) { return json::parse(call(name, args)); }
};

// Written out by hand so that the refusal test meets both kinds of command: those that read keys,
// and those for which inbox_command_keys is empty.
const char* const kLibraryCommands[] = {
    "agent_inbox_read_body",  "agent_inbox_attach_result", "agent_inbox_copy_line",
    "agent_inbox_read_incoming", "agent_inbox_save_item",  "agent_inbox_saved_write",
    "agent_inbox_saved_remove", "agent_inbox_clear_prompts", "agent_inbox_clear_clipboard",
};

TEST(InboxHandlers, EveryStoreCommandAnswersCompactSortedJson) {
    Handlers h;
    // Commands are taken from the registry, so one added under this prefix is covered without a
    // change here. They share one store, and with "{}" some succeed while others answer an error;
    // only the form of the answer is checked, not its outcome.
    for (const auto& entry : zelk::command_registry()) {
        if (!entry.name.starts_with("agent_inbox_") || entry.name == "agent_inbox_snapshot") continue;
        const std::string text = h.call(std::string(entry.name), "{}");
        // nlohmann's json keeps objects as sorted maps and dumps compactly.
        EXPECT_EQ(json::parse(text).dump(), text) << entry.name;
        EXPECT_TRUE(json::parse(text).contains("ok")) << entry.name;
    }
    // These two texts are checked without running a command. The round trip alters a text whose
    // keys are out of order: {"ok":false,"error":"x"} would come back as {"error":"x","ok":false}.
    EXPECT_EQ(json::parse(kWorkerFailure).dump(), kWorkerFailure);
    EXPECT_EQ(json::parse(no_store_answer()).dump(), no_store_answer());
}

TEST(InboxHandlers, MissingAndNullArgumentsReachTheBodies) {
    Handlers h;
    struct Case {
        const char* name;
        const char* args;
        json expected;
    };
    // The rows share one store, and the one that succeeds only reads. Absent keys, null values and
    // a payload that is an array all end in an ordinary bad_args answer, not a rejection. The
    // attach row lacks only "approve". The last row shows that an unknown key is ignored, and its
    // byteLength is 8 because "select 2" has eight bytes.
    const Case cases[] = {
        {"agent_inbox_copy_line", "{}", error_answer("bad_args")},
        {"agent_inbox_copy_line", R"({"agent":"ops","id":null})", error_answer("bad_args")},
        {"agent_inbox_read_incoming", R"({"agent":"ops"})", error_answer("bad_args")},
        {"agent_inbox_read_body", R"({"ref":null})", error_answer("bad_args")},
        {"agent_inbox_save_item", R"({"agent":"ops","id":"1"})", error_answer("bad_args")},
        {"agent_inbox_saved_write", R"({"title":"t"})", error_answer("bad_args")},
        {"agent_inbox_saved_remove", "[]", error_answer("bad_args")},
        {"agent_inbox_attach_result",
         R"({"agent":"ops","id":1,"text":"r","ext":"txt","source":"pasted","redaction":{"tool":"off"}})",
         error_answer("bad_args")},
        {"agent_inbox_read_body", R"({"ref":{"kind":"item","agent":"ops","id":2},"other":1})",
         json{{"byteLength", 8}, {"ok", true}, {"sha256", sha256_hex("select 2")}, {"text", "select 2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(h.answer(c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST(InboxHandlers, TheSevenAttachValuesArePacked) {
    Handlers h;
    // The keys are in another order than elsewhere and come with an unknown one, so the values can
    // only arrive correctly if they are matched by name. The path below then confirms three of
    // them: agent "ops", id 1 and ext "md".
    json answer = h.answer("agent_inbox_attach_result",
                           R"({"approve":false,"redaction":{"tool":"off"},"source":"file","ext":"md",)"
                           R"("text":"# r","id":1,"agent":"ops","colour":"red"})");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["path"], "results/ops/1.md");
    EXPECT_TRUE(answer["snapshot"].is_object());
}

TEST(InboxHandlers, ClearPromptsAnswersOnceTheItemsAreGone) {
    // The set-aside files are removed after the answer; what the answer
    // describes is already true when it arrives.
    Handlers h;
    json answer = h.answer("agent_inbox_clear_prompts", "{}");
    EXPECT_EQ(answer["ok"], true);
    // The inbox itself stays in the snapshot with an empty list; only its items go.
    EXPECT_EQ(answer["snapshot"]["inboxes"][0]["items"], json::array());
    EXPECT_FALSE(h.l.has("inboxes/ops/history/1.json"));
    EXPECT_FALSE(h.l.has("inboxes/ops/history/2.body"));
}

TEST(InboxHandlers, APayloadThatIsNotJsonIsRefused) {
    Handlers h;
    for (const char* name : kLibraryCommands) {
        const auto keys = inbox_command_keys(name);
        // The payload breaks off after the first key, so it can't be parsed at all. Unlike a
        // missing argument, this rejects the call instead of giving an answer with "ok".
        const std::string text = h.call(name, "{\"ref\":");
        if (keys.empty()) {
            // It reads no key, yet it is refused all the same, before it acts.
            EXPECT_TRUE(text.starts_with("rejected: ")) << name << " " << text;
            EXPECT_NE(text.find(name), std::string::npos) << text;
            continue;
        }
        EXPECT_TRUE(text.starts_with("rejected: ")) << name << " " << text;
        EXPECT_NE(text.find(name), std::string::npos) << text;
        // A command that reads keys also names the first of them in backticks, so the message
        // shows where reading stopped.
        EXPECT_NE(text.find("`" + std::string(keys.front()) + "`"), std::string::npos) << text;
    }
    // A UTF-8 byte order mark stands before a valid object. nlohmann's parser skips such a mark,
    // so a plain json::parse would accept this payload.
    EXPECT_TRUE(h.call("agent_inbox_copy", "\xEF\xBB\xBF{}").starts_with("rejected: "));
}

TEST(InboxHandlers, ClearClipboardWithoutAStore) {
    for (bool with_store : {false, true}) {
        Handlers h(with_store);
        // Covers two ways of having no store: none managed, and one managed whose root is empty.
        // In the first round the reset does not reach the application, which was never given this
        // store.
        h.store->root.reset();
        // Something must be on the clipboard first, or the empty text expected below would prove
        // nothing.
        h.app.fake_clipboard().write_text("secret");
        EXPECT_EQ(h.call("agent_inbox_clear_clipboard", "{}"), R"({"ok":true})");
        EXPECT_EQ(h.app.fake_clipboard().content().text, "");
        EXPECT_EQ(h.call("agent_inbox_clear_prompts", "{}"), R"({"error":"no_store","ok":false})");
        EXPECT_EQ(h.call("agent_inbox_read_body", R"({"ref":{"kind":"command","id":1}})"),
                  R"({"error":"no_store","ok":false})");
    }
}

TEST(InboxHandlers, CallsForOneInboxSentTogetherAreAllAnswered) {
    Handlers h;
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    for (int i = 0; i < 6; ++i) {
        auto r = std::make_shared<RecordingResponder>();
        // A null ref asks for a new entry. For i = 0 the payload is
        // {"ref":null,"title":"T0","body":"echo"}.
        const std::string args = R"({"ref":null,"title":"T)" + std::to_string(i) + R"(","body":"echo"})";
        // No answer is awaited inside this loop, so later calls can arrive while earlier ones are
        // still being worked on.
        ASSERT_TRUE(h.app.deliver_command(CommandCall{"agent_inbox_saved_write", args, "main", r}));
        responders.push_back(r);
    }
    std::set<std::uint64_t> ids;
    for (auto& r : responders) {
        auto a = r->wait();
        ASSERT_TRUE(a && a->resolved);
        json answer = json::parse(a->text);
        ASSERT_EQ(answer["ok"], true) << a->text;
        ids.insert(answer["ref"]["id"].get<std::uint64_t>());
    }
    // A set is compared because the order in which calls get their ids is left open. Two calls
    // given the same id would leave fewer than six members. Counting starts at 1 since the fixture
    // saves no commands.
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace zelk::inbox::testing
