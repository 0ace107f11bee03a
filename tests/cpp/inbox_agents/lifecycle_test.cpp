// The inbox lifecycle: digits and the rail order, folder names, the
// configuration rewrite, and create, park, reorder and delete with the
// files they leave.
#include "agents_fixture.hpp"

#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "platform/fake/fake_clock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace zelk::inbox::testing {
namespace {

// Builds a hot key in the shape config.json stores, so tests can compare whole JSON values.
json key(const char* display, std::uint64_t code, std::uint64_t modifiers) {
    return json{{"display", display}, {"keyCode", code}, {"modifiers", modifiers}};
}
json digit(char d) {
    // Looks the character up in the product's own table, whose positions follow the rail: '1' is
    // position 0 and '0' is position 9. A character outside the table gives null.
    for (std::size_t i = 0; i < kDigitKeys.size(); ++i)
        if (kDigitKeys[i].digit == d) return digit_hotkey(i);
    return nullptr;
}

// The agents' hot keys as folder -> display text.
std::map<std::string, std::string> displays(const json& config) {
    // Only the display text is kept, which makes the expected tables short. A hot key object
    // without one shows as "?", so it cannot pass for a missing entry.
    std::map<std::string, std::string> out;
    for (const auto& [folder, hotkey] : config["hotkeys"]["inboxes"].items()) out[folder] = hotkey.value("display", "?");
    return out;
}

TEST(DigitKeys, TableAndRecognition) {
    const std::string digits = "1234567890";
    // The codes are written out here instead of taken from the table under test. They do not rise
    // evenly: digit 5 has 23 and digit 6 has 22.
    const std::uint64_t codes[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(digit_hotkey(i), key(("Cmd+Opt+" + digits.substr(i, 1)).c_str(), codes[i], 2304));
        EXPECT_EQ(digit_key_position(digit_hotkey(i)), i);
    }
    // Only the codes count, never the display text.
    EXPECT_EQ(digit_key_position(key("Cmd+Opt+7", 18, 2304)), 0u);
    // The right key with other modifiers is no digit key, and neither is the right pair of
    // modifiers with key 40 on the next line.
    EXPECT_EQ(digit_key_position(key("Cmd+Opt+1", 18, 4608)), std::nullopt);
    EXPECT_EQ(digit_key_position(key("Cmd+Opt+1", 40, 2304)), std::nullopt);
    // The codes must be whole, non-negative JSON numbers: the text "18", the float 18.0 and -18
    // are all refused, as is a value that is not an object.
    EXPECT_EQ(digit_key_position(json{{"display", "Cmd+Opt+1"}, {"keyCode", "18"}, {"modifiers", 2304}}),
              std::nullopt);
    EXPECT_EQ(digit_key_position(json{{"keyCode", 18.0}, {"modifiers", 2304}}), std::nullopt);
    EXPECT_EQ(digit_key_position(json{{"keyCode", -18}, {"modifiers", 2304}}), std::nullopt);
    EXPECT_EQ(digit_key_position(json::array()), std::nullopt);
}

TEST(PatchedConfig, DigitsHandedOut) {
    using Displays = std::map<std::string, std::string>;
    const json panel = key("Ctrl+Shift+V", 9, 4608);
    // One call of patched_config. With keep true the agents hold on to their digits and only
    // newcomers get one; with keep false, as in a reorder, the digits are dealt again in the order
    // of active.
    struct Case {
        const char* what;
        json hotkeys;  // the stored hotkeys object
        std::vector<std::string> active, parked;
        bool keep;
        Displays want;
    };
    // Ten agents a0 to a9 hold all ten digits, a9 the last one, 0.
    json ten = json::object();
    std::vector<std::string> ten_folders;
    for (std::size_t i = 0; i < 10; ++i) {
        ten_folders.push_back("a" + std::to_string(i));
        ten[ten_folders.back()] = digit_hotkey(i);
    }
    Displays ten_shown;
    for (std::size_t i = 0; i < 10; ++i) ten_shown["a" + std::to_string(i)] = ten[ten_folders[i]]["display"];
    // Takes the list by value, so ten_folders and nine stay as they are for the other rows.
    auto with = [](std::vector<std::string> v, const std::string& f) {
        v.push_back(f);
        return v;
    };
    std::vector<std::string> nine(ten_folders.begin(), ten_folders.begin() + 9);
    Displays nine_shown = ten_shown;
    // Without a9 the highest digit held is 9, at position 8, so the newcomer gets position 9,
    // which is the 0.
    nine_shown.erase("a9");
    nine_shown["new"] = "Cmd+Opt+0";
    // Unchanged on purpose: the eleventh agent must have no entry at all, not an empty one.
    Displays ten_plus = ten_shown;

    // A newcomer gets the digit after the highest one held, not the first gap: with 1 and 3 held
    // the next is 4, and with 0 held there is none. Digits used by the panel or a saved item are
    // passed over, so with 1 held and 2 on the panel the next is 3. In a reorder c, b, a with b on
    // Ctrl+Shift+K, c gets 1, b keeps its key without using up a digit, and a gets 2.
    const Case cases[] = {
        {"first agent gets 1", {{"inboxes", json::object()}, {"panel", panel}}, {"data-lead"}, {}, true,
         {{"data-lead", "Cmd+Opt+1"}}},
        {"after 1 and 3 comes 4", {{"inboxes", {{"a", digit('1')}, {"b", digit('3')}}}}, {"a", "b", "c"}, {}, true,
         {{"a", "Cmd+Opt+1"}, {"b", "Cmd+Opt+3"}, {"c", "Cmd+Opt+4"}}},
        {"an eleventh agent gets none", {{"inboxes", ten}}, with(ten_folders, "new"), {}, true, ten_plus},
        {"the freed 0 goes to the next", {{"inboxes", ten}}, with(nine, "new"), {}, true, nine_shown},
        {"only 0 held: nothing after it", {{"inboxes", {{"a", digit('0')}}}}, {"a", "b"}, {}, true,
         {{"a", "Cmd+Opt+0"}}},
        {"the panel's Cmd+Opt+2 is skipped", {{"inboxes", {{"a", digit('1')}}}, {"panel", digit('2')}},
         {"a", "b"}, {}, true, {{"a", "Cmd+Opt+1"}, {"b", "Cmd+Opt+3"}}},
        {"a saved item's Cmd+Opt+1 is skipped",
         {{"inboxes", json::object()}, {"pins", {{"a", {{"4", digit('1')}, {"5", "not a hot key"}}}}}}, {"a", "b"},
         {}, true, {{"a", "Cmd+Opt+2"}, {"b", "Cmd+Opt+3"}}},
        {"reorder renumbers from 1", {{"inboxes", {{"a", digit('1')}, {"b", digit('2')}}}}, {"b", "a"}, {}, false,
         {{"a", "Cmd+Opt+2"}, {"b", "Cmd+Opt+1"}}},
        {"reorder keeps other hot keys and gives them no digit",
         {{"inboxes", {{"a", digit('1')}, {"b", key("Ctrl+Shift+K", 40, 4608)}, {"c", digit('3')}}}},
         {"c", "b", "a"}, {}, false, {{"a", "Cmd+Opt+2"}, {"b", "Ctrl+Shift+K"}, {"c", "Cmd+Opt+1"}}},
        {"parking drops the digit but not another hot key",
         {{"inboxes", {{"a", digit('1')}, {"b", digit('2')}, {"c", key("Alt+X", 7, 2048)}}}}, {"a"}, {"b", "c"},
         true, {{"a", "Cmd+Opt+1"}, {"c", "Alt+X"}}},
        {"back from parking: next after the highest",
         {{"inboxes", {{"a", digit('1')}, {"c", digit('3')}}}}, {"a", "c", "b"}, {}, true,
         {{"a", "Cmd+Opt+1"}, {"b", "Cmd+Opt+4"}, {"c", "Cmd+Opt+3"}}},
        {"a parked agent's digit does not count as held",
         {{"inboxes", {{"a", digit('1')}, {"p", digit('5')}}}}, {"a", "b"}, {"p"}, true,
         {{"a", "Cmd+Opt+1"}, {"b", "Cmd+Opt+2"}}},
        {"hot keys of folders no longer listed go", {{"inboxes", {{"gone", digit('1')}, {"a", digit('2')}}}},
         {"a", "b"}, {}, true, {{"a", "Cmd+Opt+2"}, {"b", "Cmd+Opt+3"}}},
        {"a repeated folder counts once", {{"inboxes", json::object()}}, {"a", "a", "b"}, {"a"}, true,
         {{"a", "Cmd+Opt+1"}, {"b", "Cmd+Opt+2"}}},
        {"inboxes not an object starts empty", {{"inboxes", json::array()}}, {"a"}, {}, true,
         {{"a", "Cmd+Opt+1"}}},
        {"all ten taken by saved items", {{"pins", {{"a", ten}}}}, {"a"}, {}, true, {}},
    };
    for (const auto& c : cases) {
        // The agent list in the file is left empty, so the result can depend only on the stored
        // hot keys and the lists passed in.
        json config = {{"hotkeys", c.hotkeys}, {"inboxes", json::array()}};
        json out = patched_config(config, c.active, c.parked, c.keep);
        EXPECT_EQ(displays(out), c.want) << c.what;
    }
}

TEST(PatchedConfig, OtherKeys) {
    // hotkeys of the wrong type: an object with the default panel.
    json out = patched_config(json{{"hotkeys", json::array()}, {"inboxes", json::array()}, {"theme", "dark"}}, {},
                              {}, true);
    // The extra round brackets keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(out, (json{{"hotkeys", {{"inboxes", json::object()}, {"panel", key("Ctrl+Shift+V", 9, 4608)}}},
                         {"inboxes", json::array()},
                         {"theme", "dark"}}));
    // inboxes: active then parked; pins pruned to listed folders, a
    // non-object pins left alone; a panel of any shape kept.
    out = patched_config(json{{"hotkeys", {{"panel", "x"}, {"pins", {{"a", {{"1", digit('9')}}}, {"gone", 1}}}}}},
                         {"b", "a"}, {"p"}, true);
    // Parked folders follow the active ones, and the active ones keep the order they were passed
    // in, not an alphabetical one.
    EXPECT_EQ(out["inboxes"], (json{"b", "a", "p"}));
    EXPECT_EQ(out["hotkeys"]["panel"], "x");
    // The pins of "gone" are dropped because the folder is in neither list; that their value is a
    // number and not an object does no harm.
    EXPECT_EQ(out["hotkeys"]["pins"], (json{{"a", {{"1", digit('9')}}}}));
    out = patched_config(json{{"hotkeys", {{"pins", 5}}}}, {"a"}, {}, true);
    EXPECT_EQ(out["hotkeys"]["pins"], 5);
}

