// Pins and saved commands: what each operation answers and which files it
// leaves, the ids of new commands, and the order of record and file writes.
#include "../common/child_process.hpp"
#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zelk::inbox::testing {
namespace {

// References are compared as whole JSON objects, where key order does not count but an extra or
// missing key does. The agent is fixed to "ops", so cases about another agent spell out their own
// object.
json pin_ref(std::uint64_t id) { return json{{"agent", "ops"}, {"id", id}, {"kind", "pin"}}; }
json command_ref(std::uint64_t id) { return json{{"id", id}, {"kind", "command"}}; }

json stored_meta(const LibraryStore& l, const std::string& rel) { return json::parse(l.file(rel)); }

// Lock files are dropped from the marks, so comparing two results speaks only of the other files
// in the tree. Calls to compare must use the same root, as the map is keyed by path.
std::map<std::string, FileMark> marks_without_locks(const fs::path& root) {
    auto marks = tree_marks(root);
    std::erase_if(marks, [](const auto& kv) { return kv.first.ends_with(".lock"); });
    return marks;
}

// ------------------------------------------------------------ save item

TEST(SaveItem, PinsACopyOfTheItem) {
    LibraryStore l;
    // Read before the operation, so that the check on the answer's snapshot can demand exactly one
    // raise of the counter.
    const auto gen = l.generation();
    json answer = run_save_item(l.store(), "ops", 1);
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "ref", "snapshot"}));
    EXPECT_EQ(answer["ref"], pin_ref(1));
    EXPECT_EQ(l.file("inboxes/ops/pins/1.body"), "select 1");
    json meta = stored_meta(l, "inboxes/ops/pins/1.json");
    EXPECT_EQ(meta["pinned"], true);
    EXPECT_EQ(meta["title"], "First");
    EXPECT_EQ(meta["id"], 1);
    EXPECT_EQ(meta["agent"], "ops");
    EXPECT_EQ(meta["sha256"], sha256_hex("select 1"));
    // The key must be absent altogether; a hotkey stored as null would still fail here.
    EXPECT_FALSE(meta.contains("hotkey"));
    EXPECT_EQ(answer["snapshot"]["generation"], gen + 1);
    // Only the copy under pins is marked as pinned. The record in the history keeps false, so the
    // two files for id 1 differ in this field on purpose.
    EXPECT_EQ(json::parse(l.file("inboxes/ops/history/1.json"))["pinned"], false) << "the history item stays";
}

TEST(SaveItem, PinningTwiceChangesNothing) {
    LibraryStore l;
    ASSERT_EQ(run_save_item(l.store(), "ops", 1)["ok"], true);
    const auto gen = l.generation();
    // The baseline is taken after the first pin, so it already holds the pin's files. The second
    // call must give the same reference while neither the counter nor any marked file moves.
    const auto marks = marks_without_locks(l.root());
    json again = run_save_item(l.store(), "ops", 1);
    EXPECT_EQ(again["ref"], pin_ref(1));
    EXPECT_EQ(l.generation(), gen);
    auto after = marks_without_locks(l.root());
    EXPECT_EQ(after, marks);
}

