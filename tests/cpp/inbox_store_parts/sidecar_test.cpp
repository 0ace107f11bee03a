/*
 * Checks how a sidecar record becomes JSON text, is read back, and is stored on disk with private
 * modes. One sparse and one richly filled record are compared with golden files, so a change in
 * key order, spacing or escaping shows up as a byte difference. The same text is then parsed and
 * read into a record that must equal the first. The write tests go through real temporary folders
 * and check that a refused write leaves no file behind.
 */
#include "agent_inbox/store/sidecar.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox {
namespace {

using namespace testing;

// Builds the record behind sidecar_full.json, so a change to a value here needs the golden file
// changed too. Other tests reach into it by key: item 10 must keep a note and a result with one
// redaction row, and run "r10" must exist.
Sidecar full_sidecar() {
    Sidecar s = fresh_sidecar("ops");
    s.run_by = "Cursor";
    s.last_seen_id = 10;
    // The negative time is a file time before 1970: -1'500'000'000 ns is one and a half seconds
    // before the epoch, so the sign has to survive writing and reading.
    s.last_seen = Seen{"aa", "2025-01-31T09:05:07Z", -1'500'000'000};
    Run run{"Deploy", "2025-01-31T09:05:07.042Z", {}};
    // Member 9 lacks both optional values and member 10 has both, so one run covers the two forms.
    run.members.push_back(Member{9, "Deploy: a/b", "bb", std::nullopt, std::nullopt});
    run.members.push_back(Member{10, "Deploy: c", "cc", "2025-01-31T09:05:07Z", 1'738'314'307'000'000'000});
    s.runs["r10"] = run;
    // Inserted out of order on purpose: 10 before 9.
    Entry ten;
    ten.sha256 = "cc";
    ten.meta_at = "2025-01-31T09:05:07Z";
    ten.meta_mtime = 1'738'314'307'000'000'000;
    ten.type = "sql";
    ten.run_id = "r10";
    ten.state = ItemState::review;
    ten.state_at = "2025-02-01T00:00:00.000Z";
    ten.copied_at = "2025-01-31T10:00:00.000Z";
    ten.run_by = "Cursor";
    ten.approved_at = "2025-01-31T11:00:00.000Z";
    ten.review_at = "2025-02-01T00:00:00.000Z";
    ten.notes.push_back({"question", "Why \"x\"?\n", "2025-01-31T10:30:00.000Z", "2025-01-31T10:35:00.000Z"});
    ResultMeta r;
    r.path = "results/ops/10.tsv";
    r.sha256 = "dd";
    r.byte_length = 42;
    r.ext = "tsv";
    r.source = "runner";
    r.by = "Cursor";
    r.redaction = Redaction{"grid", "1 column hidden", {{"Email", "addresses", "High", false}}, 0};
    r.attached_at = "2025-02-01T00:00:00.000Z";
    ten.result = r;
    s.items[10] = ten;
    // Entry 9 sets nothing but its state and time, which puts an entry of defaults beside the full
    // one in the golden text.
    Entry nine;
    nine.state = ItemState::copied;
    nine.state_at = "2025-01-31T09:05:07.042Z";
    s.items[9] = nine;
    return s;
}

TEST(SidecarWriter, FreshRecordGolden) {
    auto text = render_sidecar(fresh_sidecar("ops"));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, golden("sidecar_fresh.json"));
}

TEST(SidecarWriter, FullRecordGoldenAndReadBack) {
    const Sidecar s = full_sidecar();
    auto text = render_sidecar(s);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, golden("sidecar_full.json"));
    auto parsed = parse_json(*text);
    ASSERT_TRUE(parsed.ok());
    auto back = read_sidecar_value(*parsed);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, s);
    // A deep copy compares equal until either side changes.
    Sidecar copy = clone_sidecar(s);
    EXPECT_EQ(copy, s);
    // The flag sits deep inside the entry's result. If the clone shared that row with s, the
    // change would reach both and they would still compare equal.
    copy.items[10].result->redaction.rows[0].included = true;
    EXPECT_NE(copy, s);
}