TEST(FolderNames, FromName) {
    // ASCII letters are lowered, each run of other characters becomes one hyphen, and hyphens at
    // the ends go. Bytes outside ASCII count as other characters, so a name made only of them
    // falls back to "agent". The result is cut to 32 characters: 31 x and " yz" would leave a
    // hyphen as the 32nd, so 31 x remain.
    const std::pair<std::string, std::string> cases[] = {
        {"Data Lead", "data-lead"},
        {"data lead!", "data-lead"},
        {"  --A  b--  ", "a-b"},
        {"!!!", "agent"},
        {"\xC3\x89\xC3\xA9", "agent"},
        {"\xC3\x89t\xC3\xA9 2", "t-2"},
        {"R2-D2", "r2-d2"},
        {std::string(40, 'x'), std::string(32, 'x')},
        {std::string(31, 'x') + " yz", std::string(31, 'x')},  // the hyphen at the cut goes
    };
    for (const auto& [name, folder] : cases) EXPECT_EQ(folder_from_name(name), folder) << name;
}

TEST(FolderNames, Unique) {
    const std::string long_base(32, 'x');
    const std::string hyphen_at_cut = std::string(29, 'x') + "-yy";
    std::set<std::string> many = {"agent"};
    // Takes agent-2 to agent-10 along with agent itself, so the search has to go on to a number of
    // two digits.
    for (int n = 2; n <= 10; ++n) many.insert("agent-" + std::to_string(n));
    struct Case {
        std::string base;
        std::set<std::string> taken;
        std::string want;
    };
    // The suffix must fit into the 32 characters, so the base is shortened for it: 32 x become 30
    // x and "-2". When that cut ends on a hyphen, the hyphen goes too, which gives 29 x and "-2"
    // instead of a double hyphen.
    const Case cases[] = {
        {"data-lead", {}, "data-lead"},
        {"data-lead", {"data-lead"}, "data-lead-2"},
        {"data-lead", {"data-lead", "data-lead-2"}, "data-lead-3"},
        {"agent", many, "agent-11"},
        {long_base, {long_base}, std::string(30, 'x') + "-2"},
        {hyphen_at_cut, {hyphen_at_cut}, std::string(29, 'x') + "-2"},
    };
    for (const auto& c : cases) {
        const std::string got = unique_folder(c.base, c.taken);
        EXPECT_EQ(got, c.want) << c.base;
        // These hold for each row whatever its wanted text: a folder name has to stay within the
        // limit and be a valid agent id.
        EXPECT_LE(got.size(), kMaxFolderChars);
        EXPECT_TRUE(is_valid_agent_id(got)) << got;
    }
    std::set<std::string> long_taken = {long_base};
    // With 2 to 9 taken the suffix is "-10", three characters, so only 29 of the base are left.
    for (int n = 2; n <= 9; ++n) long_taken.insert(std::string(30, 'x') + "-" + std::to_string(n));
    EXPECT_EQ(unique_folder(long_base, long_taken), std::string(29, 'x') + "-10");
}

