/*
 * Sends commands through a fake application into the real dispatcher and checks what comes back to
 * the page. A call has three outcomes here: not handled, rejected with an error text, or resolved
 * with JSON, which may itself say that ok is false. The fixture keeps the AppState it gave to the
 * application, so tests can set up window state before a call and inspect it afterwards. Parameter
 * tables cover bad arguments and the choice of docking side, and a last test exercises the task
 * runtime by itself.
 */
#include "lib/command_registry.hpp"
#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using zelk::platform::CommandCall;
using zelk::platform::Monitor;
using zelk::platform::Rect;
using zelk::platform::fake::FakeApplication;
using zelk::platform::fake::RecordingResponder;
using Json = nlohmann::json;

zelk::platform::ShellHooks dispatcher_hooks() {
    zelk::platform::ShellHooks hooks;
    hooks.on_command = zelk::dispatch_command;
    return hooks;
}

// Whether the name was taken and whether an answer came are kept apart. The responder is shared
// because an answer may arrive after deliver_command has returned.
struct Dispatch {
    bool handled = false;
    std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();
};

class DispatcherTest : public ::testing::Test {
protected:
    // The application gets the same AppState the tests hold, so state->window shows what a command
    // did.
    void SetUp() override {
        state = std::make_shared<zelk::AppState>();
        app.manage(state);
        window = app.create_window("main");
    }

    // Returns without waiting; callers that expect an answer wait on the responder themselves.
    Dispatch call(const std::string& name, const std::string& args = "{}") {
        Dispatch d;
        d.handled = app.deliver_command(CommandCall{name, args, "main", d.responder});
        return d;
    }

    // The resolved answer, or fails the test.
    Json answer(const std::string& name, const std::string& args = "{}") {
        auto d = call(name, args);
        EXPECT_TRUE(d.handled) << name;
        auto a = d.responder->wait();
        EXPECT_TRUE(a && a->resolved) << name << " " << (a ? a->text : "no answer");
        // The expectation above does not stop the test, so a call that failed gives a null Json
        // here instead of a parse of the error text.
        return a && a->resolved ? Json::parse(a->text) : Json();
    }

    // The counterpart of answer(): a resolved call fails the test, and the error text is returned
    // for a closer look.
    std::string rejection(const std::string& name, const std::string& args) {
        auto d = call(name, args);
        EXPECT_TRUE(d.handled);
        auto a = d.responder->wait();
        EXPECT_TRUE(a && !a->resolved) << name << " " << args << " " << (a ? a->text : "");
        return a ? a->text : "";
    }

    FakeApplication app{dispatcher_hooks()};
    std::shared_ptr<zelk::AppState> state;
    std::shared_ptr<zelk::platform::fake::FakeWindow> window;
};

TEST_F(DispatcherTest, EveryCommandIsAnsweredExactlyOnce) {
    for (const auto& entry : zelk::command_registry()) {
        const std::string_view name = entry.name;
        std::string args = "{}";
        // These three commands reject an empty object, so they get valid arguments here and their
        // handlers are reached. For the rest any answer counts, resolved or rejected.
        if (name == "anim_ready") args = R"({"gen":1})";
        if (name == "set_layout") args = R"({"layout":"float"})";
        if (name == "set_appearance_mode") args = R"({"mode":"dark"})";
        auto d = call(std::string(name), args);
        EXPECT_TRUE(d.handled) << name;
        auto a = d.responder->wait();
        ASSERT_TRUE(a.has_value()) << name << " never answered";
    }
    // Waits for tasks that the commands started before the fixture's members are destroyed.
    app.runtime().join();
    app.drain();
}

