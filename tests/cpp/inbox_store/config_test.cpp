// The store configuration: inboxes, hot keys and digits, rail order, runner
// names from config.json, the cache or the defaults, and the agents file.
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

// Keeps the order of c.agents, which is the rail order, so a comparison with a plain list checks
// the sorting.
std::vector<std::string> folders(const InboxConfig& c) {
    std::vector<std::string> out;
    for (const auto& a : c.agents) out.push_back(a.folder);
    return out;
}

TEST(StoreConfig, InboxesKeepValidDistinctIdsInOrder) {
    FixtureStore s;
    // The repeat, the capitalised id and the number are each dropped without failing the load, and
    // the two remaining ids keep their order.
    ASSERT_TRUE(write_config_file(s.root(), json{{"inboxes", {"parish-office-ops", "parish-office-ops", "Ops", 7, "dev-2"}}}));
    auto c = load_config(s.root());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->inboxes, (std::vector<std::string>{"parish-office-ops", "dev-2"}));
    EXPECT_EQ(c->agents.size(), 2u);
    // The test sets no name for this inbox, so the folder id stands in for it.
    EXPECT_EQ(c->agents[0].name, "parish-office-ops");
    EXPECT_FALSE(c->agents[0].parked);
}

TEST(StoreConfig, ConfigFileFailures) {
    struct Case {
        const char* what;
        std::string text;
        // No value means that the load must succeed.
        std::optional<InboxError> error;
    };
    std::string big = "{\"inboxes\":[]}";
    // JSON allows white space after the value, so padding changes the size and nothing else. The
    // text has 14 bytes and gets kConfigCap - 14 spaces; one more space is over the cap and turns
    // the same valid object into bad_config.
    std::string exact = big + std::string(kConfigCap - big.size(), ' ');
    const Case cases[] = {
        {"array", "[1,2]", InboxError::bad_config},
        {"not json", "{nope", InboxError::bad_config},
        {"not utf-8", "{\"a\":\"\xff\"}", InboxError::bad_config},
        {"one byte over the cap", exact + " ", InboxError::bad_config},
        {"exactly the cap", exact, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh store for each row, so that nothing cached or written by an earlier row can
        // affect the result.
        FixtureStore s;
        write_file(s.root() / "config.json", c.text);
        auto r = load_config(s.root());
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(r.ok()) << c.what;
        }
    }
    FixtureStore missing;
    // A missing config.json is reported as no store at all, and not as a bad configuration.
    fs::remove(missing.root() / "config.json");
    auto r = load_config(missing.root());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), InboxError::no_store);

    FixtureStore open;
    ::chmod((open.root() / "config.json").c_str(), 0644);
    // The content is the valid file made by the fixture; the mode alone causes the refusal.
    auto p = load_config(open.root());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), InboxError::permissions);
}