// A store that starts as init_store leaves it, with operations by name.
class Lifecycle : public ::testing::Test {
protected:
    // Goes through arg, so a null pointer here would be passed on as a missing argument.
    Result<json> create(const char* name) { return run_create_inbox(s.store(), arg(name)); }
    Result<json> park(const char* agent, bool parked) { return run_set_parked(s.store(), arg(agent), json(parked)); }
    Result<json> reorder(json order) { return run_reorder_inboxes(s.store(), order); }
    Result<json> remove(const char* agent) { return run_delete_inbox(s.store(), arg(agent)); }
    Result<json> rename(const char* agent, const char* name) {
        return run_update_agent(s.store(), arg(agent), arg(name));
    }
    std::string created(const char* name) {
        auto r = create(name);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that gives back a string. After a failure the empty string makes the caller's
        // comparison fail as well.
        EXPECT_TRUE(r.ok()) << name << ": " << (r ? "" : error_code_str(r.error()));
        return r ? (*r)["agent"].get<std::string>() : std::string();
    }
    // One text per agent in the order load_config gives: "a:1" for an active agent with a digit,
    // "a" without one, "b parked" for a parked one. A configuration that cannot be loaded gives an
    // empty list, just like one without agents.
    std::vector<std::string> rail() {
        auto cfg = load_config(s.root());
        std::vector<std::string> out;
        if (!cfg) return out;
        for (const auto& a : cfg->agents)
            out.push_back(a.folder + (a.digit ? ":" + *a.digit : "") + (a.parked ? " parked" : ""));
        return out;
    }
    // GoogleTest makes a new fixture object for each test, so every test starts with a store of
    // its own.
    FixtureStore s;
};