TEST(SaveItem, Failures) {
    // A null agent or id stands for an argument that was not given. The json type lets the table
    // pass values of the wrong type through the same call.
    struct Case {
        const char* what;
        json agent, id;
        std::function<void(LibraryStore&)> setup;
        const char* error;
    };
    auto none = [](LibraryStore&) {};
    // Wrong types and negative numbers are bad_args, while a well-formed number that names no item
    // is unknown_id: "1" and -1 fall in the first group, 0 and 10'000'000'000 in the second. The
    // body cases also differ: a changed or overlong body is hash_mismatch, a missing one is io.
    const Case cases[] = {
        {"agent not a string", 5, 1, none, "bad_args"},
        {"id as text", "ops", "1", none, "bad_args"},
        {"id absent", "ops", nullptr, none, "bad_args"},
        {"negative id", "ops", -1, none, "bad_args"},
        {"id 0", "ops", 0, none, "unknown_id"},
        {"id above the range", "ops", 10'000'000'000ULL, none, "unknown_id"},
        {"not in the history", "ops", 9, none, "unknown_id"},
        {"agent not configured", "dev", 1, [](LibraryStore& l) { l.s.make_inbox("dev"); }, "unknown_id"},
        {"body changed", "ops", 1,
         [](LibraryStore& l) { write_file(l.root() / "inboxes/ops/history/1.body", "select 9"); }, "hash_mismatch"},
        {"body missing", "ops", 1, [](LibraryStore& l) { fs::remove(l.root() / "inboxes/ops/history/1.body"); },
         "io"},
        {"body over 1 MiB", "ops", 1,
         [](LibraryStore& l) { write_file(l.root() / "inboxes/ops/history/1.body", std::string(1'048'577, 'x')); },
         "hash_mismatch"},
        {"fifty pins", "ops", 1,
         [](LibraryStore& l) {
             // Ids 100 to 149 make exactly fifty pins. None of them is 1, so pinning item 1 would
             // add a fifty-first and cannot pass as an item that is pinned already.
             for (std::uint64_t id = 100; id < 150; ++id) l.s.add_item("ops", id, "p", "b", kSec, "2025-01-31T09:05:07Z", "pins");
         },
         "pin_cap"},
        {"newer sidecar", "ops", 1,
         [](LibraryStore& l) { write_file(sidecar_path(l.root(), "ops"), R"({"version":2})"); }, "sidecar_version"},
        {"pins folder not private", "ops", 1,
         [](LibraryStore& l) {
             // The folder has to exist before its mode can be changed. An explicit chmod gives
             // 0755 whatever the umask is, which opens the folder to group and others.
             make_dirs(l.root() / "inboxes/ops/pins");
             ::chmod((l.root() / "inboxes/ops/pins").c_str(), 0755);
         },
         "permissions"},
        {"no store", "ops", 1, [](LibraryStore& l) { fs::remove(l.root() / "config.json"); }, "no_store"},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps the damage done by one setup out of the next.
        LibraryStore l;
        c.setup(l);
        // The whole answer is compared, so an error that also carried a snapshot or another member
        // would fail.
        EXPECT_EQ(run_save_item(l.store(), c.agent, c.id), error_answer(c.error)) << c.what;
        EXPECT_FALSE(l.has("inboxes/ops/pins/1.json")) << c.what;
    }
}

// ------------------------------------------------------------ saved write

TEST(SavedWrite, NewCommand) {
    LibraryStore l;
    const auto gen = l.generation();
    // The null reference asks for a new command. The title has spaces on both sides and a no-break
    // space at the end, all of which must be trimmed, while the body keeps its final line break:
    // "ls -la" plus that break gives the 7 bytes checked below.
    json answer = run_saved_write(l.store(), nullptr, "  List files \u00a0", "ls -la\n");
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "ref", "snapshot"}));
    EXPECT_EQ(answer["ref"], command_ref(1));
    EXPECT_EQ(l.file("commands/1.body"), "ls -la\n");
    json meta = stored_meta(l, "commands/1.json");
    // A command belongs to no inbox, so its agent field holds this fixed word instead of an
    // agent's name.
    EXPECT_EQ(meta["agent"], "command");
    EXPECT_EQ(meta["title"], "List files");
    EXPECT_EQ(meta["pinned"], false);
    EXPECT_EQ(meta["byteLength"], 7);
    EXPECT_TRUE(parse_rfc3339_ms(meta["timestamp"].get<std::string>()).has_value());
    EXPECT_EQ(meta["timestamp"].get<std::string>().size(), 20u) << "the seconds form";
    // The first command leaves id 1 in the list and 2 as the next id to give.
    EXPECT_EQ(read_commands_state_text(l.file("commands/state.json")).value(), (CommandsState{{1}, 2}));
    EXPECT_EQ(answer["snapshot"]["generation"], gen + 1);
    EXPECT_EQ(answer["snapshot"]["saved"][0]["ref"], command_ref(1));
}

