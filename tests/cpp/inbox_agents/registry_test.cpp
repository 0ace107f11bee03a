// The agent registry: names, avatars, the agents file's layout, and the
// rename and avatar operations with what they leave on disk.
#include "agents_fixture.hpp"

#include "agent_inbox/store/snapshot.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using zelk::testing::png_with_header;
using zelk::testing::to_base64;

// Each row gives a raw name and either the form to store or none for a refusal. The ends are
// trimmed before control characters are judged: "abc\n" is stored as "abc", while the newline
// inside "a\nb" makes the name bad. Blank-only input fails like the empty string.
TEST(AgentNames, Validation) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;  // none: bad_name
    };
    // Forty characters is the longest accepted name; the row that adds "y" makes 41 and is
    // refused.
    const std::string forty(40, 'x');
    std::string forty_accented;
    // Each pass appends one accented letter of two bytes, so the result is 80 bytes but 40
    // characters. A limit counted in bytes would refuse it.
    for (int i = 0; i < 40; ++i) forty_accented += "\xC3\xA9";
    const Case cases[] = {
        {"  Data Lead  ", "Data Lead"},
        {forty, forty},
        {forty + "y", std::nullopt},
        {forty_accented, forty_accented},  // characters, not bytes
        {"abc\n", "abc"},
        {"\xE3\x80\x80Ops\xC2\xA0", "Ops"},  // Unicode blanks at the ends
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"a\tb", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\x7F" "b", std::nullopt},
        {"a\xC2\x90" "b", std::nullopt},  // U+0090
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},   // a blank inside stays
    };
    for (const auto& c : cases) {
        auto r = validate_inbox_name(c.name);
        if (c.stored) {
            // ASSERT rather than EXPECT, because the next line dereferences the result, which
            // holds no name after a failure.
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(*r, *c.stored);
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), InboxError::bad_name) << c.name;
        }
    }
}

// The last argument is the folder of the agent being renamed, whose own record is skipped. With
// none, every record counts.
TEST(AgentNames, TakenInAnyLetterCase) {
    std::vector<AgentRecord> records(2);
    records[0].folder = "a";
    records[0].name = "Data Lead";
    records[1].folder = "b";
    records[1].name = "\xC3\x89" "cole";  // École
    EXPECT_EQ(check_name_taken(records, "data lead", std::nullopt).ok(), false);
    EXPECT_EQ(check_name_taken(records, "DATA LEAD", std::nullopt).ok(), false);
    // The stored name starts with the bytes C3 89 and this one with C3 A9, so folding only ASCII
    // letters would miss the match. The comparison has to fold accented letters too.
    EXPECT_EQ(check_name_taken(records, "\xC3\xA9" "COLE", std::nullopt).ok(), false);  // éCOLE
    EXPECT_EQ(check_name_taken(records, "Data Lead 2", std::nullopt).ok(), true);
    EXPECT_EQ(check_name_taken(records, "DATA LEAD", std::string_view("a")).ok(), true) << "its own name";
    // Folder "b" excuses only its own record, so the name held by "a" still blocks it.
    EXPECT_EQ(check_name_taken(records, "DATA LEAD", std::string_view("b")).ok(), false);
}