TEST_F(Lifecycle, FilesByteForByteAfterEachStep) {
    struct Step {
        const char* what;
        std::function<Result<json>()> op;
        const char* golden;  // <golden>.config.json and <golden>.agents.json
    };
    // Each golden pair holds the effect of all the steps so far, so a new step in the middle
    // changes the files after it. The digits go like this: data-lead gets 1 and ops-bot 2, parking
    // data-lead frees 1, and writer gets 3 as the next after 2. The reorder deals writer 1 and
    // ops-bot 2, and data-lead comes back with 3.
    const Step steps[] = {
        {"create Data Lead", [&] { return create("Data Lead"); }, "1-create"},
        {"create Ops Bot", [&] { return create(" Ops Bot "); }, "2-create"},
        {"rename", [&] { return rename("data-lead", "Research"); }, "3-rename"},
        {"park", [&] { return park("data-lead", true); }, "4-park"},
        {"create Writer", [&] { return create("Writer"); }, "5-create"},
        {"reorder", [&] { return reorder(json{"writer", "ops-bot"}); }, "6-reorder"},
        {"unpark", [&] { return park("data-lead", false); }, "7-unpark"},
        {"delete", [&] { return remove("ops-bot"); }, "8-delete"},
    };
    for (const auto& step : steps) {
        auto r = step.op();
        // A failed step ends the test, as the later ones build on its files.
        ASSERT_TRUE(r.ok()) << step.what << ": " << error_code_str(r.error());
        EXPECT_EQ(read_file(s.root() / "config.json"), golden(std::string(step.golden) + ".config.json"))
            << step.what;
        EXPECT_EQ(read_file(s.root() / "zelk/agents.json"), golden(std::string(step.golden) + ".agents.json"))
            << step.what;
    }
    // Deleting ops-bot leaves a gap at 2; the others are not renumbered.
    EXPECT_EQ(rail(), (std::vector<std::string>{"writer:1", "data-lead:3"}));
}