// The new id is the largest of 1, the stored counter and the highest listed id plus one. With ids
// {2, 9} and counter 4 that is 10; with {9, 2} and counter 12 it is 12; with no ids and counter -4
// it is 1.
TEST(SavedWrite, NewIdsNeverFallBelowTheLargestPlusOne) {
    struct Case {
        std::vector<std::uint64_t> ids;
        // Signed, because a stored counter can be zero or negative and must still lead to a valid
        // id.
        std::int64_t next;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {{}, 0, 1},     {{}, 1, 1},     {{}, -4, 1},     {{}, 7, 7},
        {{5}, 3, 6},    {{2, 9}, 4, 10}, {{9, 2}, 12, 12}, {{3}, 4, 4},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        for (auto id : c.ids) l.s.add_command(id, "c" + std::to_string(id), "echo");
        // Written after the records, this sets the exact list and counter of the case, including
        // counters that lag behind the listed ids.
        l.s.set_commands(c.ids, c.next);
        json answer = run_saved_write(l.store(), nullptr, "New", "echo new");
        EXPECT_EQ(answer["ref"], command_ref(c.expected)) << "next " << c.next;
        auto state = read_commands_state_text(l.file("commands/state.json")).value();
        // A new id goes to the end of the list, even when the list is not sorted.
        EXPECT_EQ(state.ids.back(), c.expected);
        EXPECT_EQ(state.next_id, static_cast<std::int64_t>(c.expected + 1));
    }
    // At the upper edge, a listed kMaxItemId leaves no id above it, so there is no answer. A
    // counter that merely stands at kMaxItemId can still give that last id.
    EXPECT_EQ(next_command_id(CommandsState{{kMaxItemId}, 1}), std::nullopt);
    EXPECT_EQ(next_command_id(CommandsState{{}, static_cast<std::int64_t>(kMaxItemId)}), kMaxItemId);
}

TEST(SavedWrite, TitleAndBodyRules) {
    struct Case {
        const char* what;
        json title, body;
        const char* error;  // null: stored
    };
    // Each emoji is one character but four bytes in UTF-8, so this title has 320 bytes. Its
    // acceptance shows that the limit of 80 counts characters, not bytes.
    const std::string emoji80 = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "\U0001F600";
        return s;
    }();
    // Null is a missing argument and gives bad_args, while an empty string is a value that breaks
    // a rule. Blank text is refused as a title but stored as a body. The delete-character literal
    // is split in two because a hex escape would otherwise take the following b as another digit.
    const Case cases[] = {
        {"title not a string", 3, "x", "bad_args"},
        {"title absent", nullptr, "x", "bad_args"},
        {"empty title", "", "x", "bad_title"},
        {"blank title", " \t ", "x", "bad_title"},
        {"tab inside", "a\tb", "x", "bad_title"},
        {"line break inside", "a\nb", "x", "bad_title"},
        {"delete character", "a\x7f" "b", "x", "bad_title"},
        {"81 characters", std::string(81, 'a'), "x", "bad_title"},
        {"80 characters", std::string(80, 'a'), "x", nullptr},
        {"80 emoji", emoji80, "x", nullptr},
        {"body not a string", "t", 5, "bad_args"},
        {"body absent", "t", nullptr, "bad_args"},
        {"empty body", "t", "", "empty_body"},
        {"body of 1 MiB", "t", std::string(1'048'576, 'b'), nullptr},
        {"body one byte over", "t", std::string(1'048'577, 'b'), "oversize"},
        {"blank body", "t", "  \n ", nullptr},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        json answer = run_saved_write(l.store(), nullptr, c.title, c.body);
        if (c.error) {
            EXPECT_EQ(answer, error_answer(c.error)) << c.what;
            EXPECT_FALSE(l.has("commands/1.json")) << c.what;
        } else {
            EXPECT_EQ(answer["ok"], true) << c.what;
            // The stored body must equal the input byte for byte, with no trimming, also when it
            // is only white space.
            EXPECT_EQ(l.file("commands/1.body"), c.body.get<std::string>()) << c.what;
        }
    }
}