TEST(Avatars, Decisions) {
    auto valid = png_with_header(64, 64);
    auto padded = valid;
    // Zero bytes after the header bring the picture to exactly the cap, the largest size that
    // passes. The cap applies to the decoded bytes: the base64 text of this picture is about a
    // third longer and is still accepted.
    padded.resize(kAvatarCap, 0);
    auto over = valid;
    over.resize(kAvatarCap + 1, 0);
    auto short32 = valid;
    // The PNG signature (8 bytes) and a whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
    // take 33 bytes. At 32 the width and height are still there, but the chunk is one byte short.
    short32.resize(32);
    auto no_ihdr = valid;
    // Offset 12 is the first letter of the chunk type, after the 8-byte signature and the 4-byte
    // length. The rest of the header stays valid, so only the type check can refuse it.
    no_ihdr[12] = 'X';
    auto odd = valid;
    while (odd.size() % 3 == 0) odd.push_back(0);
    // Base64 ends in "=" only when the byte count is not a multiple of 3, which the loop above
    // ensures by adding at most one byte. Cutting at the first "=" leaves text that differs from
    // the accepted "image padded" row only in its missing padding.
    const std::string unpadded = to_base64(odd).substr(0, to_base64(odd).find('='));
    ASSERT_NE(unpadded.size(), to_base64(odd).size()) << "the fixture needs padding";

    // The outer optionals stand for arguments that were not passed, which differs from a JSON
    // value of the wrong type. Both an absent avatar and a refused one have no stored value, so ok
    // tells them apart.
    struct Case {
        const char* what;
        std::optional<json> avatar;
        std::optional<json> png;
        std::optional<json> stored;  // none with ok: no avatar
        bool ok;
    };
    const json image = {{"kind", "image"}};
    // Monogram length is counted in characters: the superscript and circled digits take five bytes
    // yet pass as two. A letter with a combining mark is also two code points, but is refused
    // because the mark is neither a letter nor a number.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, true},
        {"monogram trimmed", json{{"kind", "monogram"}, {"text", " ab "}}, std::nullopt,
         json{{"kind", "monogram"}, {"text", "ab"}}, true},
        {"monogram case kept, accent and digit", json{{"kind", "monogram"}, {"text", "\xC3\x89" "7"}}, std::nullopt,
         json{{"kind", "monogram"}, {"text", "\xC3\x89" "7"}}, true},
        {"monogram of one CJK letter", json{{"kind", "monogram"}, {"text", "\xE4\xB8\xAD"}}, std::nullopt,
         json{{"kind", "monogram"}, {"text", "\xE4\xB8\xAD"}}, true},
        {"monogram three letters", json{{"kind", "monogram"}, {"text", "abc"}}, std::nullopt, std::nullopt, false},
        {"monogram empty", json{{"kind", "monogram"}, {"text", ""}}, std::nullopt, std::nullopt, false},
        {"monogram blanks", json{{"kind", "monogram"}, {"text", "   "}}, std::nullopt, std::nullopt, false},
        {"monogram with hyphen", json{{"kind", "monogram"}, {"text", "a-"}}, std::nullopt, std::nullopt, false},
        {"monogram of other numbers", json{{"kind", "monogram"}, {"text", "\xC2\xB2\xE2\x91\xA0"}}, std::nullopt,
         json{{"kind", "monogram"}, {"text", "\xC2\xB2\xE2\x91\xA0"}}, true},  // superscript two, circled one
        {"monogram with a combining mark", json{{"kind", "monogram"}, {"text", "e\xCC\x81"}}, std::nullopt,
         std::nullopt, false},
        {"monogram with emoji", json{{"kind", "monogram"}, {"text", "\xF0\x9F\x98\x80"}}, std::nullopt,
         std::nullopt, false},
        {"monogram text a number", json{{"kind", "monogram"}, {"text", 12}}, std::nullopt, std::nullopt, false},
        {"icon, other keys dropped", json{{"kind", "icon"}, {"icon", "star"}, {"color", "red"}}, std::nullopt,
         json{{"kind", "icon"}, {"icon", "star"}}, true},
        {"icon is case-sensitive", json{{"kind", "icon"}, {"icon", "Star"}}, std::nullopt, std::nullopt, false},
        {"icon unknown", json{{"kind", "icon"}, {"icon", "rocket"}}, std::nullopt, std::nullopt, false},
        {"image", image, json(to_base64(valid)), image, true},
        {"image padded", image, json(to_base64(odd)), image, true},
        {"image of exactly 64 KiB", image, json(to_base64(padded)), image, true},
        {"image 4096 square", image, json(to_base64(png_with_header(4096, 4096))), image, true},
        {"image one byte over", image, json(to_base64(over)), std::nullopt, false},
        {"image of 32 bytes", image, json(to_base64(short32)), std::nullopt, false},
        {"image without IHDR", image, json(to_base64(no_ihdr)), std::nullopt, false},
        {"image too wide", image, json(to_base64(png_with_header(4097, 1))), std::nullopt, false},
        {"image too tall", image, json(to_base64(png_with_header(1, 4097))), std::nullopt, false},
        {"image header of zero width", image, json(to_base64(png_with_header(0, 1))), std::nullopt, false},
        {"image unpadded", image, json(unpadded), std::nullopt, false},
        {"image as data URL", image, json("data:image/png;base64," + to_base64(valid)), std::nullopt, false},
        {"image with blanks", image, json(" " + to_base64(valid)), std::nullopt, false},
        {"image without png", image, std::nullopt, std::nullopt, false},
        {"image png not text", image, json::array(), std::nullopt, false},
        {"image not a PNG", image, json(to_base64(std::vector<std::uint8_t>(40, 'A'))), std::nullopt, false},
        {"unknown kind", json{{"kind", "emoji"}}, std::nullopt, std::nullopt, false},
        {"kind not text", json{{"kind", 1}}, std::nullopt, std::nullopt, false},
        {"no kind", json::object(), std::nullopt, std::nullopt, false},
        {"text", json("monogram"), std::nullopt, std::nullopt, false},
        {"number", json(3), std::nullopt, std::nullopt, false},
        {"array", json::array({"icon"}), std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = decide_avatar(c.avatar, c.png);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        if (!r) {
            EXPECT_EQ(r.error(), InboxError::bad_avatar) << c.what;
            continue;
        }
        EXPECT_EQ(r->value, c.stored) << c.what;
        // Decoded bytes must come back for accepted images and for nothing else. For an icon row
        // the right side is true, so png has to be empty; for an image row it is false, so png has
        // to hold data.
        EXPECT_EQ(r->png.empty(), !(c.stored && *c.stored == image)) << c.what;
    }
}

