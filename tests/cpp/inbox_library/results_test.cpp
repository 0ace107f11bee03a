// Attached results, the copy line, a runner's returned result and the read
// of a body by reference: answers, files and records.
#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/results.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zelk::inbox::testing {
namespace {

// Calls the store's operations directly, without the dispatcher, and compares the JSON answer with
// the files under the root and the records read back from disk. A fresh LibraryStore holds item 1
// as copied and item 2 as queued, and the tables of failures build one for each row so that no row
// sees another's changes. attach_args gives a payload that is accepted as it stands, and tests
// change single fields of it. set_entry moves an item to the state a case needs, and entry_of
// reads its record afterwards. A line can only be copied for an item with a result, so those tests
// attach one first.
json attach_args(json text = "a\tb\n1\t2\n", json ext = "tsv", json source = "pasted", bool approve = false) {
    return json{{"agent", "ops"},         {"id", 1},
                {"text", text},           {"ext", ext},
                {"source", source},       {"redaction", {{"tool", "grid"}, {"summary", "2 names"}}},
                {"approve", approve}};
}

// Gives an item an entry in this state (and runner), as operations would.
void set_entry(LibraryStore& l, std::uint64_t id, ItemState state, std::optional<std::string> run_by = {}) {
    LoadedInbox in = l.s.load("ops");
    // The entry must exist before at() is used, which throws for an unknown id. A failing ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(ensure_entry(in, id));
    Entry& e = in.sidecar.items.at(id);
    e.state = state;
    // Assigned even when no runner is passed, so calling this again without one clears an earlier
    // runner.
    e.run_by = run_by;
    ASSERT_TRUE(commit_inbox_state(in));
}

// The reference points into holder, so holder must outlive it. A second call with the same holder
// replaces the sidecar and ends the use of earlier references; a test that compares two readings
// has to copy the Entry.
const Entry& entry_of(LibraryStore& l, std::uint64_t id, Sidecar& holder) {
    holder = l.s.read_sidecar("ops");
    return holder.items.at(id);
}

// ------------------------------------------------------------ attach

TEST(AttachResult, StoresTheFileAndTheRecord) {
    LibraryStore l;
    const auto gen = l.generation();
    json answer = run_attach_result(l.store(), attach_args());
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "path", "sha256", "snapshot"}));
    EXPECT_EQ(answer["path"], "results/ops/1.tsv");
    EXPECT_EQ(answer["sha256"], sha256_hex("a\tb\n1\t2\n"));
    EXPECT_EQ(l.file("results/ops/1.tsv"), "a\tb\n1\t2\n");
    struct stat st {};
    ASSERT_EQ(::stat((l.root() / "results/ops/1.tsv").c_str(), &st), 0);
    // The mask leaves out the file type bits. What remains must be read and write for the owner
    // and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Sidecar sc;
    const Entry& e = entry_of(l, 1, sc);
    ASSERT_TRUE(e.result);
    // Attaching alone does not finish the item; it stays copied until its line is copied.
    EXPECT_EQ(e.state, ItemState::copied);
    EXPECT_EQ(e.result->path, "results/ops/1.tsv");
    // Two rows of two letters or digits, each with a tab and a newline: 2 x 4 = 8 bytes.
    EXPECT_EQ(e.result->byte_length, 8u);
    EXPECT_EQ(e.result->by, "me");
    EXPECT_EQ(e.result->source, "pasted");
    // The payload gave a tool and a summary only, so the rows stay empty and the count stays
    // unset.
    EXPECT_EQ(e.result->redaction, (Redaction{"grid", "2 names", {}, std::nullopt}));
    EXPECT_FALSE(e.result->approved_at);
    EXPECT_FALSE(e.result->line_copied_at);
    EXPECT_TRUE(parse_rfc3339_ms(e.result->attached_at));
    EXPECT_EQ(l.generation(), gen) << "the queue did not change";
    EXPECT_EQ(answer["snapshot"]["inboxes"][0]["items"][0]["step"]["result"]["path"], "results/ops/1.tsv");
    // The new bytes pass through a hidden file beside the target, which must not be left behind.
    EXPECT_FALSE(l.has("results/ops/.1.tsv.new"));
}