TEST(SavedWrite, EditsACommand) {
    LibraryStore l;
    // At 90 characters this is over the limit for new titles, so it is put in through the fixture
    // rather than by a saved write.
    const std::string long_title(90, 't');
    l.s.add_command(4, long_title, "old body", "2024-05-06T07:08:09Z");
    l.s.set_commands({4}, 5);
    const auto gen = l.generation();
    // The stored long title, unchanged, passes; a new body is stored.
    json same = run_saved_write(l.store(), command_ref(4), long_title, "new body");
    EXPECT_EQ(same["ref"], command_ref(4));
    EXPECT_EQ(l.file("commands/4.body"), "new body");
    json meta = stored_meta(l, "commands/4.json");
    EXPECT_EQ(meta["sha256"], sha256_hex("new body"));
    EXPECT_EQ(meta["byteLength"], 8);
    // An edit renews the hash and length but keeps the time the command was stored with.
    EXPECT_EQ(meta["timestamp"], "2024-05-06T07:08:09Z");
    EXPECT_EQ(l.generation(), gen + 1);
    // A changed title over 80 characters is refused.
    EXPECT_EQ(run_saved_write(l.store(), command_ref(4), long_title + "x", "b"), error_answer("bad_title"));
    EXPECT_EQ(run_saved_write(l.store(), command_ref(4), "Short", "b")["ok"], true);
    EXPECT_EQ(stored_meta(l, "commands/4.json")["title"], "Short");
    // Edits touch neither the list nor the counter: after one refused and two accepted edits, the
    // state is as it was set up.
    EXPECT_EQ(read_commands_state_text(l.file("commands/state.json")).value(), (CommandsState{{4}, 5}));
}

TEST(SavedWrite, EditsAPinOutOfTheHistory) {
    LibraryStore l;
    // The item is added under pins only. With no item 40 in the history, this pin may be edited.
    l.s.add_item("ops", 40, "Old pin", "old", kSec, "2025-01-31T09:05:07Z", "pins");
    json answer = run_saved_write(l.store(), pin_ref(40), "New pin", "new");
    EXPECT_EQ(answer["ref"], pin_ref(40));
    EXPECT_EQ(l.file("inboxes/ops/pins/40.body"), "new");
    json meta = stored_meta(l, "inboxes/ops/pins/40.json");
    EXPECT_EQ(meta["title"], "New pin");
    EXPECT_EQ(meta["pinned"], true);
    EXPECT_EQ(meta["id"], 40);
    // A pin whose item is still in the history is not edited.
    ASSERT_EQ(run_save_item(l.store(), "ops", 1)["ok"], true);
    EXPECT_EQ(run_saved_write(l.store(), pin_ref(1), "Other", "x"), error_answer("pin_in_history"));
    // The refused edit must leave the pinned copy as it was.
    EXPECT_EQ(l.file("inboxes/ops/pins/1.body"), "select 1");
}

TEST(SavedWrite, ReferenceAndLibraryFailures) {
    using Case = RefCase;
    auto none = no_setup;
    // One listed command with its record, which the later setups then damage. It captures nothing,
    // while the setups that call it capture by reference and so must not outlive this test body.
    auto library = [](LibraryStore& l) {
        l.s.add_command(4, "c", "b");
        l.s.set_commands({4}, 5);
    };
    const Case cases[] = {
        {"item reference", json{{"kind", "item"}, {"agent", "ops"}, {"id", 1}}, none, "bad_args"},
        {"malformed reference", json{{"kind", "pin"}, {"id", 1}}, none, "bad_args"},
        {"reference not an object", "command", none, "bad_args"},
        {"no library folder", command_ref(4), none, "unknown_id"},
        {"command not listed", command_ref(5), library, "unknown_id"},
        {"command id 0", command_ref(0), library, "unknown_id"},
        {"listed without a record", command_ref(4),
         [&](LibraryStore& l) {
             // The list still names 4 but its record is gone. That counts as an unknown command,
             // unlike an unreadable state file, which is an io error.
             library(l);
             fs::remove(l.root() / "commands/4.json");
         },
         "unknown_id"},
        {"state not JSON", command_ref(4),
         [&](LibraryStore& l) {
             library(l);
             write_file(l.root() / "commands/state.json", "{nope");
         },
         "io"},
        {"state not JSON, new command", nullptr,
         [&](LibraryStore& l) {
             // Even a new command needs a readable state. Taking a broken file for an empty list
             // would start again at id 1 and lose track of the commands already there.
             library(l);
             write_file(l.root() / "commands/state.json", "{nope");
         },
         "io"},
        {"hundred commands", nullptr,
         [](LibraryStore& l) {
             // Only the state is filled, with ids 1 to 100 and no records, so the cap must be
             // judged by the length of the list.
             std::vector<std::uint64_t> ids;
             for (std::uint64_t id = 1; id <= 100; ++id) ids.push_back(id);
             l.s.set_commands(ids, 101);
         },
         "command_cap"},
        {"pin missing", pin_ref(41), none, "unknown_id"},
        {"pin of an unconfigured agent", json{{"kind", "pin"}, {"agent", "dev"}, {"id", 1}}, none, "unknown_id"},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        c.setup(l);
        EXPECT_EQ(run_saved_write(l.store(), c.ref, "Title", "body"), error_answer(c.error)) << c.what;
    }
}