// The rendered text is compared byte for byte, so indentation, key order and the final newline all
// count.
TEST(AgentsFileText, LayoutAndEmptyEntries) {
    AgentsFile file;
    file.version = 3;
    file.extra = {{"zeta", json::array({1, 2})}, {"alpha", "/x"}};
    file.agents["b"].name = "B / Lead";
    file.agents["b"].parked = true;
    file.agents["a"].avatar = json{{"kind", "icon"}, {"icon", "leaf"}};
    file.agents["c"];  // carries nothing: left out
    // Unlike "c", this entry holds something, though only a key the registry itself does not know.
    file.agents["d"].extra = {{"color", "red"}};
    EXPECT_EQ(*render_agents_file(file), golden("agents_layout.json"));
    // With no agents the file still has an empty "agents" object and version 1. Clearing the last
    // entry in a later test must lead back to this same text.
    EXPECT_EQ(*render_agents_file(AgentsFile{}), "{\n  \"agents\": {},\n  \"version\": 1\n}\n");
}

// An avatar change and a rename, each with its effect on disk.
class RegistryOps : public ::testing::Test {
protected:
    // "ops" comes first in the configuration, and the rename test relies on that when it reads
    // agents[0]. Both agents get an inbox, so a snapshot shows two.
    void SetUp() override {
        s.configure({"ops", "data"});
        s.make_inbox("ops");
        s.make_inbox("data");
    }
    // A null agent stands for a missing argument, and a value of none clears the avatar. The
    // operation's result is returned untouched so that each test can check its error.
    Result<json> avatar(const char* agent, std::optional<json> value, std::optional<json> png = std::nullopt) {
        return run_set_avatar(s.store(), arg(agent), value, png);
    }
    Result<json> rename(const char* agent, std::optional<json> name) {
        return run_update_agent(s.store(), arg(agent), name);
    }
    // Returns the raw text instead of parsed JSON, so tests also catch changes in layout.
    std::string agents_json() { return read_file(s.root() / "zelk/agents.json"); }
    FixtureStore s;
};

TEST_F(RegistryOps, MonogramThenNoneRemovesTheEntry) {
    ASSERT_EQ(error_of(avatar("ops", json{{"kind", "monogram"}, {"text", " ab "}})), std::nullopt);
    EXPECT_EQ(agents_json(), golden("avatar_monogram.json"));
    ASSERT_EQ(error_of(avatar("ops", std::nullopt)), std::nullopt);
    // The avatar was all that the "ops" entry held. Clearing it drops the whole entry instead of
    // leaving an empty object behind.
    EXPECT_EQ(agents_json(), "{\n  \"agents\": {},\n  \"version\": 1\n}\n");
}