TEST(StoreConfig, RunnerNameCleaning) {
    struct Case {
        const char* what;
        json input;
        // No value means that the input was not a list, while an empty vector means a list with no
        // usable names. The two must stay apart, because an empty configured list switches the
        // runners off, as RunnersFromConfigCacheOrDefaults shows.
        std::optional<std::vector<std::string>> expect;
    };
    // One over the limit of 32.
    const std::string ascii33(33, 'a');
    std::string accents32;
    // Each of these characters takes two bytes, so the name is 64 bytes long but 32 characters. It
    // is kept, which shows that the limit counts characters.
    for (int i = 0; i < 32; ++i) accents32 += "\xc3\xa9";  // é
    // Braces build a JSON array even around a single name, while the parentheses in the first row
    // build a plain text. The literal in the C1 row is split in two because b is a hex digit and
    // would otherwise be read as part of the escape before it.
    const Case cases[] = {
        {"not an array", json("Cursor"), std::nullopt},
        {"case and space duplicates keep the first", json{"Cursor", "cursor", "  Cursor\t"},
         std::vector<std::string>{"Cursor"}},
        {"me in any case, blanks, 33 chars, a tab", json{"me", "ME", "mE", "", "   ", ascii33, "a\tb", "Ok"},
         std::vector<std::string>{"Ok"}},
        {"32 non-ASCII characters are kept", json{accents32}, std::vector<std::string>{accents32}},
        {"unicode white space trimmed", json{"\xe3\x80\x80Zed\xc2\xa0"}, std::vector<std::string>{"Zed"}},
        {"non-texts skipped", json{1, nullptr, "A"}, std::vector<std::string>{"A"}},
        {"C1 control refused", json{"a\xc2\x85" "b"}, std::vector<std::string>{}},
        {"six at most", json{"a", "b", "c", "d", "e", "f", "g", "h"},
         std::vector<std::string>{"a", "b", "c", "d", "e", "f"}},
        {"non-ASCII lower case duplicates", json{"\xc3\x89tienne", "\xc3\xa9tienne"},
         std::vector<std::string>{"\xc3\x89tienne"}},
        {"empty array", json::array(), std::vector<std::string>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_runner_names(c.input), c.expect) << c.what;
}

TEST(StoreConfig, RunnersFromConfigCacheOrDefaults) {
    const fs::path cache_rel = "zelk/runners.json";
    // No key, no cache: the defaults, nothing written.
    {
        FixtureStore s;
        s.configure({});
        auto c = load_config(s.root());
        ASSERT_TRUE(c.ok());
        // This pair is also what a cache that may not be used falls back to, in the last block.
        EXPECT_EQ(c->runners, (std::vector<std::string>{"Claude Code", "Cursor"}));
        EXPECT_FALSE(present(s.root() / cache_rel));
    }
    // A configured list is in effect and cached; the cache then survives the key.
    {
        FixtureStore s;
        // The spaces around the first name test that the cleaned list, and not the raw one, goes
        // both into effect and into the cache.
        s.configure({}, json{{"runners", {" Aider ", "Zed"}}});
        auto c = load_config(s.root());
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c->runners, (std::vector<std::string>{"Aider", "Zed"}));
        // Compares exact bytes: two-space indentation and no line break at the end.
        EXPECT_EQ(read_file(s.root() / cache_rel),
                  "{\n  \"version\": 1,\n  \"runners\": [\n    \"Aider\",\n    \"Zed\"\n  ]\n}");
        auto before = tree_marks(s.root());
        ASSERT_TRUE(load_config(s.root()).ok());
        EXPECT_EQ(tree_marks(s.root()), before) << "an equal cache is not rewritten";
        // Rewrites config.json without the runners key, so the names found next can come from
        // nowhere but the cache.
        s.configure({});
        auto again = load_config(s.root());
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->runners, (std::vector<std::string>{"Aider", "Zed"}));
    }
    // An empty list: no runners at all, and an empty cache.
    {
        FixtureStore s;
        // The array is spelled out because empty braces would make a JSON null, which is not a
        // list.
        s.configure({}, json{{"runners", json::array()}});
        auto c = load_config(s.root());
        ASSERT_TRUE(c.ok());
        // An empty list is a choice of its own: the defaults do not step in as they do for a
        // missing key.
        EXPECT_TRUE(c->runners.empty());
        EXPECT_EQ(read_file(s.root() / cache_rel), "{\n  \"version\": 1,\n  \"runners\": []\n}");
    }
    // A cache that is not private is not used.
    {
        FixtureStore s;
        s.configure({});
        // The content is valid and names a runner, so seeing the defaults proves that the mode
        // alone ruled the cache out. The load still succeeds.
        write_file(s.root() / cache_rel, "{\"version\":1,\"runners\":[\"X\"]}", 0644);
        auto c = load_config(s.root());
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c->runners, (std::vector<std::string>{"Claude Code", "Cursor"}));
    }
}

TEST(StoreConfig, DigitsAndRailOrder) {
    FixtureStore s;
    // Just a lone last digit counts: Cmd+Opt+12 gives none and neither does a letter, while a bare
    // 1 does.
    json hot = {{"x", {{"display", "Cmd+Opt+0"}}},
                {"y", {{"display", "Cmd+Opt+12"}}},
                {"z", {{"display", "1"}}},
                {"w", {{"display", "Cmd+Opt+3"}}},
                {"v", {{"display", "Cmd+Opt+K"}}},
                {"u", {{"display", "Cmd+Opt+1"}}}};
    // The list sets the configuration order on purpose against the alphabet: JSON object keys come
    // out sorted, so an order taken from the hot keys would put u before z.
    s.configure({"x", "y", "z", "w", "v", "u"}, json{{"hotkeys", {{"inboxes", hot}}}});
    write_file(s.root() / "zelk/agents.json", R"({"agents":{"w":{"parked":true}}})");
    auto c = load_config(s.root());
    // The expected rail has digit 1 first, then x with digit 0, then y and v, which have no digit
    // and keep their configuration order, and the parked w last.
    ASSERT_TRUE(c.ok());
    // z and u share digit 1 and keep their configuration order.
    EXPECT_EQ(folders(*c), (std::vector<std::string>{"z", "u", "x", "y", "v", "w"}));
    // Looked up by folder because positions in c->agents follow the rail and not the
    // configuration.
    std::map<std::string, AgentRecord> by;
    for (const auto& a : c->agents) by[a.folder] = a;
    EXPECT_EQ(by["x"].digit, "0");
    EXPECT_EQ(by["y"].digit, std::nullopt);
    EXPECT_EQ(by["z"].digit, "1");
    EXPECT_EQ(by["v"].digit, std::nullopt);
    EXPECT_EQ(by["w"].digit, std::nullopt) << "a parked inbox has no digit";
    EXPECT_EQ(by["w"].hotkey, "Cmd+Opt+3") << "but keeps its hot key";
}

