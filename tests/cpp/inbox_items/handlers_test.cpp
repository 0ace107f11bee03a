// The page's item commands as the handlers run them: keys read from the
// argument object (absent and null alike, others ignored), answers as
// compact JSON with sorted keys.
#include "agent_inbox/commands_items.hpp"
#include "items_fixture.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelk::inbox::testing