TEST_F(Lifecycle, CreateOnAnEmptyStore) {
    EXPECT_EQ(created("Data Lead"), "data-lead");
    for (const char* dir : {"inboxes", "inboxes/data-lead", "inboxes/data-lead/history"}) {
        struct stat st {};
        // lstat does not follow links, so a link to a folder would fail the directory check below.
        ASSERT_EQ(::lstat((s.root() / dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        // The inbox folders are open to their owner only, including the parent that this first
        // creation had to make.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_EQ(rail(), (std::vector<std::string>{"data-lead:1"}));
    EXPECT_NE(read_file(s.root() / "AGENTS.md").find("| 1 | Data Lead | `data-lead` | Active |"), std::string::npos);
    EXPECT_TRUE(present(s.root() / "zelk/drop/data-lead"));
}

TEST_F(Lifecycle, CreateNamesAndFolders) {
    EXPECT_EQ(created("Data Lead"), "data-lead");
    EXPECT_EQ(error_of(create("Data Lead")), InboxError::name_taken);
    // Names are compared without regard to case, and on the name as shown, not on the folder.
    EXPECT_EQ(error_of(create("DATA LEAD")), InboxError::name_taken);
    ASSERT_TRUE(rename("data-lead", "Research").ok());
    // Renaming frees the name but leaves the folder where it is, so the new agent needs a number
    // after its folder.
    EXPECT_EQ(created("data lead!"), "data-lead-2") << "the folder data-lead is still taken";
    EXPECT_EQ(created("!!!"), "agent");
    EXPECT_EQ(created("\xC3\xA9\xC3\xA9"), "agent-2");
    EXPECT_EQ(created("???"), "agent-3");
    EXPECT_EQ(error_of(create("")), InboxError::bad_name);
    EXPECT_EQ(error_of(create("a\nb")), InboxError::bad_name);
    // Called directly, because the create helper can pass only text.
    EXPECT_EQ(error_of(run_create_inbox(s.store(), json(5))), InboxError::bad_args);
    EXPECT_EQ(error_of(run_create_inbox(s.store(), std::nullopt)), InboxError::bad_args);
    const std::string forty(40, 'q');
    EXPECT_EQ(created(forty.c_str()), std::string(32, 'q'));
    // The rename lets the same long name be used again, so that the second creation meets a taken
    // folder and not a taken name.
    ASSERT_TRUE(rename(std::string(32, 'q').c_str(), "Q").ok());
    EXPECT_EQ(created(forty.c_str()), std::string(30, 'q') + "-2");
}

TEST_F(Lifecycle, FolderLeftBehindCountsAsTaken) {
    struct Case {
        const char* what;
        const char* path;  // below the root; a folder unless it has an extension
    };
    const Case cases[] = {
        {"inbox folder", "inboxes/ops"},        {"drop folder", "zelk/drop/ops"},
        {"sidecar", "zelk/sidecar/ops.json"},   {"set-aside sidecar", "zelk/sidecar/ops.json.unreadable"},
        {"results", "results/ops"},             {"runner folder", "zelk/runner/ops"},
        {"avatar", "zelk/avatars/ops.png"},
    };
    for (const auto& c : cases) {
        // A new store for each row, so the one leftover is the only thing that can push the folder
        // to ops-2.
        FixtureStore fresh;
        const fs::path p = fresh.root() / c.path;
        // The extension decides between a file and a folder, so a row for a folder must not have a
        // dot in its last part.
        if (p.has_extension()) write_file(p, "{}");
        else make_dirs(p);
        auto r = run_create_inbox(fresh.store(), json("Ops"));
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ((*r)["agent"], "ops-2") << c.what;
    }
    // A registry entry of an unconfigured folder too; a trashed inbox not.
    write_file(s.root() / "zelk/agents.json", R"({"agents":{"ops":{"color":"red"}}})");
    // A deleted inbox in the trash must not hold on to its name, hence plain "writer" below.
    make_dirs(s.root() / "zelk/trash/writer.1700000000000/inbox");
    EXPECT_EQ(created("Ops"), "ops-2");
    EXPECT_EQ(created("Writer"), "writer");
}

TEST_F(Lifecycle, InboxCapCountsParkedAgents) {
    std::vector<std::string> folders;
    for (int i = 0; i < 24; ++i) folders.push_back("a" + std::to_string(i));
    // Fills the store up to the cap of 24 inboxes without going through 24 creations.
    s.configure(folders);
    ASSERT_TRUE(park("a3", true).ok());
    // With a3 parked only 23 agents are active, and creation is still refused; only the deletion
    // below makes room. The refusal comes before any folder is made.
    EXPECT_EQ(error_of(create("One more")), InboxError::inbox_cap);
    EXPECT_FALSE(present(s.root() / "inboxes/one-more"));
    ASSERT_TRUE(remove("a3").ok());
    EXPECT_EQ(created("One more"), "one-more");
}

TEST_F(Lifecycle, ParkAndActivate) {
    for (const char* n : {"A", "B", "C"}) created(n);
    EXPECT_EQ(rail(), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
    ASSERT_TRUE(park("b", true).ok());
    // b gives up its digit and moves behind the active agents, while a and c keep theirs.
    EXPECT_EQ(rail(), (std::vector<std::string>{"a:1", "c:3", "b parked"}));
    ASSERT_TRUE(park("b", true).ok()) << "repeating is allowed";
    ASSERT_TRUE(park("b", false).ok());
    // b does not get its old 2 back: the next digit after the highest held, 3, is 4.
    EXPECT_EQ(rail(), (std::vector<std::string>{"a:1", "c:3", "b:4"}));
    ASSERT_TRUE(park("a", false).ok()) << "an active agent moves to the end of its group";
    // The file and the rail differ here. In config.json the agent moves to the end of its group,
    // but it keeps digit 1 and the rail still shows it first.
    EXPECT_EQ(json::parse(read_file(s.root() / "config.json"))["inboxes"], (json{"c", "b", "a"}));
    EXPECT_EQ(rail(), (std::vector<std::string>{"a:1", "c:3", "b:4"}));

    // The parked argument must be a real boolean; text is not converted.
    EXPECT_EQ(error_of(run_set_parked(s.store(), json("a"), json("yes"))), InboxError::bad_args);
    EXPECT_EQ(error_of(run_set_parked(s.store(), json("a"), std::nullopt)), InboxError::bad_args);
    EXPECT_EQ(error_of(run_set_parked(s.store(), std::nullopt, json(true))), InboxError::bad_args);
    EXPECT_EQ(error_of(park("zz", true)), InboxError::unknown_id);
}

TEST_F(Lifecycle, ReorderRefusals) {
    for (const char* n : {"A", "B", "C"}) created(n);
    ASSERT_TRUE(park("c", true).ok());
    // An order has to name every active agent exactly once, here a and b. The rows name the parked
    // c, leave b out, repeat an agent, name an unknown one, hold a number, or are no list at all.
    // An empty list fails too, because there are active agents.
    const json refused[] = {
        json{"a", "c"},      json{"a", "b", "c"}, json{"a", "a"}, json{"a"},     json{"a", "zz"},
        json{"a", "b", "b"}, json{"a", 1},        json("a"),      json::object(), json::array(),
    };
    const auto before = tree_marks(s.root());
    for (const auto& order : refused) {
        EXPECT_EQ(error_of(reorder(order)), InboxError::bad_args) << order.dump();
        // Compared after each row, so a refused order that still touched a file is caught at the
        // row that did it.
        EXPECT_EQ(tree_marks(s.root()), before) << order.dump();
    }
    EXPECT_EQ(error_of(run_reorder_inboxes(s.store(), std::nullopt)), InboxError::bad_args);
    ASSERT_TRUE(reorder(json{"b", "a"}).ok());
    EXPECT_EQ(rail(), (std::vector<std::string>{"b:1", "a:2", "c parked"}));
    // Nothing changed: config.json is not rewritten.
    const auto settled = tree_marks(s.root());
    ASSERT_TRUE(reorder(json{"b", "a"}).ok());
    // Only the mark of config.json is compared; the test says nothing of the other files.
    EXPECT_EQ(tree_marks(s.root()).at("config.json"), settled.at("config.json"));
}

TEST_F(Lifecycle, EmptyReorderOnAStoreWithoutActiveAgents) {
    // No agent is active, so the empty list names all of them and is a complete order.
    EXPECT_TRUE(reorder(json::array()).ok());
}

TEST_F(Lifecycle, BadConfigForEveryOperation) {
    created("Ops");
    // The padding alone is as long as kConfigCap, so the whole text is over the cap.
    const std::string too_large = "{\"inboxes\":[\"ops\"]," + std::string(kConfigCap, ' ') + "}";
    for (const std::string& text : {std::string(R"(["ops"])"), too_large, std::string("{")}) {
        write_file(s.root() / "config.json", text);
        const std::pair<const char*, std::function<Result<json>()>> ops[] = {
            {"create", [&] { return create("New"); }},
            {"rename", [&] { return rename("ops", "Other"); }},
            {"park", [&] { return park("ops", true); }},
            {"reorder", [&] { return reorder(json{"ops"}); }},
            {"delete", [&] { return remove("ops"); }},
            {"avatar", [&] { return run_set_avatar(s.store(), json("ops"), std::nullopt, std::nullopt); }},
        };
        for (const auto& [what, op] : ops) {
            EXPECT_EQ(error_of(op()), InboxError::bad_config) << what << " " << text.substr(0, 20);
            // The operation must leave a file it cannot use byte for byte, so that nothing the
            // user had in it is overwritten.
            EXPECT_EQ(read_file(s.root() / "config.json"), text) << what;
        }
    }
}

TEST_F(Lifecycle, UnreadableRegistryFailsEverySave) {
    // An agents.json that exists but cannot be read is not an empty
    // registry: the operations that save it fail and write nothing;
    // reordering, which does not save it, still works.
    struct Fault {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Each fault leaves the registry's content whole and changes only how it can be reached: by
    // wider permissions on the file or its folder, or by a link in its place.
    const Fault faults[] = {
        {"open to others", [](const fs::path& r) { ::chmod((r / "zelk/agents.json").c_str(), 0644); }},
        {"a link", [](const fs::path& r) {
             fs::rename(r / "zelk/agents.json", r / "zelk/real.json");
             // The link's target is relative, so it is looked up in the zelk folder, where the
             // real file was just moved.
             fs::create_symlink("real.json", r / "zelk/agents.json");
         }},
        {"zelk open to others", [](const fs::path& r) { ::chmod((r / "zelk").c_str(), 0755); }},
    };
    for (const auto& fault : faults) {
        // A new store for each fault, since the damage is not undone.
        FixtureStore fs_;
        auto op_create = [&](const char* n) { return run_create_inbox(fs_.store(), json(n)); };
        ASSERT_TRUE(op_create("Ops").ok());
        ASSERT_TRUE(op_create("Data").ok());
        // Gives the registry an avatar that would be lost if a later save took the unreadable file
        // for an empty one.
        ASSERT_TRUE(run_set_avatar(fs_.store(), json("ops"), json{{"kind", "icon"}, {"icon", "leaf"}}, std::nullopt)
                        .ok());
        fault.make(fs_.root());
        const std::pair<const char*, std::function<Result<json>()>> ops[] = {
            {"create", [&] { return op_create("New"); }},
            {"rename", [&] { return run_update_agent(fs_.store(), json("ops"), json("Other")); }},
            {"park", [&] { return run_set_parked(fs_.store(), json("ops"), json(true)); }},
            {"delete", [&] { return run_delete_inbox(fs_.store(), json("ops")); }},
            {"avatar", [&] { return run_set_avatar(fs_.store(), json("ops"), std::nullopt, std::nullopt); }},
            {"image avatar",
             [&] {
                 return run_set_avatar(fs_.store(), json("ops"), json{{"kind", "image"}},
                                       json(zelk::testing::to_base64(zelk::testing::png_with_header(2, 2))));
             }},
        };
        for (const auto& [what, op] : ops) {
            // Taken anew before each operation. They all run on one store, which works because
            // none of them may change anything; ops therefore still exists when its turn to be
            // deleted has passed.
            const auto before = tree_marks(fs_.root());
            EXPECT_EQ(error_of(op()), InboxError::permissions) << fault.what << ": " << what;
            EXPECT_EQ(tree_marks(fs_.root()), before) << fault.what << ": " << what;
        }
        EXPECT_TRUE(run_reorder_inboxes(fs_.store(), json{"data", "ops"}).ok()) << fault.what;
        // The faulty registry does not hide the inboxes: reading still gives both.
        auto snap = load_snapshot(fs_.store());
        EXPECT_TRUE(snap.available) << fault.what;
        EXPECT_EQ(snap.inboxes.size(), 2u) << fault.what;
    }
}

// An inbox with something in every place an inbox owns.
void fill_inbox(FixtureStore& s, const std::string& agent) {
    // Writes to every path the delete test looks for, so a new place that belongs to an inbox
    // needs a line here and a row in that test's table.
    s.add_item(agent, 1, "One", "body one", system_now_ns());
    s.set_state(agent, {1}, 2, {1});
    write_file(s.root() / "zelk/sidecar" / (agent + ".json"), "{\"sidecar\": 1}\n");
    write_file(s.root() / "results" / agent / "1.tsv", "a\tb\n");
    write_file(s.root() / "zelk/runner" / agent / "1.running", "");
    write_file(s.root() / "zelk/drop" / agent / "x.json.error.json", "{}");
    write_file(s.root() / "zelk/avatars" / (agent + ".png"), "png");
}

fs::path only_trash_folder(const fs::path& root, const std::string& agent) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root / "zelk/trash")) found.push_back(e.path());
    // Any doubt gives an empty path: no folder, more than one, or a name of the wrong form. The
    // name must be the agent, a dot and at least one digit, so "ops.1700000000000" passes, while
    // "ops." and "ops.12x" do not.
    if (found.size() != 1) return {};
    const std::string name = found[0].filename().string();
    if (!name.starts_with(agent + ".") || name.size() == agent.size() + 1 ||
        name.find_first_not_of("0123456789", agent.size() + 1) != std::string::npos)
        return {};
    return found[0];
}

TEST_F(Lifecycle, DeleteMovesEverythingIntoTheTrash) {
    created("Ops");
    created("Data");
    fill_inbox(s, "ops");
    fill_inbox(s, "data");
    ASSERT_TRUE(remove("ops").ok());
    const fs::path trash = only_trash_folder(s.root(), "ops");
    // Has to stop the test here, because an empty path would turn the checks below into paths
    // relative to the working directory.
    ASSERT_FALSE(trash.empty());
    // Inside the trash the parts have fixed names without the agent's, such as inbox.json and
    // avatar.png; only the folder around them tells whose they were.
    const std::pair<const char*, const char*> moved[] = {
        {"inboxes/ops/history/1.body", "inbox/history/1.body"},
        {"inboxes/ops/state.json", "inbox/state.json"},
        {"zelk/sidecar/ops.json", "inbox.json"},
        {"results/ops/1.tsv", "results/1.tsv"},
        {"zelk/runner/ops/1.running", "runner/1.running"},
        {"zelk/drop/ops/x.json.error.json", "drop/x.json.error.json"},
        {"zelk/avatars/ops.png", "avatar.png"},
    };
    for (const auto& [from, to] : moved) {
        EXPECT_FALSE(present(s.root() / from)) << from;
        EXPECT_TRUE(present(trash / to)) << to;
    }
    EXPECT_EQ(read_file(trash / "avatar.png"), "png");
    for (const fs::path& dir : {s.root() / "zelk/trash", trash}) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    // The other inbox is untouched; the deleted one is no longer configured.
    EXPECT_TRUE(present(s.root() / "inboxes/data/state.json"));
    EXPECT_TRUE(present(s.root() / "zelk/avatars/data.png"));
    // data keeps its 2: a deletion does not renumber the agents that stay.
    EXPECT_EQ(rail(), (std::vector<std::string>{"data:2"}));
    EXPECT_EQ(read_file(s.root() / "AGENTS.md").find("`ops`"), std::string::npos);
    EXPECT_EQ(error_of(remove("ops")), InboxError::unknown_id);
    // The name is free again.
    EXPECT_EQ(created("Ops"), "ops");
}

TEST_F(Lifecycle, DeleteWithoutAnInboxFolderStillMovesTheRest) {
    created("Ops");
    fill_inbox(s, "ops");
    // The agent is still configured, only its folder is gone. The delete has to succeed all the
    // same and carry the other parts over.
    fs::remove_all(s.root() / "inboxes/ops");
    ASSERT_TRUE(remove("ops").ok());
    const fs::path trash = only_trash_folder(s.root(), "ops");
    ASSERT_FALSE(trash.empty());
    // No empty folder is made in place of the missing one.
    EXPECT_FALSE(present(trash / "inbox"));
    for (const char* name : {"inbox.json", "results", "runner", "drop", "avatar.png"})
        EXPECT_TRUE(present(trash / name)) << name;
}

TEST_F(Lifecycle, DeleteThatCannotMoveTheInboxLeavesItUnconfigured) {
    created("Ops");
    fill_inbox(s, "ops");
    // Holds the inbox's own lock until the test ends, so the delete can change the configuration
    // but cannot move the inbox.
    auto held = acquire_lock(s.root() / "inboxes/ops/.lock");
    ASSERT_TRUE(held.ok());
    platform::fake::FakeClock clock;
    s.store().clock = &clock;
    EXPECT_EQ(error_of(remove("ops")), InboxError::busy);
    // The configuration is written before the move, so the failed delete has already taken the
    // agent off the rail. Its files stay in their places, and the sidecar and the avatar are not
    // moved ahead of the inbox.
    EXPECT_EQ(rail(), std::vector<std::string>{});
    EXPECT_TRUE(present(s.root() / "inboxes/ops/state.json"));
    EXPECT_TRUE(present(s.root() / "zelk/sidecar/ops.json"));
    EXPECT_TRUE(present(s.root() / "zelk/avatars/ops.png"));
}

TEST_F(Lifecycle, DeleteArguments) {
    EXPECT_EQ(error_of(run_delete_inbox(s.store(), std::nullopt)), InboxError::bad_args);
    EXPECT_EQ(error_of(run_delete_inbox(s.store(), json(1))), InboxError::bad_args);
    // A well-formed id that no agent has is told apart from a missing or wrongly typed argument.
    EXPECT_EQ(error_of(remove("zz")), InboxError::unknown_id);
}

TEST_F(Lifecycle, ConcurrentCallsAreSerialised) {
    // The root lock orders them: every creation sees the ones before it.
    std::vector<Result<json>> results(6, Result<json>(InboxError::io));
    std::vector<std::thread> threads;
    const char* names[] = {"A", "B", "C", "D", "Same", "Same"};
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = create(names[i]); });
    // The results may be read only after every thread has ended.
    for (auto& t : threads) t.join();
    std::set<std::string> folders;
    int taken = 0;
    for (const auto& r : results) {
        if (r) folders.insert((*r)["agent"].get<std::string>());
        else if (r.error() == InboxError::name_taken) ++taken;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"a", "b", "c", "d", "same"}));
    // One of the two calls for "Same" wins and the other is refused; which one is left open.
    EXPECT_EQ(taken, 1);
    std::set<std::string> digits;
    // Cuts off the folder and keeps ":1" and the like, as the order in which the threads got their
    // turn decides who has which digit. Every agent here is active and has a digit, so the colon
    // is there to find.
    for (const auto& entry : rail()) digits.insert(entry.substr(entry.find(':')));
    EXPECT_EQ(digits, (std::set<std::string>{":1", ":2", ":3", ":4", ":5"}));
}