// The file's text is written straight from the record; it is byte for byte
// the standard pretty text of the record's tree, whatever the strings hold,
// and neither renders a string that is not UTF-8, as a value or as a key.
TEST(SidecarWriter, TextIsThePrettyTextOfTheTree) {
    // The last five strings are not valid UTF-8: a lone byte, an encoded surrogate, an overlong
    // slash, a code point above U+10FFFF and a sequence cut short. The NUL is appended as a char
    // because a literal would end at it.
    const std::string texts[] = {"",
                                 "plain",
                                 "quote \" backslash \\ slash / ",
                                 std::string("controls \x01\x1f\x7f and NUL ") + '\0',
                                 "\b\f\n\r\t",
                                 "\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80",
                                 "\xff",
                                 "\xed\xa0\x80",
                                 "\xc0\xaf",
                                 "\xf4\x90\x80\x80",
                                 "cut \xe6\xbc"};
    for (const std::string& t : texts) {
        // The four places are a note's text, a key of the runs map, a redaction hint and the agent
        // name of a sparse record. Place 1 adds a second run beside "r10".
        for (int where = 0; where < 4; ++where) {
            SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(t) << " in place " << where);
            Sidecar s = where == 3 ? fresh_sidecar("ops") : full_sidecar();
            if (where == 0) s.items[10].notes[0].text = t;
            if (where == 1) s.runs[t] = s.runs.at("r10");
            if (where == 2) s.items[10].result->redaction.rows[0].hint = t;
            if (where == 3) s.agent = t;
            const auto tree = render_pretty_json(sidecar_json(s));
            const auto text = sidecar_text(s);
            // Both renderers must agree on whether there is a text at all before the texts can be
            // compared.
            ASSERT_EQ(text.has_value(), tree.has_value());
            if (text) {
                EXPECT_EQ(*text, *tree);
            }
        }
    }
}

TEST(SidecarWriter, EntryWithOnlyStateAndTime) {
    auto parsed = parse_json(R"({"items" : {"3" : {"state" : "done", "stateAt" : "t"}}})");
    auto s = read_sidecar_value(*parsed);
    ASSERT_TRUE(s.ok());
    // The comparison is on exact text, so key order counts. Unset times, runBy and result are
    // written as null, while unset sha256, type and run id leave no key.
    EXPECT_EQ(entry_json(s->items.at(3)).dump(),
              R"({"state":"done","stateAt":"t","copiedAt":null,"runBy":null,"approvedAt":null,)"
              R"("runningAt":null,"reviewAt":null,"doneAt":null,"notes":[],"result":null})");
}

TEST(SidecarWriter, WritesIntoPrivateFolders) {
    TempDir t;
    ASSERT_TRUE(write_sidecar(t.path(), "ops", fresh_sidecar("ops")).ok());
    EXPECT_EQ(mode_of(t / "zelk"), 0700u);
    EXPECT_EQ(mode_of(t / "zelk" / "sidecar"), 0700u);
    EXPECT_EQ(mode_of(t / "zelk" / "sidecar" / "ops.json"), 0600u);
    EXPECT_EQ(read_file(t / "zelk" / "sidecar" / "ops.json"), golden("sidecar_fresh.json"));
    // The second write goes to the same path, so it also shows that an existing file is replaced
    // in full.
    ASSERT_TRUE(write_sidecar(t.path(), "ops", full_sidecar()).ok());
    EXPECT_EQ(read_file(t / "zelk" / "sidecar" / "ops.json"), golden("sidecar_full.json"));

    // A sidecar folder open to others, or a link in its place, is refused
    // and nothing is written.
    TempDir u;
    make_dir(u / "zelk");
    make_dir(u / "zelk" / "sidecar", 0755);
    EXPECT_EQ(write_sidecar(u.path(), "ops", fresh_sidecar("ops")).error(), InboxError::permissions);
    EXPECT_FALSE(exists_nofollow(u / "zelk" / "sidecar" / "ops.json"));
    TempDir v;
    TempDir canary;
    make_dir(v / "zelk");
    // The link leads to a separate empty folder, so a writer that followed it would leave
    // something in canary.
    fs::create_directory_symlink(canary.path(), v / "zelk" / "sidecar");
    EXPECT_EQ(write_sidecar(v.path(), "ops", fresh_sidecar("ops")).error(), InboxError::permissions);
    EXPECT_TRUE(fs::is_empty(canary.path()));
}

TEST(SidecarWriter, SizeLimit) {
    // Exactly 16 MiB renders; one byte more is refused and nothing is written.
    Sidecar s = fresh_sidecar("ops");
    Entry e;
    e.state_at = "t";
    e.notes.push_back({"note", "", "s", "u"});
    s.items[1] = e;
    const std::size_t empty_size = render_sidecar(s)->size();
    // Each 'x' takes one byte in the text, as it needs no escape. If the record with an empty note
    // took 400 bytes, the filling would be 16'777'216 - 400 = 16'776'816 characters.
    s.items[1].notes[0].text.assign(kSidecarMaxBytes - empty_size, 'x');
    auto exact = render_sidecar(s);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->size(), kSidecarMaxBytes);
    s.items[1].notes[0].text.push_back('x');
    TempDir t;
    EXPECT_EQ(write_sidecar(t.path(), "ops", s).error(), InboxError::too_large);
    EXPECT_FALSE(exists_nofollow(t / "zelk" / "sidecar" / "ops.json"));

    // Text that is not UTF-8 cannot be rendered: io, nothing written.
    s.items[1].notes[0].text = "\xff";
    // The oversized note is gone by now, so the error comes from the bad byte and not from the
    // length.
    EXPECT_EQ(write_sidecar(t.path(), "ops", s).error(), InboxError::io);
    EXPECT_FALSE(exists_nofollow(t / "zelk" / "sidecar" / "ops.json"));
}

}  // namespace
}  // namespace zelk::inbox