// ------------------------------------------------------------ saved remove

TEST(SavedRemove, CommandLeavesTheListThenItsFiles) {
    LibraryStore l;
    l.s.add_command(4, "c4", "b4");
    l.s.add_command(6, "c6", "b6");
    // Id 4 is listed twice on purpose: the removal must take out both entries and leave {6}. The
    // counter stays at 9, well above the remaining id, so that a later command shows whether it
    // was kept.
    l.s.set_commands({4, 6, 4}, 9);
    const auto gen = l.generation();
    json answer = run_saved_remove(l.store(), command_ref(4));
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "snapshot"}));
    EXPECT_EQ(read_commands_state_text(l.file("commands/state.json")).value(), (CommandsState{{6}, 9}));
    EXPECT_FALSE(l.has("commands/4.json"));
    EXPECT_FALSE(l.has("commands/4.body"));
    EXPECT_TRUE(l.has("commands/6.body"));
    EXPECT_EQ(l.generation(), gen + 1);
    // Removing the same command again is an error, not a silent success.
    EXPECT_EQ(run_saved_remove(l.store(), command_ref(4)), error_answer("unknown_id"));
    // Its id is not given again.
    EXPECT_EQ(run_saved_write(l.store(), nullptr, "n", "b")["ref"], command_ref(9));
}

// The list is written before any file is deleted, so a failure at that first step leaves the
// command complete. In the opposite order the list would name a command whose files are gone.
TEST(SavedRemove, AFailedStateWriteKeepsTheCommandWhole) {
    LibraryStore l;
    l.s.add_command(4, "c4", "b4");
    l.s.set_commands({4}, 5);
    {
        // Kept in its own block so that the fault ends before the copy below runs against the
        // store.
        RenameFault fault("state.json");
        EXPECT_EQ(run_saved_remove(l.store(), command_ref(4)), error_answer("io"));
    }
    EXPECT_EQ(read_commands_state_text(l.file("commands/state.json")).value(), (CommandsState{{4}, 5}));
    EXPECT_EQ(l.file("commands/4.body"), "b4");
    EXPECT_TRUE(l.has("commands/4.json"));
    // Copying goes through the list, the record and the body together, so it shows that the
    // command is still usable, not just that its files exist.
    json copy = run_copy(l.store(), command_ref(4));
    EXPECT_EQ(copy["ok"], true);
    EXPECT_EQ(l.clip->last, "b4");
}

TEST(SavedRemove, Pins) {
    LibraryStore l;
    // The configuration ties a hotkey to pin 41 only. Pin 40 is the plain case that can be
    // removed, and 41 must be refused with both of its files kept.
    l.s.configure({"ops"}, json{{"hotkeys", {{"inboxes", json::object()},
                                             {"pins", {{"ops", {{"41", {{"display", "Ctrl+Alt+1"}}}}}}}}}});
    l.s.add_item("ops", 40, "p40", "b40", kSec, "2025-01-31T09:05:07Z", "pins");
    l.s.add_item("ops", 41, "p41", "b41", kSec, "2025-01-31T09:05:07Z", "pins");
    ASSERT_EQ(run_save_item(l.store(), "ops", 1)["ok"], true);
    const auto gen = l.generation();

    EXPECT_EQ(run_saved_remove(l.store(), pin_ref(40))["ok"], true);
    EXPECT_FALSE(l.has("inboxes/ops/pins/40.json"));
    EXPECT_FALSE(l.has("inboxes/ops/pins/40.body"));
    EXPECT_EQ(l.generation(), gen + 1);

    EXPECT_EQ(run_saved_remove(l.store(), pin_ref(41)), error_answer("hotkey_pin"));
    EXPECT_TRUE(l.has("inboxes/ops/pins/41.json"));
    EXPECT_TRUE(l.has("inboxes/ops/pins/41.body"));

    // A pin in the history cannot be edited, but it can be removed; only the copy under pins goes.
    EXPECT_EQ(run_saved_remove(l.store(), pin_ref(1))["ok"], true) << "a pin still in the history";
    EXPECT_TRUE(l.has("inboxes/ops/history/1.body"));
    EXPECT_EQ(run_saved_remove(l.store(), pin_ref(1)), error_answer("unknown_id"));
    EXPECT_EQ(run_saved_remove(l.store(), json{{"kind", "item"}, {"agent", "ops"}, {"id", 1}}),
              error_answer("bad_args"));
    // A null reference means a new command when writing, but there is nothing it could mean for a
    // removal.
    EXPECT_EQ(run_saved_remove(l.store(), nullptr), error_answer("bad_args"));
}