TEST_F(Lifecycle, AgentsMdFollowsTheConfiguration) {
    created("Data Lead");
    created("Ops");
    ASSERT_TRUE(park("ops", true).ok());
    const std::string md = read_file(s.root() / "AGENTS.md");
    EXPECT_NE(md.find("| 1 | Data Lead | `data-lead` | Active |"), std::string::npos) << md;
    // A parked agent has no digit, so the search starts at the folder column and leaves out what
    // stands before it.
    EXPECT_NE(md.find("| `ops` | Inactive |"), std::string::npos) << md;
}

TEST_F(Lifecycle, NoStore) {
    // A folder without config.json counts as no store, not as one with a bad configuration.
    fs::remove(s.root() / "config.json");
    EXPECT_EQ(error_of(create("A")), InboxError::no_store);
    // A store object whose root was not set must give the same answer.
    InboxStore none;
    EXPECT_EQ(error_of(run_create_inbox(none, json("A"))), InboxError::no_store);
}

TEST_F(Lifecycle, OperationsNeverBumpTheGeneration) {
    // The generation file may not exist yet. Reading that as an empty text means that an operation
    // which creates the file is caught as well as one that raises the number.
    const std::string before = present(s.root() / "generation") ? s.generation() : "";
    created("A");
    created("B");
    ASSERT_TRUE(rename("a", "Alpha").ok());
    ASSERT_TRUE(park("a", true).ok());
    ASSERT_TRUE(reorder(json{"b"}).ok());
    ASSERT_TRUE(remove("a").ok());
    EXPECT_EQ(present(s.root() / "generation") ? s.generation() : "", before);
}

}  // namespace
}  // namespace zelk::inbox::testing
