// The six agent commands as the page calls them: the answer's shape, how
// arguments are read, and the registry's rows.
#include "agents_fixture.hpp"

#include "agent_inbox/commands/commands_agents.hpp"
#include "lib/command_registry.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using Answer = std::string (*)(InboxStore*, const Args&);

TEST(AgentCommands, WithoutAStore) {
    // The arguments would not suit every command, reordering for one, yet all six give no_store: a
    // missing store is reported ahead of bad arguments.
    for (Answer answer : {create_inbox_answer, update_agent_answer, reorder_inboxes_answer, set_parked_answer,
                          delete_inbox_answer, set_avatar_answer})
        EXPECT_EQ(answer(nullptr, Args::parse(R"({"name":"A","agent":"a"})")), R"({"error":"no_store","ok":false})");
}

TEST(AgentCommands, AnswersAndArguments) {
    FixtureStore s;
    InboxStore* store = &s.store();
    // Success: the operation's keys with ok and a fresh snapshot, sorted.
    const std::string created = create_inbox_answer(store, Args::parse(R"({"name":"Data Lead","extra":1})"));
    // The unknown argument "extra" is ignored. The keys come out in alphabetical order, so the
    // text up to the snapshot can be compared as it stands.
    EXPECT_TRUE(created.starts_with(R"({"agent":"data-lead","ok":true,"snapshot":{")")) << created;
    const json snap = json::parse(created)["snapshot"];
    ASSERT_EQ(snap["inboxes"].size(), 1u);
    EXPECT_EQ(snap["inboxes"][0]["name"], "Data Lead");
    EXPECT_EQ(snap["inboxes"][0]["digit"], "1");

    struct Case {
        const char* what;
        Answer answer;
        const char* args;
        const char* want;  // the whole answer, or the start of a success
    };
    // The rows run in order on one store and build on each other: data-lead, created above, is
    // renamed, parked and deleted. Parking it leaves no active agent, which is what makes the
    // empty order valid, and the second delete finds nothing.
    const Case cases[] = {
        {"null reads as absent", create_inbox_answer, R"({"name":null})", R"({"error":"bad_args","ok":false})"},
        {"no arguments", update_agent_answer, "{}", R"({"error":"bad_args","ok":false})"},
        {"payload not an object", delete_inbox_answer, "[1]", R"({"error":"bad_args","ok":false})"},
        {"wrong type reaches the body", set_parked_answer, R"({"agent":"data-lead","parked":1})",
         R"({"error":"bad_args","ok":false})"},
        {"rename", update_agent_answer, R"({"agent":"data-lead","name":"Research"})", R"({"ok":true,"snapshot":)"},
        {"avatar null is the default look", set_avatar_answer, R"({"agent":"data-lead","avatar":null,"png":null})",
         R"({"ok":true,"snapshot":)"},
        {"bad avatar", set_avatar_answer, R"({"agent":"data-lead","avatar":{"kind":"icon","icon":"x"}})",
         R"({"error":"bad_avatar","ok":false})"},
        {"park", set_parked_answer, R"({"agent":"data-lead","parked":true})", R"({"ok":true,"snapshot":)"},
        {"reorder with none active", reorder_inboxes_answer, R"({"order":[]})", R"({"ok":true,"snapshot":)"},
        {"delete", delete_inbox_answer, R"({"agent":"data-lead"})", R"({"ok":true,"snapshot":)"},
        {"delete again", delete_inbox_answer, R"({"agent":"data-lead"})", R"({"error":"unknown_id","ok":false})"},
    };
    for (const auto& c : cases) {
        const std::string got = c.answer(store, Args::parse(c.args));
        // A wanted text that ends in a colon is only the start of the answer, because the snapshot
        // after it is too long and changeable to spell out. Errors are compared whole.
        if (std::string_view(c.want).ends_with(":")) {
            EXPECT_TRUE(got.starts_with(c.want)) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.want) << c.what;
        }
    }
}

TEST(AgentCommands, RegistryRowsReachTheStore) {
    platform::ShellHooks hooks;
    // With this hook a delivered command goes through the real dispatcher, so the test covers the
    // registered names as well as the functions behind them.
    hooks.on_command = dispatch_command;
    platform::fake::FakeApplication app{hooks};
    app.manage(std::make_shared<AppState>());
    FixtureStore s;
    auto store = std::make_shared<InboxStore>();
    // The app manages its own store object, pointed at the fixture's folder, so the commands work
    // on the files the fixture set up.
    store->root = s.root();
    app.manage(store);
    app.create_window("main");
    auto call = [&](const std::string& name, const std::string& args) {
        // Each call gets its own responder, so an answer cannot be mixed up with that of an
        // earlier call; wait hands back the outcome, which may be empty.
        auto responder = std::make_shared<platform::fake::RecordingResponder>();
        EXPECT_TRUE(app.deliver_command(platform::CommandCall{name, args, "main", responder})) << name;
        return responder->wait();
    };
    auto created = call("agent_inbox_create_inbox", R"({"name":"Ops"})");
    ASSERT_TRUE(created && created->resolved);
    EXPECT_EQ(json::parse(created->text)["agent"], "ops");
    for (const char* name : {"agent_inbox_update_agent", "agent_inbox_reorder_inboxes", "agent_inbox_set_parked",
                             "agent_inbox_delete_inbox", "agent_inbox_set_avatar"}) {
        // Empty arguments are enough to show that the name reaches its operation. A refusal by the
        // operation is still a resolved call whose text holds the error, unlike the payload below,
        // which leaves the call unresolved.
        auto a = call(name, "{}");
        ASSERT_TRUE(a && a->resolved) << name;
        EXPECT_EQ(a->text, R"({"error":"bad_args","ok":false})") << name;
        // A payload that is not JSON ends the call with the shell's error.
        auto raw = call(name, "\x01raw");
        ASSERT_TRUE(raw.has_value()) << name;
        EXPECT_FALSE(raw->resolved) << name;
    }
    // The runtime is joined and the app drained while the store and the fixture are still in
    // scope.
    app.runtime().join();
    app.drain();
}

}  // namespace
}  // namespace zelk::inbox::testing