TEST_F(RegistryOps, ImageIsWrittenShownAndRemovedAfterTheRecord) {
    const auto png = png_with_header(8, 8);
    ASSERT_EQ(error_of(avatar("ops", json{{"kind", "image"}}, json(to_base64(png)))), std::nullopt);
    // The file must hold exactly the decoded bytes that were passed in, with no re-encoding.
    EXPECT_EQ(read_file(s.root() / "zelk/avatars/ops.png"), std::string(png.begin(), png.end()));
    struct stat st {};
    ASSERT_EQ(::stat((s.root() / "zelk/avatars").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the avatars folder is open to
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(agents_json().find("\"kind\": \"image\""), std::string::npos);
    auto snap = load_snapshot(s.store());
    ASSERT_EQ(snap.inboxes.size(), 2u);
    // Finds "ops" without relying on the order of inboxes in the snapshot. The size check above
    // makes both indexes valid.
    const auto& shown = snap.inboxes[0].agent == "ops" ? snap.inboxes[0] : snap.inboxes[1];
    ASSERT_TRUE(shown.avatar);
    // The snapshot hands the picture out as a data URL, a form that decide_avatar refuses as
    // input. Input must be bare base64.
    EXPECT_EQ((*shown.avatar)["src"], "data:image/png;base64," + to_base64(png));

    ASSERT_EQ(error_of(avatar("ops", json{{"kind", "icon"}, {"icon", "bolt"}})), std::nullopt);
    // Changing to another kind of avatar must also delete the picture, as no record names it any
    // more.
    EXPECT_FALSE(present(s.root() / "zelk/avatars/ops.png"));
    EXPECT_NE(agents_json().find("\"icon\": \"bolt\""), std::string::npos);
}

TEST_F(RegistryOps, ImageKeptWhenTheRecordCannotBeSaved) {
    // A refused save keeps the old picture: the record still names it.
    const auto png = png_with_header(8, 8);
    ASSERT_EQ(error_of(avatar("ops", json{{"kind", "image"}}, json(to_base64(png)))), std::nullopt);
    ::chmod((s.root() / "zelk/agents.json").c_str(), 0644);
    // Mode 0644 lets group and others read the file, and that alone gets the save refused. The
    // owner could still write to it, so the error comes from checking the mode and not from a
    // failed write.
    EXPECT_EQ(error_of(avatar("ops", std::nullopt)), InboxError::permissions);
    // This holds only if the picture is deleted after the record is saved. Deleting it first would
    // leave a record naming a missing file.
    EXPECT_TRUE(present(s.root() / "zelk/avatars/ops.png"));
}

TEST_F(RegistryOps, ArgumentAndAgentFailuresWriteNothing) {
    struct Case {
        const char* what;
        // The call is wrapped so that it runs inside the loop, after the tree has been marked, and
        // not while the table is built.
        std::function<Result<json>()> op;
        InboxError error;
    };
    // Some rows fix the order of checks: a bad avatar for "nobody" reports bad_avatar, so the
    // value is judged before the agent is looked up. The "DATA" row shows that an agent with no
    // stored name still holds its folder name, in any letter case.
    const Case cases[] = {
        {"avatar without agent", [&] { return avatar(nullptr, std::nullopt); }, InboxError::bad_args},
        {"avatar agent not text", [&] { return run_set_avatar(s.store(), json(1), std::nullopt, std::nullopt); },
         InboxError::bad_args},
        {"bad avatar before the agent check", [&] { return avatar("nobody", json{{"kind", "x"}}); },
         InboxError::bad_avatar},
        {"avatar of an unknown agent", [&] { return avatar("nobody", std::nullopt); }, InboxError::unknown_id},
        {"rename without name", [&] { return rename("ops", std::nullopt); }, InboxError::bad_args},
        {"rename name not text", [&] { return rename("ops", json(true)); }, InboxError::bad_args},
        {"rename without agent", [&] { return rename(nullptr, json("X")); }, InboxError::bad_args},
        {"rename to a bad name", [&] { return rename("ops", json("a\tb")); }, InboxError::bad_name},
        {"rename an unknown agent", [&] { return rename("nobody", json("X")); }, InboxError::unknown_id},
        {"rename to another's folder name", [&] { return rename("ops", json("DATA")); }, InboxError::name_taken},
    };
    // One baseline serves all rows, since no operation may change the tree. A file left by one row
    // would also fail the rows after it.
    const auto before = tree_marks(s.root());
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.op()), c.error) << c.what;
        EXPECT_EQ(tree_marks(s.root()), before) << c.what;
    }
}