// ------------------------------------------------------------ read-only root

// Once a library operation's change is on disk, a generation counter that
// cannot be raised (a read-only store root) must not turn the answer into
// an error: the person would do again what is already done.
TEST(LibraryOps, ReadOnlyStoreRootAnswersWhatHappened) {
    // Mode bits do not hold root back, so the read-only folder only has an effect when the
    // operation runs as another user, and switching to one takes root.
    if (!can_run_as_other_user()) GTEST_SKIP() << "needs root to run the operations as another user";
    const std::string title = "Kollekte f\xC3\xBCr die Jugendfreizeit \xF0\x9F\x8F\x95";
    const std::string body = "SELECT name FROM members WHERE campus = 'S\xC3\xA3o Paulo';\n";
    // Each case pairs the operation, run in the child, with a look at the files afterwards, run in
    // the parent.
    struct Case {
        const char* what;
        std::function<json(LibraryStore&)> run;
        std::function<bool(const LibraryStore&)> done;
    };
    // The loop's setup pins item 1 and saves command 1. So the pin case takes item 2, the new
    // command gets id 2, and the edit and removal work on command 1. Clear prompts is checked on
    // item 2, which nothing pins.
    const Case cases[] = {
        {"pin an item", [](LibraryStore& l) { return run_save_item(l.store(), "ops", 2); },
         [](const LibraryStore& l) { return l.has("inboxes/ops/pins/2.json"); }},
        {"save a new command",
         [&](LibraryStore& l) { return run_saved_write(l.store(), nullptr, title, body); },
         [&](const LibraryStore& l) { return l.has("commands/2.json") && l.file("commands/2.body") == body; }},
        {"edit a saved command", [&](LibraryStore& l) { return run_saved_write(l.store(), command_ref(1), title, body); },
         [&](const LibraryStore& l) { return l.file("commands/1.body") == body; }},
        {"remove a saved command", [](LibraryStore& l) { return run_saved_remove(l.store(), command_ref(1)); },
         [](const LibraryStore& l) { return !l.has("commands/1.json"); }},
        {"clear prompts", [](LibraryStore& l) { return run_clear_prompts(l.store()); },
         [](const LibraryStore& l) { return !l.has("inboxes/ops/history/2.body"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryStore l;
        ASSERT_EQ(run_save_item(l.store(), "ops", 1)["ok"], true);
        ASSERT_EQ(run_saved_write(l.store(), nullptr, "Weekly attendance by campus", "SELECT 1")["ok"], true);
        l.settle();
        // Read after the setup's own raises, so any later difference comes from the operation
        // under test.
        const auto gen = l.generation();
        // Without write permission no entry can be created, replaced or removed directly in the
        // root. The folders below keep their own modes, so records and bodies can still be
        // written.
        ASSERT_EQ(::chmod(l.root().c_str(), 0500), 0);
        // The outcome comes back as an exit number, since a failed expectation inside the child
        // would not be recorded in this process.
        const int child = run_as_other_user(l.root().parent_path(), [&] {
            const json answer = c.run(l);
            if (!answer.value("ok", false)) return 1;
            return 0;
        });
        // Write access is given back before the checks, so that a failing one cannot leave a root
        // the fixture is unable to clean up.
        ASSERT_EQ(::chmod(l.root().c_str(), 0700), 0);
        EXPECT_EQ(child, 0) << "1: not ok";
        EXPECT_TRUE(c.done(l));
        // An unchanged counter proves that raising it really failed; otherwise the case would pass
        // without having met the condition it is about.
        EXPECT_EQ(l.generation(), gen) << "the counter could not be raised";
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