TEST_F(DispatcherTest, AnswersAreWellFormed) {
    EXPECT_EQ(answer("anim_ready", R"({"gen":7})"), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(answer("close_panel"), Json::parse(R"({"ok":true})"));
    auto native = call("get_native_state");
    auto text = native.responder->wait()->text;
    // rfind with position 0 tests for a prefix. The raw text is used because parsing into Json
    // sorts the keys and would hide their order.
    EXPECT_EQ(text.rfind(R"({"layout":"float","prevLayout":"float","reduceTransparency":false,)", 0), 0u)
        << text;
    EXPECT_EQ(answer("restore_from_shrink"), Json::parse(R"({"layout":"float"})"));
    // A failing inbox command still resolves the call; the failure is told by ok and error inside
    // the answer.
    auto inbox = answer("agent_inbox_approve", R"({"agent":"a","ids":[1]})");
    EXPECT_EQ(inbox["ok"], false);
    EXPECT_TRUE(inbox["error"].is_string());
    auto snap = answer("agent_inbox_snapshot");
    EXPECT_TRUE(snap.contains("available"));
    EXPECT_FALSE(snap.contains("ok"));
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndNotAnswered) {
    // The names differ from real ones by case, a space, a missing letter or an extra one, so a
    // lookup that trims, ignores case or matches prefixes would fail here.
    for (auto name : {"Set_layout", "set_layout ", " set_layout", "set_layou", "set_layoutx",
                      "agent_inbox_", "agent_inbox_snapshots", "shell_event_listen", "", "x"}) {
        auto d = call(name);
        EXPECT_FALSE(d.handled) << name;
        EXPECT_FALSE(d.responder->answered()) << name;
    }
}

struct ArgCase {
    const char* command;
    const char* args;
};

// Joins the fixture with a table row, so each row runs against a fresh application and state.
class DispatcherArgs : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(DispatcherArgs, BadArgumentsRejectTheCallAndChangeNothing) {
    auto before = state->window.layout;
    auto text = rejection(GetParam().command, GetParam().args);
    // The error text has to name the command, so a failure can be traced to its call.
    EXPECT_NE(text.find(GetParam().command), std::string::npos) << text;
    EXPECT_EQ(state->window.layout, before);
}

// The rows cover missing, null, mistyped and unknown values. An unknown appearance mode is not
// among them, since that call resolves with ok false, whereas an unknown layout is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherArgs,
    ::testing::Values(ArgCase{"set_layout", "{}"}, ArgCase{"set_layout", R"({"layout":null})"},
                      ArgCase{"set_layout", R"({"layout":"sideways"})"},
                      ArgCase{"set_layout", R"({"layout":3})"},
                      ArgCase{"set_layout", R"({"layout":{"dock":null,"float":null}})"},
                      ArgCase{"set_layout", R"({"layout":"dock","otherSide":"yes"})"},
                      ArgCase{"set_layout", R"({"layout":"dock","otherSide":1})"},
                      ArgCase{"set_shortcut", R"({"accelerator":5})"},
                      ArgCase{"set_shortcut", R"({"shortcut":true})"},
                      ArgCase{"anim_ready", "{}"}, ArgCase{"anim_ready", R"({"gen":-1})"},
                      ArgCase{"anim_ready", R"({"gen":"1"})"}, ArgCase{"anim_ready", R"({"gen":1.5})"},
                      ArgCase{"set_appearance_mode", "{}"},
                      ArgCase{"set_appearance_mode", R"({"mode":1})"},
                      // Arguments go through the strict reader: a repeated key or a
                      // byte-order mark leaves the payload unread.
                      ArgCase{"set_layout", R"({"layout":"dock","layout":"dock"})"},
                      ArgCase{"set_layout", "\xEF\xBB\xBF{\"layout\":\"dock\"}"},
                      ArgCase{"anim_ready", R"({"gen":1,"gen":1})"}));

TEST_F(DispatcherTest, LayoutReadsTextOrOneKeyObject) {
    // The calls build on each other: shrink, dock, float, dock. That is why the third reports dock
    // as prevLayout and the last reports float.
    EXPECT_EQ(answer("set_layout", R"({"layout":"shrink"})")["layout"], "shrink");
    EXPECT_EQ(answer("set_layout", R"({"layout":{"dock":{}}})")["layout"], "dock");
    // A null otherSide is accepted like a missing one, while text or a number there is rejected.
    auto change = answer("set_layout", R"({"layout":"float","otherSide":null})");
    EXPECT_EQ(change["layout"], "float");
    EXPECT_EQ(change["prevLayout"], "dock");
    EXPECT_FALSE(change.contains("ok"));
    // key order of the layout change; the bar's edge stays known after the
    // panel left the bar
    auto d = call("set_layout", R"({"layout":"dock"})");
    EXPECT_EQ(d.responder->wait()->text,
              R"({"layout":"dock","prevLayout":"float","barEdge":"top","animGen":null})");
}

TEST_F(DispatcherTest, AppearanceModeAnswers) {
    EXPECT_EQ(answer("set_appearance_mode", R"({"mode":"dark"})"),
              Json::parse(R"({"ok":true,"mode":"dark","effective":"dark"})"));
    EXPECT_EQ(answer("set_appearance_mode", R"({"mode":"sepia"})"), Json::parse(R"({"ok":false})"));
    // The refused mode must leave the earlier choice in place.
    EXPECT_EQ(state->window.appearance, zelk::Appearance::Dark);
}