TEST_F(RegistryOps, RenameStoresTrimmedNameAndRefreshesAgentsMd) {
    ASSERT_EQ(error_of(rename("ops", json("  Operations  "))), std::nullopt);
    EXPECT_EQ(agents_json(), golden("rename_ops.json"));
    EXPECT_NE(read_file(s.root() / "AGENTS.md").find("Operations"), std::string::npos);
    // Its own name in other letters is allowed; another agent's is not.
    EXPECT_EQ(error_of(rename("ops", json("OPERATIONS"))), std::nullopt);
    // The stored name is now "OPERATIONS" from the rename just above, and it blocks "data" in
    // lower case too.
    EXPECT_EQ(error_of(rename("data", json("operations"))), InboxError::name_taken);
    auto cfg = load_config(s.root());
    ASSERT_TRUE(cfg.ok());
    // The second rename differed only in letter case but was still saved, so the new spelling
    // replaces the old one.
    EXPECT_EQ(cfg->agents[0].name, "OPERATIONS");
}

TEST_F(RegistryOps, UnknownKeysSurviveEverySave) {
    // Unknown keys sit at three levels: beside "agents", inside the entry of "ops", and in "gone",
    // which is not a configured agent. The two saves then change an existing entry and add a new
    // one.
    write_file(s.root() / "zelk/agents.json",
               R"({"version":2,"theme":{"x":[1]},"agents":{"ops":{"name":"Ops","color":"red"},"gone":{"z":1}}})");
    ASSERT_EQ(error_of(rename("ops", json("Ops Two"))), std::nullopt);
    ASSERT_EQ(error_of(avatar("data", json{{"kind", "icon"}, {"icon", "flag"}})), std::nullopt);
    EXPECT_EQ(agents_json(), golden("unknown_keys_kept.json"));
}

// A file that cannot be used does not block the operation. Its text is moved to
// agents.json.unreadable and the save starts from an empty registry.
TEST_F(RegistryOps, UnusableFileIsSetAsideBeforeTheSave) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The last row is valid JSON with one field of the wrong type, in the entry of an agent that
    // is not being renamed. That is enough to set the whole file aside.
    const Case cases[] = {
        {"2 MiB", "{\"agents\":{}," + std::string(2 * 1024 * 1024, ' ') + "}"},
        {"not JSON", "{\"agents\": {\"ops\": {\"name\": \"Old\"}"},
        {"parked as text", R"({"agents":{"data":{"name":"D","parked":"yes"}}})"},
    };
    for (const auto& c : cases) {
        write_file(s.root() / "zelk/agents.json", c.text);
        // Clears the copy left by the previous row, so the check below sees only this row's. On
        // the first pass there is nothing to remove, which fs::remove does not treat as an error.
        fs::remove(s.root() / "zelk/agents.json.unreadable");
        ASSERT_EQ(error_of(rename("ops", json("Operations"))), std::nullopt) << c.what;
        EXPECT_EQ(read_file(s.root() / "zelk/agents.json.unreadable"), c.text) << c.what;
        // The golden file is the one for a rename with no earlier agents file, so nothing from the
        // unusable text is carried over, not even the name "D".
        EXPECT_EQ(agents_json(), golden("rename_ops.json")) << c.what;
    }
    // The same through an avatar change.
    write_file(s.root() / "zelk/agents.json", "[]");
    ASSERT_EQ(error_of(avatar("data", json{{"kind", "monogram"}, {"text", "D"}})), std::nullopt);
    // The copy from the last loop pass was not removed, so this also shows that a newer unusable
    // file replaces an older one set aside.
    EXPECT_EQ(read_file(s.root() / "zelk/agents.json.unreadable"), "[]");
    EXPECT_EQ(agents_json(), "{\n  \"agents\": {\n    \"data\": {\n      \"avatar\": {\n        \"kind\": "
                             "\"monogram\",\n        \"text\": \"D\"\n      }\n    }\n  },\n  \"version\": 1\n}\n");
}

}  // namespace
}  // namespace zelk::inbox::testing
