// Every command of the registry against arguments of the wrong shape: a
// payload that is not an object (also for the commands that take nothing)
// and, key by key, values of the wrong JSON type. Each is refused before it
// acts: the Agent Inbox answers bad_args, the other commands end the call
// with the shell's argument error, and the window, the window state, the
// clipboard, the events and the store are as they were.
#include "../inbox_store/fixture.hpp"

#include "lib/command_registry.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelk::inbox::testing {
namespace {

using platform::fake::FakeApplication;
using platform::fake::RecordingResponder;

// Payloads that are JSON but not an object.
const std::vector<std::string> kNotObjects = {R"("clear everything please")", "42", R"([{"agent":"data-lead"}])",
                                              "null", "true", R"(  "Zürich – 🙂"  )"};

// Arguments of commands that take some, each with a value of the wrong
// type; the other keys are right.
const std::multimap<std::string, std::string> kWrongTypes = {
    {"anim_ready", R"({"gen":"1"})"},
    {"set_appearance_mode", R"({"mode":1})"},
    {"set_layout", R"({"layout":3})"},
    {"set_layout", R"({"layout":"dock","otherSide":"yes"})"},
    {"set_shortcut", R"({"accelerator":5})"},
    {"write_clipboard_text", R"({"text":5})"},
    {"write_clipboard_png", R"({"base64Png":5})"},
    {"save_file", R"({"defaultName":"Attendance – März.txt","kind":5,"text":"x","base64":null})"},
    {"agent_inbox_read_body", R"({"ref":"data-lead/1"})"},
    {"agent_inbox_copy", R"({"ref":5})"},
    {"agent_inbox_step", R"({"agent":"data-lead","id":"1","action":"done"})"},
    {"agent_inbox_approve", R"({"agent":"data-lead","ids":"1"})"},
    {"agent_inbox_send_note", R"({"agent":"data-lead","id":1,"kind":"note","text":5})"},
    {"agent_inbox_attach_result",
     R"({"agent":"data-lead","id":1,"text":"Name\tCity\nAnn\tZürich","ext":"tsv","source":"pasted","redaction":"none","approve":false})"},
    {"agent_inbox_copy_line", R"({"agent":"data-lead","id":"1"})"},
    {"agent_inbox_read_incoming", R"({"agent":5,"id":1})"},
    {"agent_inbox_set_run_by", R"({"agent":"data-lead","runBy":5})"},
    {"agent_inbox_save_item", R"({"agent":"data-lead","id":true})"},
    {"agent_inbox_saved_write", R"({"ref":null,"title":5,"body":"ls -la"})"},
    {"agent_inbox_saved_remove", R"({"ref":"command"})"},
    {"agent_inbox_create_inbox", R"({"name":5})"},
    {"agent_inbox_update_agent", R"({"agent":"data-lead","name":5})"},
    {"agent_inbox_reorder_inboxes", R"({"order":"data-lead"})"},
    {"agent_inbox_set_parked", R"({"agent":"data-lead","parked":"yes"})"},
    {"agent_inbox_delete_inbox", R"({"agent":5})"},
    // A picture belongs to an image avatar only, and only as text.
    {"agent_inbox_set_avatar", R"({"agent":"data-lead","avatar":{"kind":"monogram","text":"DL"},"png":12345})"},
    {"agent_inbox_set_avatar", R"({"agent":"data-lead","avatar":{"kind":"icon","icon":"star"},"png":"iVBORw0KGgo="})"},
    {"agent_inbox_set_avatar", R"({"agent":"data-lead","avatar":null,"png":{"bytes":[137,80,78,71]}})"},
};

class RegistryArgs : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ShellHooks hooks;
        hooks.on_command = dispatch_command;
        app = std::make_unique<FakeApplication>(hooks);
        state = std::make_shared<AppState>();
        app->manage(state);
        window = app->create_window("main");
        window->script([](auto& s) { s.visible = true; });
        fixture.configure({"data-lead"});
        fixture.add_item("data-lead", 1, "Weekly attendance – Zürich campus", "Summarise last week's attendance.",
                         system_now_ns());
        fixture.set_state("data-lead", {1}, 2, {1});
        auto store = std::make_shared<InboxStore>();
        store->root = fixture.root();
        store->clipboard = make_app_clipboard(*app);
        app->manage(store);
        app->fake_clipboard().set({platform::ClipboardText::Status::Text, "SELECT name FROM people", {}, false});
    }

    std::optional<RecordingResponder::Answer> call(const std::string& name, const std::string& args) {
        auto responder = std::make_shared<RecordingResponder>();
        EXPECT_TRUE(app->deliver_command(platform::CommandCall{name, args, "main", responder})) << name;
        auto answer = responder->wait();
        app->drain();
        return answer;
    }

    // Everything a command could change, as text.
    std::string world() {
        auto native = call("get_native_state", "{}");
        auto w = window->snapshot();
        std::string picture = (native ? native->text : "?") + (w.visible ? " shown" : " hidden") +
                              (w.minimized ? " minimised" : "") + " frames " + std::to_string(w.frames.size()) +
                              " events " + std::to_string(app->events().size()) + " clipboard " +
                              app->fake_clipboard().content().text + (app->quit_requested() ? " quit" : "");
        for (const auto& [path, mark] : tree_marks(fixture.root()))
            picture += "\n" + path + " " + std::to_string(mark.inode) + " " + std::to_string(mark.mtime) + " " +
                       std::to_string(std::hash<std::string>{}(mark.content));
        return picture;
    }

    void expect_refused(const CommandEntry& entry, const std::string& args) {
        const std::string name(entry.name);
        const std::string before = world();
        auto answer = call(name, args);
        ASSERT_TRUE(answer.has_value()) << name << " " << args << " never answered";
        if (entry.run_on == RunOn::StoreWorker) {
            EXPECT_TRUE(answer->resolved) << name << " " << args << ": " << answer->text;
            EXPECT_EQ(answer->text, R"({"error":"bad_args","ok":false})") << name << " " << args;
        } else {
            EXPECT_FALSE(answer->resolved) << name << " " << args << " answered " << answer->text;
            EXPECT_NE(answer->text.find(name), std::string::npos) << answer->text;
        }
        EXPECT_EQ(world(), before) << name << " " << args << " changed something";
    }

    void TearDown() override {
        app->runtime().join();
        app->drain();
    }

    FixtureStore fixture;
    std::unique_ptr<FakeApplication> app;
    std::shared_ptr<AppState> state;
    std::shared_ptr<platform::fake::FakeWindow> window;
};