TEST(StoreConfig, PinHotkeys) {
    FixtureStore s;
    // Pin 8 has a key code but no display text, and dev holds a number where an object belongs.
    // Both are left out without failing the load or losing pin 7.
    json pins = {{"parish-office-ops", {{"7", {{"display", "Cmd+Opt+7"}}}, {"8", {{"keyCode", 1}}}}}, {"dev", 5}};
    s.configure({"parish-office-ops"}, json{{"hotkeys", {{"pins", pins}, {"inboxes", {{"parish-office-ops", "bad"}}}}}});
    auto c = load_config(s.root());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->pin_hotkeys["parish-office-ops"], (std::map<std::string, std::string>{{"7", "Cmd+Opt+7"}}));
    // Indexing a map creates a missing entry, so this holds whether the loader stored an empty
    // entry for dev or none.
    EXPECT_TRUE(c->pin_hotkeys["dev"].empty());
    EXPECT_TRUE(c->inbox_hotkeys.empty());
}

TEST(StoreConfig, AgentsFile) {
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        // Separate from error: unreadable is about content that could not be used, error about a
        // file that may not be read because of its mode. In both cases the configuration loads and
        // the inbox falls back to its id, unparked.
        bool unreadable;
        std::optional<InboxError> error;
        std::string name;
        bool parked;
    };
    // Repeats are judged by place: a known key twice within one agent makes the file unreadable,
    // an agent listed twice keeps the later record, and an unknown key may repeat. A null name
    // falls back to the id, but an empty one is taken as given.
    const Case cases[] = {
        {"null name gives the id", R"({"agents":{"parish-office-ops":{"name":null}}})", 0600, false, {}, "parish-office-ops", false},
        {"empty name is used", R"({"agents":{"parish-office-ops":{"name":""}}})", 0600, false, {}, "", false},
        {"name twice", R"({"agents":{"parish-office-ops":{"name":"A","name":"B"}}})", 0600, true, {}, "parish-office-ops", false},
        {"parked as text", R"({"agents":{"parish-office-ops":{"parked":"yes"}}})", 0600, true, {}, "parish-office-ops", false},
        {"array form", R"([1,{}])", 0600, true, {}, "parish-office-ops", false},
        {"trailing text", R"({"agents":{}} x)", 0600, true, {}, "parish-office-ops", false},
        {"agent twice keeps the later", R"({"agents":{"parish-office-ops":{"name":"A"},"parish-office-ops":{"name":"B","parked":true}}})",
         0600, false, {}, "B", true},
        {"unknown keys are fine", R"({"x":1,"agents":{"parish-office-ops":{"name":"N","y":[1],"y":2}}})", 0600, false, {}, "N",
         false},
        // A registry that cannot be read is not an empty one.
        {"open to others", R"({"agents":{"parish-office-ops":{"name":"N"}}})", 0644, false, InboxError::permissions, "parish-office-ops",
         false},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        s.configure({"parish-office-ops"});
        write_file(s.root() / "zelk/agents.json", c.text, c.mode);
        auto cfg = load_config(s.root());
        ASSERT_TRUE(cfg.ok()) << c.what;
        EXPECT_EQ(cfg->agents_file_unreadable, c.unreadable) << c.what;
        EXPECT_EQ(cfg->agents_file_error, c.error) << c.what;
        // An unreadable file may still be written; the permissions error is what blocks writing.
        EXPECT_EQ(check_agents_file_writable(*cfg).ok(), !c.error) << c.what;
        EXPECT_EQ(cfg->agents[0].name, c.name) << c.what;
        EXPECT_EQ(cfg->agents[0].parked, c.parked) << c.what;
    }
    // Too large: unreadable, not an error.
    FixtureStore s;
    s.configure({"parish-office-ops"});
    // One byte over the cap, with the private default mode, so permissions play no part.
    write_file(s.root() / "zelk/agents.json", std::string(kAgentsFileCap + 1, ' '));
    auto cfg = load_config(s.root());
    ASSERT_TRUE(cfg.ok());
    EXPECT_TRUE(cfg->agents_file_unreadable);
    EXPECT_FALSE(cfg->agents_file_error);
}

TEST(StoreConfig, AgentsFileKeepsUnknownKeysAndAvatar) {
    // Calls the parser directly, so no store is needed. Unknown keys are kept at both levels, the
    // file's and the agent's, while version and avatar have fields of their own and do not show up
    // in extra.
    auto f = parse_agents_file(R"({"version":3,"k":{"a":1},"agents":{"parish-office-ops":{"avatar":{"kind":"icon"},"z":true}}})");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->version, 3u);
    EXPECT_EQ(f->extra, (json{{"k", {{"a", 1}}}}));
    EXPECT_EQ(f->agents["parish-office-ops"].extra, (json{{"z", true}}));
    EXPECT_EQ(f->agents["parish-office-ops"].avatar, (json{{"kind", "icon"}}));
}

}  // namespace
}  // namespace zelk::inbox::testing
