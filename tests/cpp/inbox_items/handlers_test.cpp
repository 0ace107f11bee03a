// The page's item commands as the handlers run them: keys read from the
// argument object (absent and null alike, others ignored), answers as
// compact JSON with sorted keys.
#include "agent_inbox/commands/commands_items.hpp"
#include "items_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelk::inbox::testing {
namespace {

using Answer = std::string (*)(InboxStore*, const Args&);

TEST(ItemHandlers, KeysAndAnswers) {
    struct Case {
        const char* what;
        Answer answer;
        const char* args;
        const char* expect;  // the whole answer, or "" for a success
    };
    const Case cases[] = {
        {"step without arguments", step_answer, "{}", R"({"error":"bad_args","ok":false})"},
        {"step with a null id", step_answer, R"({"agent":"ops","id":null,"action":"done"})",
         R"({"error":"bad_args","ok":false})"},
        {"step with a payload that is no object", step_answer, "[1,2]", R"({"error":"bad_args","ok":false})"},
        {"step with an unnamed key", step_answer, R"({"agent":"ops","id":2,"action":"done","force":true})", ""},
        {"approve", approve_answer, R"({"agent":"ops","ids":[2,2]})", ""},
        {"approve with ids null", approve_answer, R"({"agent":"ops","ids":null})",
         R"({"error":"bad_args","ok":false})"},
        {"note", send_note_answer, R"({"agent":"ops","id":2,"kind":"note","text":" hi "})", ""},
        {"note without a text", send_note_answer, R"({"agent":"ops","id":2,"kind":"note"})",
         R"({"error":"bad_args","ok":false})"},
        {"run-by", set_run_by_answer, R"({"agent":"ops","runBy":"me"})", ""},
        {"run-by read from its own key", set_run_by_answer, R"({"agent":"ops","run_by":"me"})",
         R"({"error":"bad_args","ok":false})"},
    };
    for (const auto& c : cases) {
        ItemsStore st;
        const std::string text = c.answer(&st.s.store(), Args::parse(c.args));
        if (*c.expect) {
            EXPECT_EQ(text, c.expect) << c.what;
            continue;
        }
        json answer = json::parse(text);
        EXPECT_EQ(text, answer.dump()) << c.what << ": compact, keys sorted";
        EXPECT_EQ(answer["ok"], true) << c.what << ": " << text.substr(0, 200);
        EXPECT_EQ(text.rfind(R"({"count":1,"ok":true,"snapshot":{)", 0) == 0, c.answer == approve_answer) << c.what;
    }
    for (Answer answer : {step_answer, approve_answer, send_note_answer, set_run_by_answer})
        EXPECT_EQ(json::parse(answer(nullptr, Args::parse("{}"))), (json{{"error", "no_store"}, {"ok", false}}));
}

// Calls on one inbox at once run one after the other under its locks: no
// change is lost, each sees what the other left.
TEST(ItemHandlers, CallsOnOneInboxAtOnce) {
    for (int round = 0; round < 5; ++round) {
        ItemsStore st;
        std::string approved, noted, done;
        std::thread a([&] { approved = approve_answer(&st.s.store(), Args::parse(R"({"agent":"ops","ids":[2]})")); });
        std::thread b([&] {
            noted = send_note_answer(&st.s.store(), Args::parse(R"({"agent":"ops","id":3,"kind":"note","text":"x"})"));
        });
        std::thread c([&] { done = step_answer(&st.s.store(), Args::parse(R"({"agent":"ops","id":4,"action":"done"})")); });
        a.join();
        b.join();
        c.join();
        for (const std::string* answer : {&approved, &noted, &done})
            EXPECT_EQ(json::parse(*answer)["ok"], true) << answer->substr(0, 200);
        EXPECT_EQ(st.state_of(2), ItemState::approved);
        EXPECT_EQ(st.state_of(3), ItemState::sent);
        EXPECT_EQ(st.state_of(4), ItemState::done);
        EXPECT_EQ(st.queue_now(), (std::vector<std::uint64_t>{1, 5, 6}));
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