TEST_F(RegistryArgs, APayloadThatIsNotAnObjectIsRefusedByEveryCommand) {
    for (const auto& entry : command_registry())
        for (const auto& args : kNotObjects) expect_refused(entry, args);
}

TEST_F(RegistryArgs, AValueOfTheWrongTypeIsRefusedAndChangesNothing) {
    std::set<std::string> covered;
    for (const auto& [name, args] : kWrongTypes) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        expect_refused(*entry, args);
        covered.insert(name);
    }
    // Every command that takes arguments has a row here.
    for (const auto& entry : command_registry()) {
        if (entry.takes == Takes::Arguments) {
            EXPECT_TRUE(covered.count(std::string(entry.name))) << entry.name;
        }
    }
}

TEST_F(RegistryArgs, KeysACommandDoesNotNameAreIgnored) {
    // The commands that take nothing still accept the empty object and
    // objects with keys of their own: those change nothing by being there.
    auto native = call("get_native_state", R"({"verbose":true})");
    ASSERT_TRUE(native && native->resolved);
    auto snapshot = call("agent_inbox_snapshot", R"({"since":3})");
    ASSERT_TRUE(snapshot && snapshot->resolved);
    EXPECT_TRUE(nlohmann::json::parse(snapshot->text).contains("available"));
}

TEST_F(RegistryArgs, ATenMegabyteNoteAnswersTheSizeCode) {
    const std::string before = world();
    nlohmann::json args = {{"agent", "data-lead"}, {"id", 1}, {"kind", "note"}, {"text", std::string(10 << 20, 'n')}};
    auto answer = call("agent_inbox_send_note", args.dump());
    ASSERT_TRUE(answer && answer->resolved);
    EXPECT_EQ(answer->text, R"({"error":"oversize","ok":false})");
    EXPECT_EQ(world(), before);
}

}  // namespace
}  // namespace zelk::inbox::testing