TEST(AttachResult, ArgumentChecks) {
    struct Case {
        const char* what;
        // Changes a payload that is otherwise valid, so the expected error can only come from this
        // one edit.
        std::function<void(json&)> edit;
        const char* error;  // null: accepted
    };
    auto rows = [](std::size_t n) { return json(std::vector<json>(n, json{{"name", "Ann"}, {"included", true}})); };
    // Limits are tested in pairs, at the last accepted value and one past it: 2 MiB is 2 x 1024 x
    // 1024 = 2,097,152 bytes, and 2,097,153 is too_large. A count past its limit is bad_args
    // instead, being a wrong value and not a long input. Id 0 has the right type, so it is
    // answered as unknown_id. A redaction may also be an array, read by position as tool, summary,
    // rows and count.
    const Case cases[] = {
        {"not an object", [](json& a) { a = json::array(); }, "bad_args"},
        {"agent absent", [](json& a) { a["agent"] = nullptr; }, "bad_args"},
        {"id as text", [](json& a) { a["id"] = "1"; }, "bad_args"},
        {"id 0", [](json& a) { a["id"] = 0; }, "unknown_id"},
        {"text absent", [](json& a) { a["text"] = nullptr; }, "bad_args"},
        {"approve absent", [](json& a) { a["approve"] = nullptr; }, "bad_args"},
        {"approve as text", [](json& a) { a["approve"] = "false"; }, "bad_args"},
        {"redaction null", [](json& a) { a["redaction"] = nullptr; }, "bad_args"},
        {"redaction without tool", [](json& a) { a["redaction"] = {{"summary", "x"}}; }, "bad_args"},
        {"redaction row of the wrong type", [](json& a) { a["redaction"]["rows"] = {{{"included", "yes"}}}; },
         "bad_args"},
        {"ext in upper case", [](json& a) { a["ext"] = "TSV"; }, "bad_args"},
        {"ext outside the set", [](json& a) { a["ext"] = "json"; }, "bad_args"},
        {"source outside the set", [](json& a) { a["source"] = "clipboard"; }, "bad_args"},
        {"tool outside the set", [](json& a) { a["redaction"]["tool"] = "auto"; }, "bad_args"},
        {"blank text", [](json& a) { a["text"] = " \n\t\r\n "; }, "bad_args"},
        {"text of 2 MiB", [](json& a) { a["text"] = std::string(2'097'152, 'x'); }, nullptr},
        {"text one byte over", [](json& a) { a["text"] = std::string(2'097'153, 'x'); }, "too_large"},
        {"summary of 16,384 bytes", [](json& a) { a["redaction"]["summary"] = std::string(16'384, 's'); }, nullptr},
        {"summary one byte over", [](json& a) { a["redaction"]["summary"] = std::string(16'385, 's'); },
         "too_large"},
        {"4,096 rows", [&](json& a) { a["redaction"]["rows"] = rows(4'096); }, nullptr},
        {"4,097 rows", [&](json& a) { a["redaction"]["rows"] = rows(4'097); }, "too_large"},
        {"count at the limit", [](json& a) { a["redaction"]["count"] = 10'000'000; }, nullptr},
        {"count over the limit", [](json& a) { a["redaction"]["count"] = 10'000'001; }, "bad_args"},
        {"redaction with only a tool", [](json& a) { a["redaction"] = {{"tool", "off"}}; }, nullptr},
        {"redaction as an array", [](json& a) { a["redaction"] = json::array({"text", "s", json::array(), 3}); },
         nullptr},
        {"unknown keys", [](json& a) { a["extra"] = 1; a["redaction"]["colour"] = "red"; }, nullptr},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        json args = attach_args();
        c.edit(args);
        json answer = run_attach_result(l.store(), args);
        if (c.error) {
            EXPECT_EQ(answer, error_answer(c.error)) << c.what;
            // A refused call must not even create the inbox's results folder.
            EXPECT_FALSE(l.has("results/ops")) << c.what;
        } else {
            EXPECT_EQ(answer["ok"], true) << c.what;
        }
    }
}

TEST(AttachResult, StateAndSourceRules) {
    struct Case {
        const char* what;
        std::uint64_t id;
        // Without a value the item keeps the state the fixture gave it: copied for item 1, queued
        // for item 2.
        std::optional<ItemState> state;
        const char* source;
        bool approve;
        const char* error;
    };
    // Pasted and file results are taken for copied and done items. The "runner" source is refused
    // here with and without approval, since item 1 is not in review. An item in review is refused
    // too when the result is not the runner's or when approval is missing.
    const Case cases[] = {
        {"copied, pasted", 1, std::nullopt, "pasted", false, nullptr},
        {"copied, from a file", 1, std::nullopt, "file", false, nullptr},
        {"done stays done", 1, ItemState::done, "pasted", false, nullptr},
        {"waiting", 2, std::nullopt, "pasted", false, "bad_state"},
        {"copied, runner source", 1, std::nullopt, "runner", false, "bad_state"},
        {"approving a pasted result", 1, ItemState::review, "pasted", true, "bad_state"},
        {"approving outside review", 1, std::nullopt, "runner", true, "bad_state"},
        {"sent", 1, ItemState::sent, "pasted", false, "bad_state"},
        {"review without approving", 1, ItemState::review, "file", false, "bad_state"},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        if (c.state) set_entry(l, c.id, *c.state);
        json args = attach_args("r", "txt", c.source, c.approve);
        args["id"] = c.id;
        json answer = run_attach_result(l.store(), args);
        if (c.error) {
            EXPECT_EQ(answer, error_answer(c.error)) << c.what;
            continue;
        }
        EXPECT_EQ(answer["ok"], true) << c.what;
        Sidecar sc;
        // An accepted result leaves the state as it was. The fallback to copied is right because
        // the accepted rows all use item 1.
        EXPECT_EQ(entry_of(l, c.id, sc).state, c.state.value_or(ItemState::copied)) << c.what;
    }
}

TEST(AttachResult, ANewExtensionReplacesTheEarlierFile) {
    LibraryStore l;
    ASSERT_EQ(run_attach_result(l.store(), attach_args("x,y", "csv"))["ok"], true);
    // Puts a folder where an earlier result with the extension "md" would lie, so the removal of
    // old files comes across a name it must leave alone.
    make_dirs(l.root() / "results/ops/1.md");
    ASSERT_EQ(run_attach_result(l.store(), attach_args("x\ty", "tsv"))["ok"], true);
    EXPECT_FALSE(l.has("results/ops/1.csv"));
    EXPECT_EQ(l.file("results/ops/1.tsv"), "x\ty");
    EXPECT_TRUE(l.has("results/ops/1.md")) << "a folder is never removed";
    Sidecar sc;
    // The record has to follow the file: it names the new extension, whose file is the one left.
    EXPECT_EQ(entry_of(l, 1, sc).result->ext, "tsv");
}

TEST(AttachResult, AFailedRecordWriteKeepsTheEarlierResultWhole) {
    LibraryStore l;
    ASSERT_EQ(run_attach_result(l.store(), attach_args("first"))["ok"], true);
    {
        // The fault compares only the last part of the target path, so the rename of the result
        // file itself still works and just the record's write fails. The block ends the fault
        // before the checks, as the copy at the end has to write the record again.
        RenameFault fault("ops.json");
        EXPECT_EQ(run_attach_result(l.store(), attach_args("second")), error_answer("io"));
    }
    // Both results have the extension "tsv" and therefore the same path. The failed second attach
    // must leave the first one's bytes there, or the old record would describe a file that no
    // longer matches.
    EXPECT_EQ(l.file("results/ops/1.tsv"), "first");
    EXPECT_FALSE(l.has("results/ops/.1.tsv.new"));
    Sidecar sc;
    EXPECT_EQ(entry_of(l, 1, sc).result->sha256, sha256_hex("first"));
    EXPECT_EQ(run_copy_line(l.store(), "ops", 1)["ok"], true) << "the earlier result still verifies";
}

TEST(AttachResult, AFailedRecordWriteWithANewExtensionLeavesNoFile) {
    LibraryStore l;
    ASSERT_EQ(run_attach_result(l.store(), attach_args("first", "csv"))["ok"], true);
    {
        RenameFault fault("ops.json");
        // With another extension the second result has its own path, so the earlier file is not in
        // its way. The point here is that no 1.md stays behind without a record that names it.
        EXPECT_EQ(run_attach_result(l.store(), attach_args("second", "md")), error_answer("io"));
    }
    EXPECT_EQ(l.file("results/ops/1.csv"), "first");
    EXPECT_FALSE(l.has("results/ops/1.md"));
    EXPECT_FALSE(l.has("results/ops/.1.md.new"));
}

TEST(AttachResult, ApprovingARunnersResult) {
    LibraryStore l;
    // Approval needs an item in review, and the runner's name stored here is what the result's
    // "by" is checked against below.
    set_entry(l, 1, ItemState::review, "Cursor");
    make_dirs(l.root() / "zelk/runner/ops");
    write_file(l.root() / "zelk/runner/ops/1.result", "rows");
    write_file(l.root() / "zelk/runner/ops/1.running", "");
    // Stands for a result whose writing was cut short: "ro" is the start of "rows". It has to be
    // cleared away with the finished file and the running marker.
    write_file(l.root() / "zelk/runner/ops/.1.result.tmp", "ro");
    json answer = run_attach_result(l.store(), attach_args("rows", "txt", "runner", true));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    Sidecar sc;
    const Entry& e = entry_of(l, 1, sc);
    EXPECT_EQ(e.state, ItemState::done);
    // A pasted result is recorded as by "me"; an approved one carries the name from run_by.
    EXPECT_EQ(e.result->by, "Cursor");
    // Approval and completion share one time, and so do the attaching and the change of state, so
    // the record shows a single step.
    EXPECT_EQ(e.result->approved_at, e.done_at);
    EXPECT_EQ(e.result->attached_at, e.state_at);
    for (const char* f : {"1.result", "1.running", ".1.result.tmp"}) EXPECT_FALSE(l.has(std::string("zelk/runner/ops/") + f)) << f;
}

TEST(AttachResult, InboxFailures) {
    struct Case {
        const char* what;
        std::function<void(LibraryStore&)> setup;
        const char* error;
    };
    // The second row takes id 1 out of the state while its item files stay on disk, so the list in
    // the state decides what exists, not the files. The last row removes config.json, without
    // which the folder is not taken for a store.
    const Case cases[] = {
        {"newer sidecar", [](LibraryStore& l) { write_file(sidecar_path(l.root(), "ops"), R"({"version":2})"); },
         "sidecar_version"},
        {"item not in the history", [](LibraryStore& l) { l.s.set_state("ops", {2}, 3, {2}); }, "unknown_id"},
        {"results folder not private",
         [](LibraryStore& l) {
             // The mode is set after the folder is made, so it holds whatever mode make_dirs uses.
             // 0750 lets the group read and enter, which is enough to be refused.
             make_dirs(l.root() / "results");
             ::chmod((l.root() / "results").c_str(), 0750);
         },
         "permissions"},
        {"no store", [](LibraryStore& l) { fs::remove(l.root() / "config.json"); }, "no_store"},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        c.setup(l);
        EXPECT_EQ(run_attach_result(l.store(), attach_args()), error_answer(c.error)) << c.what;
        EXPECT_FALSE(l.has("results/ops/1.tsv")) << c.what;
    }
}

// ------------------------------------------------------------ copy line

TEST(CopyLine, PutsTheLineOnTheClipboardAndFinishesTheItem) {
    LibraryStore l;
    // Puts item 1 back in the queue, which the fixture leaves to item 2 alone, so that copying the
    // line has something to take out of it.
    l.s.set_state("ops", {1, 2}, 3, {1, 2});
    set_entry(l, 1, ItemState::copied);
    json attached = run_attach_result(l.store(), attach_args());
    ASSERT_EQ(attached["ok"], true);
    const std::string sha = attached["sha256"];
    const auto gen = l.generation();

    json answer = run_copy_line(l.store(), "ops", 1);
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"line", "ok", "snapshot"}));
    // The line carries the first eight hex digits of the result's hash, enough to tell which
    // result it speaks of.
    const std::string line = "inbox result ops #1 " + sha.substr(0, 8);
    EXPECT_EQ(answer["line"], line);
    EXPECT_EQ(l.clip->last, line);
    EXPECT_EQ(answer["snapshot"]["inboxes"][0]["queue"], json({2}));
    EXPECT_GE(l.generation(), gen);
    const auto gen_after = l.generation();
    Sidecar sc;
    // Copied by value, because the later entry_of call refills sc and a reference would no longer
    // be valid.
    const Entry first = entry_of(l, 1, sc);
    EXPECT_EQ(first.state, ItemState::done);
    // The item is finished by the copying itself, so both times are the same.
    EXPECT_EQ(first.done_at, first.result->line_copied_at);

    // Again: only the copy time is renewed.
    json again = run_copy_line(l.store(), "ops", 1);
    EXPECT_EQ(again["ok"], true);
    const Entry second = entry_of(l, 1, sc);
    EXPECT_EQ(second.state, ItemState::done);
    // The time of completion belongs to the first copy; repeating it must not move it.
    EXPECT_EQ(second.done_at, first.done_at);
    EXPECT_EQ(l.generation(), gen_after) << "nothing left the queue";
}

TEST(CopyLine, ASentItemStaysSent) {
    LibraryStore l;
    ASSERT_EQ(run_attach_result(l.store(), attach_args())["ok"], true);
    LoadedInbox in = l.s.load("ops");
    // Set only after the result is attached, since an attach to a sent item is refused with
    // bad_state.
    in.sidecar.items.at(1).state = ItemState::sent;
    ASSERT_TRUE(commit_inbox_state(in));
    ASSERT_EQ(run_copy_line(l.store(), "ops", 1)["ok"], true);
    Sidecar sc;
    EXPECT_EQ(entry_of(l, 1, sc).state, ItemState::sent);
    // The state is kept, yet the time of the copy is still recorded.
    EXPECT_TRUE(entry_of(l, 1, sc).result->line_copied_at);
}

TEST(CopyLine, Failures) {
    struct Case {
        const char* what;
        json agent, id;
        std::function<void(LibraryStore&)> setup;
        const char* error;
    };
    // Used as the whole setup of one row and as the first step of others. It leaves the text "r"
    // in results/ops/1.tsv.
    auto attached = [](LibraryStore& l) { ASSERT_EQ(run_attach_result(l.store(), attach_args("r"))["ok"], true); };
    const Case cases[] = {
        {"no arguments", nullptr, nullptr, [](LibraryStore&) {}, "bad_args"},
        {"id null", "ops", nullptr, attached, "bad_args"},
        {"no result", "ops", 1, [](LibraryStore&) {}, "bad_state"},
        {"file changed", "ops", 1,
         [&](LibraryStore& l) {
             attached(l);
             // "R" is as long as the attached "r", so comparing sizes would not notice the change;
             // the hash does.
             write_file(l.root() / "results/ops/1.tsv", "R");
         },
         "result_mismatch"},
        {"file missing", "ops", 1,
         [&](LibraryStore& l) {
             attached(l);
             fs::remove(l.root() / "results/ops/1.tsv");
         },
         "result_mismatch"},
        {"folder missing", "ops", 1,
         [&](LibraryStore& l) {
             attached(l);
             fs::remove_all(l.root() / "results/ops");
         },
         "result_mismatch"},
        {"a record naming another path is no result", "ops", 1,
         [&](LibraryStore& l) {
             attached(l);
             LoadedInbox in = l.s.load("ops");
             // Only the extension is changed, so it no longer fits the path in the record. Such a
             // record counts as no result, hence bad_state and not result_mismatch, and the other
             // path is not followed.
             in.sidecar.items.at(1).result->ext = "../../config.json";
             ASSERT_TRUE(commit_inbox_state(in));
         },
         "bad_state"},
        {"clipboard refuses", "ops", 1,
         [&](LibraryStore& l) {
             attached(l);
             l.clip->fail = true;
         },
         "clipboard"},
        {"newer sidecar", "ops", 1,
         [](LibraryStore& l) { write_file(sidecar_path(l.root(), "ops"), R"({"version":2})"); }, "sidecar_version"},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        c.setup(l);
        // Set after the setup, so that the marker is what the clipboard holds when the call
        // starts. Finding it unchanged shows that a failed copy puts nothing there, even if it
        // fails late.
        l.clip->last = "before";
        EXPECT_EQ(run_copy_line(l.store(), c.agent, c.id), error_answer(c.error)) << c.what;
        EXPECT_EQ(l.clip->last, "before") << c.what;
    }
}

// ------------------------------------------------------------ read incoming

TEST(ReadIncoming, ReadsTheRunnersResult) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: absent
        std::optional<ItemState> state;
        json expected;
    };
    // An empty result is a valid answer of 0 bytes, while an empty file and a missing one are told
    // apart: the missing one gives io. The bytes ff fe can't occur in UTF-8. The large row is 2
    // MiB plus one byte. In the last row the file is there, but the item's state alone refuses it.
    const Case cases[] = {
        {"result", "a\tb\n", ItemState::review,
         json{{"by", "Cursor"}, {"byteLength", 4}, {"ok", true}, {"text", "a\tb\n"}}},
        {"empty result", "", ItemState::review, json{{"by", "Cursor"}, {"byteLength", 0}, {"ok", true}, {"text", ""}}},
        {"missing result", std::nullopt, ItemState::review, error_answer("io")},
        {"not UTF-8", std::string("\xff\xfe"), ItemState::review, error_answer("non_utf8_body")},
        {"over 2 MiB", std::string(2'097'153, 'r'), ItemState::review, error_answer("too_large")},
        {"not in review", "x", ItemState::done, error_answer("bad_state")},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        // Made for each row, so in the missing result case only the file is absent, not its
        // folder.
        make_dirs(l.root() / "zelk/runner/ops");
        if (c.state) set_entry(l, 1, *c.state, "Cursor");
        if (c.file) write_file(l.root() / "zelk/runner/ops/1.result", *c.file);
        EXPECT_EQ(run_read_incoming(l.store(), "ops", 1), c.expected) << c.what;
    }
}

TEST(ReadIncoming, ANewerSidecarHasNothingInReview) {
    LibraryStore l;
    write_file(sidecar_path(l.root(), "ops"), R"({"version":2})");
    make_dirs(l.root() / "zelk/runner/ops");
    write_file(l.root() / "zelk/runner/ops/1.result", "x");
    // Attaching and copying answer sidecar_version in this situation. Here the file's entries just
    // count for nothing, so no item is in review, although a result is waiting on disk.
    EXPECT_EQ(run_read_incoming(l.store(), "ops", 1), error_answer("bad_state"));
    // Arguments are checked before the item's state: the same store gives bad_args once the id is
    // text.
    EXPECT_EQ(run_read_incoming(l.store(), "ops", "1"), error_answer("bad_args"));
}

// ------------------------------------------------------------ read body

TEST(ReadBody, ByReference) {
    LibraryStore l;
    // The pin gets an id that the history does not list, so it can only be found by looking among
    // the pins.
    l.s.add_item("ops", 40, "Pin", "pinned body", kSec, "2025-01-31T09:05:07Z", "pins");
    l.s.add_command(4, "Listing", "ls -la");
    l.s.set_commands({4}, 5);
    struct Case {
        json ref;
        std::string text;
    };
    // The kind decides where the body is looked for. A command belongs to no inbox, so its
    // reference has no agent.
    const Case cases[] = {
        {json{{"kind", "item"}, {"agent", "ops"}, {"id", 2}}, "select 2"},
        {json{{"kind", "pin"}, {"agent", "ops"}, {"id", 40}}, "pinned body"},
        {json{{"kind", "command"}, {"id", 4}}, "ls -la"},
    };
    for (const auto& c : cases) {
        json answer = run_read_body(l.store(), c.ref);
        EXPECT_EQ(answer, (json{{"byteLength", c.text.size()}, {"ok", true}, {"sha256", sha256_hex(c.text)},
                                {"text", c.text}}))
            << c.ref.dump();
    }
}

TEST(ReadBody, Failures) {
    using Case = RefCase;
    auto none = no_setup;
    const json item1{{"kind", "item"}, {"agent", "ops"}, {"id", 1}};
    // A body one byte over 1 MiB (1,048,577) is reported as hash_mismatch, not as too_large. A
    // body of zero bytes gets the same error as one that is not UTF-8, unlike a runner's empty
    // result, which is accepted. A missing file is io, but a pin that was never made is
    // unknown_id.
    const Case cases[] = {
        {"bytes edited", item1, [](LibraryStore& l) { write_file(l.root() / "inboxes/ops/history/1.body", "select!"); },
         "hash_mismatch"},
        {"body over 1 MiB", item1,
         [](LibraryStore& l) { write_file(l.root() / "inboxes/ops/history/1.body", std::string(1'048'577, 's')); },
         "hash_mismatch"},
        {"zero-byte body", json{{"kind", "item"}, {"agent", "ops"}, {"id", 5}},
         [](LibraryStore& l) {
             l.s.add_item("ops", 5, "Empty", "", kSec);
             // The new id must also be listed in the state, or the read would stop at unknown_id
             // before it reached the body.
             l.s.set_state("ops", {1, 2, 5}, 6, {2});
         },
         "non_utf8_body"},
        {"body not UTF-8", json{{"kind", "item"}, {"agent", "ops"}, {"id", 5}},
         [](LibraryStore& l) {
             // The byte c3 opens a two-byte UTF-8 character, but 28 is a plain "(" and can't
             // complete it.
             l.s.add_item("ops", 5, "Bytes", "\xc3\x28", kSec);
             l.s.set_state("ops", {1, 2, 5}, 6, {2});
         },
         "non_utf8_body"},
        {"body missing", item1, [](LibraryStore& l) { fs::remove(l.root() / "inboxes/ops/history/1.body"); }, "io"},
        {"command id 0", json{{"kind", "command"}, {"id", 0}},
         [](LibraryStore& l) { l.s.set_commands({}, 1); }, "unknown_id"},
        {"id as text", json{{"kind", "command"}, {"id", "4"}}, none, "bad_args"},
        {"ref absent", nullptr, none, "bad_args"},
        {"pin missing", json{{"kind", "pin"}, {"agent", "ops"}, {"id", 1}}, none, "unknown_id"},
        {"agent not configured", json{{"kind", "item"}, {"agent", "dev"}, {"id", 1}}, none, "unknown_id"},
    };
    for (const auto& c : cases) {
        LibraryStore l;
        c.setup(l);
        EXPECT_EQ(run_read_body(l.store(), c.ref), error_answer(c.error)) << c.what;
    }
}

// With the inbox's description kept (every file settled and a build that
// changed nothing), a body is read without loading the inbox: the answers
// are those of a load, edited bytes and a pruned item included.
TEST(ReadBody, AKeptInboxViewAnswersTheSame) {
    // The settle time is shared by the whole program, so the destructor puts the normal value back
    // even if an ASSERT leaves the test early. It is declared before the store so that it already
    // applies while the store is set up. The large negative value lets files written a moment ago
    // count as settled.
    struct AllSettled {
        AllSettled() { set_cache_settle_ns(-1'000'000'000'000'000'000LL); }
        ~AllSettled() { set_cache_settle_ns(kCacheSettleNs); }
    } settled;
    LibraryStore l;
    // Title and body hold characters of several bytes, so the quick read is also tried on text
    // whose byte and character counts differ.
    l.s.add_item("ops", 7, "Attendance by campus — été", "SELECT campus FROM attendance; -- café ☕", kSec);
    l.s.set_state("ops", {1, 2, 7}, 8, {2, 7});
    ASSERT_TRUE(build_snapshot(l.store()).ok());
    // The first build may still write records. Only a second one, which finds nothing to change,
    // leaves the description that the quick read needs.
    ASSERT_TRUE(build_snapshot(l.store()).ok());
    const json item7{{"kind", "item"}, {"agent", "ops"}, {"id", 7}};
    {
        // Confirms that the description is kept and lists 7 but not 9. Without this check the
        // reads below could pass through a full load and the test would say nothing about the
        // shorter way. The block lets go of the folder and the configuration before those reads.
        const Dir root(l.root());
        auto held = load_config(root);
        ASSERT_TRUE(held.ok());
        EXPECT_TRUE(kept_view_lists(root, "ops", *held, 7)) << "the quick read is the one tested";
        EXPECT_FALSE(kept_view_lists(root, "ops", *held, 9));
    }
    EXPECT_EQ(run_read_body(l.store(), item7)["text"], "SELECT campus FROM attendance; -- café ☕");
    // Only the body file changes, while the item is still listed. The quick read must therefore
    // compare the bytes with the recorded hash and not rely on the list alone.
    write_file(l.root() / "inboxes/ops/history/7.body", "SELECT campus FROM attendance; -- cafe");
    EXPECT_EQ(run_read_body(l.store(), item7), error_answer("hash_mismatch"));
    EXPECT_EQ(run_read_body(l.store(), json{{"kind", "item"}, {"agent", "ops"}, {"id", 9}}), error_answer("unknown_id"));
}

TEST(ReadBody, WorksBesideANewerSidecar) {
    LibraryStore l;
    // The sidecar is of a version that makes attaching and copying fail. Reading a body does not
    // depend on its entries, so the text is still returned.
    write_file(sidecar_path(l.root(), "ops"), R"({"version":2})");
    EXPECT_EQ(run_read_body(l.store(), json{{"kind", "item"}, {"agent", "ops"}, {"id", 1}})["text"], "select 1");
}

}  // namespace
}  // namespace zelk::inbox::testing