TEST_F(DispatcherTest, ShortcutPrefersAcceleratorAndAppliesEmptyWhenNoneGiven) {
    auto both = answer("set_shortcut", R"({"accelerator":"Control+Shift+K","shortcut":"Control+Shift+J"})");
    EXPECT_EQ(both["ok"], true);
    EXPECT_EQ(both["shortcut"], "Control+Shift+K");
    // With neither key the call still resolves, and the empty shortcut is reported as invalid in
    // the answer.
    auto none = answer("set_shortcut", "{}");
    EXPECT_EQ(none["ok"], false);
    EXPECT_EQ(none["error"], "invalid");
    auto d = call("set_shortcut", R"({"shortcut":"Control+Shift+J"})");
    EXPECT_EQ(d.responder->wait()->text, R"({"ok":true,"shortcut":"Control+Shift+J"})");
}

TEST_F(DispatcherTest, UpdateCheckAnswersAtOnceAndTellsThePageItIsChecking) {
    // Whether this call started the check depends on other tests of the
    // process; the answer's form and the first status do not.
    auto first = answer("check_for_updates");
    EXPECT_EQ(first["ok"], true);
    EXPECT_TRUE(first["started"].is_boolean());
    // The check runs in the background, so its events are read after the tasks have ended. Just
    // the first one is compared, as later ones depend on how the check went.
    app.runtime().join();
    auto events = app.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event, "update-status");
    EXPECT_EQ(events.front().payload_json, R"({"state":"checking"})");
}

// Dock on the other side: the window's place on its screen decides, the saved
// side decides when it is centred, and right is the saved side by default.
struct SideCase {
    // The left edge of a window 400 wide on a screen 2000 wide. An empty saved side means the
    // window was never docked.
    double frame_x;
    std::optional<zelk::Side> saved;
    zelk::Side expected;
};

class OtherSide : public DispatcherTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(OtherSide, DocksOppositeThePresentSide) {
    app.set_monitors({Monitor{"M", {0, 0, 2000, 1000}, {0, 0, 2000, 1000}, 1, true}});
    // The window's middle is frame_x + 200 and the screen's is 1000. At 1500 the middle is 1700,
    // on the right, so it docks left; at 100 it is 300, so it docks right; at 800 it is exactly
    // 1000 and the saved side decides.
    window->script([&](auto& s) { s.frame = Rect{GetParam().frame_x, 100, 400, 500}; });
    if (GetParam().saved) state->window.dock = zelk::DockSpot{*GetParam().saved, {"M", {0, 0, 2000, 1000}}};
    auto change = answer("set_layout", R"({"layout":"dock","otherSide":true})");
    EXPECT_EQ(change["layout"], "dock");
    ASSERT_TRUE(state->window.dock.has_value());
    EXPECT_EQ(state->window.dock->side, GetParam().expected);
}

// The last row has a saved side and a window off centre. The third has neither, so right is
// assumed and the window goes left.
INSTANTIATE_TEST_SUITE_P(Table, OtherSide,
                         ::testing::Values(SideCase{1500, std::nullopt, zelk::Side::Left},
                                           SideCase{100, std::nullopt, zelk::Side::Right},
                                           SideCase{800, std::nullopt, zelk::Side::Left},
                                           SideCase{800, zelk::Side::Left, zelk::Side::Right},
                                           SideCase{800, zelk::Side::Right, zelk::Side::Left},
                                           SideCase{1500, zelk::Side::Right, zelk::Side::Left}));

TEST_F(DispatcherTest, OtherSideIgnoredForLayoutsOtherThanDock) {
    // If otherSide were applied to shrink as well, this saved side would turn to Right.
    state->window.dock = zelk::DockSpot{zelk::Side::Left, {}};
    EXPECT_EQ(answer("set_layout", R"({"layout":"shrink","otherSide":true})")["layout"], "shrink");
    EXPECT_EQ(state->window.dock->side, zelk::Side::Left);
}

// The first task cannot end until the second has run, so the runtime must let both be in progress
// at once; run one after the other in spawn order, they would wait for ever.
TEST(Runtime, TasksMayFinishInAnyOrder) {
    zelk::platform::Runtime runtime(2, 2);
    std::mutex m;
    std::condition_variable cv;
    bool second_done = false;
    std::vector<int> order;
    runtime.spawn([&] {
        std::unique_lock lock(m);
        // The condition is checked before sleeping, so nothing is lost if the second task has
        // already finished and notified.
        cv.wait(lock, [&] { return second_done; });
        order.push_back(1);
    });
    runtime.spawn([&] {
        std::lock_guard lock(m);
        order.push_back(2);
        second_done = true;
        cv.notify_all();
    });
    runtime.join();
    // No lock is needed to read order here, because join() returns after both tasks are done.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
