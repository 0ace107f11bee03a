/*
 * Pins how the store's records are read from JSON, written back and judged. Most tests are tables
 * of a text and the answer wanted: a text goes through a reader, which gives the record or an
 * error with a message, and the written form is compared byte for byte or read back to an equal
 * record. Item, state and command records come first, then the sidecar with its entries, results
 * and redactions. The readers are strict about number forms and required fields but ignore unknown
 * keys, so files with extra fields still load. File-based cases work in a temporary folder of
 * their own.
 */
#include "agent_inbox/store/model.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace zelk::inbox {
namespace {

using namespace testing;

// The smallest object form that reads: the optional hotkey is absent. The sha256 is just "ab",
// since the reader asks for a string and does not check that it looks like a digest. Many cases
// below are this text with one change, so altering it alters them too.
const std::string kMeta =
    R"({"agent" : "ops", "byteLength" : 3, "id" : 7, "pinned" : false, "sha256" : "ab", "timestamp" : "2025-01-31T09:05:07Z", "title" : "t"})";

// Takes the text by value, so kMeta itself stays as it is, and changes the first match only.
// Replacing "id" with a hotkey field followed by "id" therefore inserts a key. A pattern that is
// not found aborts the test program, because a case would otherwise run on unchanged text and
// prove nothing.
std::string with(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) std::abort();
    return text.replace(at, from.size(), to);
}

TEST(ItemRecords, ItemMetaReadingTable) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // The array form lists the fields in the object's key order, with the hotkey third. A null
    // there stands for no hotkey and cannot be skipped, as the later values are found by position:
    // eight values read, nine are too many. Numbers are judged by how they are written, so 7.0 and
    // 7e0 are refused for an id although they equal 7. A repeated key is refused too; neither
    // value wins.
    const Case cases[] = {
        {"plain", kMeta, true},
        {"hotkey null", with(kMeta, R"("id")", R"("hotkey" : null, "id")"), true},
        {"hotkey", with(kMeta, R"("id")", R"("hotkey" : {"display" : "Cmd+Opt+1", "keyCode" : 18, "modifiers" : 2304}, "id")"), true},
        {"hotkey as array", with(kMeta, R"("id")", R"("hotkey" : ["Cmd+Opt+1", 18, 2304], "id")"), true},
        {"unknown keys", with(kMeta, R"("id")", R"("extra" : {"x" : [1, {"y" : null}]}, "id")"), true},
        {"array form", R"(["ops", 3, null, 7, false, "ab", "2025-01-31T09:05:07Z", "t"])", true},
        {"array form without the optional", R"(["ops", 3])", false},
        {"array form too long", R"(["ops", 3, null, 7, false, "ab", "x", "t", 1])", false},
        {"hotkey incomplete", with(kMeta, R"("id")", R"("hotkey" : {"display" : "x", "keyCode" : 18}, "id")"), false},
        {"modifiers too large", with(kMeta, R"("id")", R"("hotkey" : {"display" : "x", "keyCode" : 18, "modifiers" : 4294967296}, "id")"), false},
        {"id negative", with(kMeta, R"("id" : 7)", R"("id" : -1)"), false},
        {"id as 7.0", with(kMeta, R"("id" : 7)", R"("id" : 7.0)"), false},
        {"id with exponent", with(kMeta, R"("id" : 7)", R"("id" : 7e0)"), false},
        {"byteLength 1.5", with(kMeta, R"("byteLength" : 3)", R"("byteLength" : 1.5)"), false},
        {"byteLength past 64 bits", with(kMeta, R"("byteLength" : 3)", R"("byteLength" : 18446744073709551616)"), false},
        {"pinned as text", with(kMeta, R"("pinned" : false)", R"("pinned" : "false")"), false},
        {"title null", with(kMeta, R"("title" : "t")", R"("title" : null)"), false},
        {"title missing", with(kMeta, R"(, "title" : "t")", ""), false},
        {"key twice", with(kMeta, R"("id" : 7)", R"("id" : 7, "id" : 8)"), false},
        {"top-level text", R"("ops")", false},
        {"trailing text", kMeta + " x", false},
    };
    for (const auto& c : cases) {
        auto r = read_item_meta_text(c.text);
        EXPECT_EQ(r.ok(), c.reads) << c.name << (r.ok() ? "" : ": " + r.error().message);
    }
    // A null hotkey and a missing one give the same record, and writing leaves the key out, so
    // null does not survive a read and write.
    auto m = read_item_meta_text(with(kMeta, R"("id")", R"("hotkey" : null, "id")"));
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m->hotkey.has_value());
    EXPECT_EQ(write_item_meta(*m).find("hotkey"), std::string::npos);
}

// Damaged item files: each is refused (never a crash or a hang), with
// `too_large` for the files over the cap and `io` for the rest.
TEST(ItemRecords, CorruptedFiles) {
    TempDir t;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        InboxError error;
    };
    // An array at the top level is a legal form in itself; [1, 2, 3] fails because its values do
    // not fit the fields. The byte-order mark is refused, not skipped.
    const Case cases[] = {
        {"not JSON", [](const fs::path& p) { write_file(p, "not json at all"); }, InboxError::io},
        {"truncated", [](const fs::path& p) { write_file(p, kMeta.substr(0, kMeta.size() / 2)); }, InboxError::io},
        {"top-level array", [](const fs::path& p) { write_file(p, "[1, 2, 3]"); }, InboxError::io},
        {"byte-order mark", [](const fs::path& p) { write_file(p, "\xEF\xBB\xBF" + kMeta); }, InboxError::io},
        {"100,000 nested brackets",
         [](const fs::path& p) { write_file(p, std::string(100'000, '[') + std::string(100'000, ']')); },
         InboxError::io},
        {"NUL bytes", [](const fs::path& p) { write_file(p, std::string(100, '\0')); }, InboxError::io},
        {"one byte over the cap",
         [](const fs::path& p) {
             std::string text = kMeta;
             // Spaces after the closing brace keep the JSON valid, so the size alone can cause the
             // refusal. The subtraction is unsigned and needs kMeta to be no longer than the cap.
             text.append(kMetaCap + 1 - text.size(), ' ');
             write_file(p, text);
         },
         InboxError::too_large},
        {"sparse 5 GiB",
         [](const fs::path& p) {
             write_file(p, kMeta);
             // Lengthens the file to 5368709120 bytes without writing them; the gap reads as
             // zeros. The size no longer fits in 32 bits, so a length cut down to that width would
             // look small. A failed ASSERT here leaves the lambda, not the whole test.
             ASSERT_EQ(::truncate(p.c_str(), 5LL << 30), 0);
         },
         InboxError::too_large},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name for each case (1.json, 2.json and so on), so no case reads what an earlier
        // one left.
        const fs::path p = t / (std::to_string(++n) + ".json");
        c.make(p);
        auto r = read_item_meta(p);
        // Must stop here on a successful read, since the next line asks for the error.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // Exactly at the cap is read.
    std::string text = kMeta;
    // One byte less than the refused file above, which places the limit: the cap itself is still
    // allowed.
    text.append(kMetaCap - text.size(), ' ');
    write_file(t / "cap.json", text);
    auto at_cap = read_item_meta(t / "cap.json");
    ASSERT_TRUE(at_cap.ok());
    // Two layers to check before use: the read may fail, and a read that worked may still hold no
    // record.
    ASSERT_TRUE(at_cap->has_value());
    EXPECT_EQ((*at_cap)->meta.id, 7u);
}

TEST(ItemRecords, FileTimeInNanoseconds) {
    TempDir t;
    write_file(t / "7.json", kMeta);
    // The seconds are the same instant as the timestamp in kMeta, and the nanoseconds are simply
    // added: 1738314307 * 1000000000 + 123456789.
    set_mtime(t / "7.json", 1'738'314'307, 123'456'789);
    auto r = read_item_meta(t / "7.json");
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->mtime_ns, 1'738'314'307'123'456'789);
    // The nanosecond part counts forward even before 1970, so -2 s plus 500000000 ns is -1.5 s, or
    // -1500000000 ns. Subtracting it would give -2.5 s.
    set_mtime(t / "7.json", -2, 500'000'000);  // before 1970
    EXPECT_EQ((*read_item_meta(t / "7.json"))->mtime_ns, -1'500'000'000);
    // A file that does not exist is not an error: the result is ok and holds no record.
    EXPECT_FALSE(read_item_meta(t / "8.json")->has_value());
}

TEST(ItemRecords, StateFiles) {
    auto full = read_state_in(R"({"historyIds" : [1, 2], "nextId" : 3, "queueIds" : [2], "extra" : 1})");
    ASSERT_TRUE(full.ok());
    // StateIn takes the next id first, then the history, then the queue, which is also the order
    // of the array form. The unknown key "extra" has left no trace.
    EXPECT_EQ(*full, (StateIn{3, {1, 2}, {2}}));
    // A missing queue reads as empty and is written out as an empty array, so one read and write
    // adds the key.
    auto no_queue = read_state_in(R"({"historyIds" : [5], "nextId" : 6})");
    ASSERT_TRUE(no_queue.ok());
    EXPECT_TRUE(no_queue->queue_ids.empty());
    EXPECT_EQ(write_state_json(no_queue->history_ids, no_queue->next_id, no_queue->queue_ids),
              "{\n  \"historyIds\" : [\n    5\n  ],\n  \"nextId\" : 6,\n  \"queueIds\" : [\n\n  ]\n}");
    // Null stands for an absent queue. The history has no such leeway: null there is among the
    // refused texts below.
    EXPECT_TRUE(read_state_in(R"({"historyIds" : [], "nextId" : 1, "queueIds" : null})").ok());
    // The next id is signed and its sign is not checked on reading; id_below is what copes with a
    // negative one.
    EXPECT_EQ(read_state_in(R"({"historyIds" : [], "nextId" : -4})")->next_id, -4);
    EXPECT_TRUE(read_state_in(R"([1, [1]])").ok());  // array form: nextId, historyIds
    for (const char* bad : {R"({"nextId" : 1})", R"({"historyIds" : [-1], "nextId" : 1})",
                            R"({"historyIds" : [1.5], "nextId" : 1})", R"({"historyIds" : null, "nextId" : 1})",
                            R"({"historyIds" : [], "nextId" : 1, "nextId" : 2})", "[]"})
        EXPECT_FALSE(read_state_in(bad).ok()) << bad;

    // The ids keep the order of the file, here 3 before 1; neither reading nor writing sorts them.
    auto cmds = read_commands_state_text(R"({"ids" : [3, 1], "nextId" : 4})");
    ASSERT_TRUE(cmds.ok());
    EXPECT_EQ(*cmds, (CommandsState{{3, 1}, 4}));
    EXPECT_EQ(write_commands_state(*cmds), "{\n  \"ids\" : [\n    3,\n    1\n  ],\n  \"nextId\" : 4\n}");
    EXPECT_FALSE(read_commands_state_text(R"({"ids" : []})").ok());
}

// The item and state files are written straight from their records; each
// text is byte for byte the spaced text of the record's tree (keys in byte
// order), and reads back to the same record.
TEST(ItemRecords, WrittenTextIsTheSpacedTextOfTheTree) {
    // The NUL is appended as a single character because a string built from a literal would end at
    // it. The last text has characters of two, three and four UTF-8 bytes, which must pass through
    // unescaped.
    const std::string texts[] = {"",
                                 "plain",
                                 "quote \" backslash \\ slash / ",
                                 std::string("controls \x01\x1f\x7f and NUL ") + '\0',
                                 "\b\f\n\r\t",
                                 "\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80"};
    // UINT32_MAX is the largest modifiers value that reads; the tables above refuse 4294967296,
    // one more.
    const std::optional<Hotkey> hotkeys[] = {std::nullopt, Hotkey{"Ctrl+Alt+1", 10, 2304},
                                             Hotkey{"", 0, UINT32_MAX}};
    for (const std::string& t : texts) {
        for (const auto& hotkey : hotkeys) {
            SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(t) << ", hotkey "
                                              << hotkey.has_value());
            // Filled by position: agent, byte length, hotkey, id, pinned, sha256, timestamp,
            // title. The same text goes into the four string fields, so each is checked for
            // escaping. Pinned follows the presence of a hotkey so that both of its values occur,
            // and UINT64_MAX would show a length passing through a signed type.
            ItemMeta m{t, UINT64_MAX, hotkey, 7, hotkey.has_value(), t, t, t};
            json tree = {{"agent", t},     {"byteLength", UINT64_MAX}, {"id", 7}, {"pinned", hotkey.has_value()},
                         {"sha256", t},    {"timestamp", t},          {"title", t}};
            // Added last, yet it must come out between byteLength and id: the tree sorts its keys,
            // and the direct writer has to place the hotkey there by itself.
            if (hotkey)
                tree["hotkey"] = {{"display", hotkey->display},
                                  {"keyCode", hotkey->key_code},
                                  {"modifiers", hotkey->modifiers}};
            const std::string text = write_item_meta(m);
            EXPECT_EQ(text, write_spaced_json(tree));
            auto back = read_item_meta_text(text);
            ASSERT_TRUE(back.ok()) << back.error().message;
            EXPECT_EQ(*back, m);
        }
    }

    // The extremes of both number types: a negative and the largest signed next id, and the
    // largest unsigned id. Id UINT64_MAX lies above its next id and still reads back, so the
    // reader does not compare the two.
    const StateIn states[] = {{1, {}, {}}, {-4, {1, 2}, {}}, {INT64_MAX, {3}, {UINT64_MAX, 0}}};
    for (const StateIn& st : states) {
        const std::string text = write_state_json(st.history_ids, st.next_id, st.queue_ids);
        // The keys are given out of order on purpose of no effect: the tree sorts them to
        // historyIds, nextId, queueIds, as in the direct text.
        json tree = {{"nextId", st.next_id}, {"historyIds", st.history_ids}, {"queueIds", st.queue_ids}};
        EXPECT_EQ(text, write_spaced_json(tree));
        EXPECT_EQ(read_state_in(text).value(), st);
        // CommandsState takes the ids before the next id, the reverse of StateIn.
        const CommandsState cmds{st.history_ids, st.next_id};
        EXPECT_EQ(write_commands_state(cmds), write_spaced_json(json{{"ids", cmds.ids}, {"nextId", cmds.next_id}}));
        EXPECT_EQ(read_commands_state_text(write_commands_state(cmds)).value(), cmds);
    }
}

// What a reader says about a bad field: its name and what it wanted.
TEST(ItemRecords, ReadingErrorTexts) {
    struct Case {
        std::optional<std::string> got;
        const char* message;
    };
    // Turns a read of any record type into its message, or nothing if it succeeded. A text that
    // wrongly reads then shows up as a failed comparison, and no error is asked of a good result.
    auto error_of = [](const auto& read) { return read ? std::nullopt : std::optional<std::string>(read.error().message); };
    auto meta = [&](const std::string& text) { return error_of(read_item_meta_text(text)); };
    auto state = [&](const std::string& text) { return error_of(read_state_in(text)); };
    auto cmds = [&](const std::string& text) { return error_of(read_commands_state_text(text)); };
    // The readers run while this table is built, so the loop only compares. Missing fields are
    // reported in the order of the array form: an empty state array names nextId, not historyIds.
    // A fault inside a hotkey names the inner field, such as modifiers, without the outer one. For
    // nextId, 1.5 is not an integer at all, while 9223372036854775808 is one but lies one past the
    // signed 64-bit range, hence two messages.
    const Case cases[] = {
        {meta(R"("ops")"), "expected ItemMeta as an object or an array"},
        {meta(R"(["ops", 3, null, 7, false, "ab", "x", "t", 1])"), "too many values for ItemMeta"},
        {meta(R"(["ops", 3])"), "missing field `id`"},
        {meta(with(kMeta, R"(, "title" : "t")", "")), "missing field `title`"},
        {meta(with(kMeta, R"("title" : "t")", R"("title" : null)")), "field `title`: expected a string"},
        {meta(with(kMeta, R"("id" : 7)", R"("id" : -1)")), "field `id`: expected an unsigned integer"},
        {meta(with(kMeta, R"("pinned" : false)", R"("pinned" : 0)")), "field `pinned`: expected true or false"},
        {meta(with(kMeta, R"("id")", R"("hotkey" : "x", "id")")), "expected Hotkey as an object or an array"},
        {meta(with(kMeta, R"("id")", R"("hotkey" : ["x", 1, 2, 3], "id")")), "too many values for Hotkey"},
        {meta(with(kMeta, R"("id")", R"("hotkey" : {"display" : "x", "keyCode" : 18}, "id")")),
         "missing field `modifiers`"},
        {meta(with(kMeta, R"("id")", R"("hotkey" : {"display" : 1, "keyCode" : 18, "modifiers" : 1}, "id")")),
         "field `display`: expected a string"},
        {meta(with(kMeta, R"("id")", R"("hotkey" : {"display" : "x", "keyCode" : 18, "modifiers" : 4294967296}, "id")")),
         "field `modifiers`: expected a 32-bit unsigned integer"},
        {state("[]"), "missing field `nextId`"},
        {state("7"), "expected StateIn as an object or an array"},
        {state(R"({"nextId" : 1})"), "missing field `historyIds`"},
        {state(R"({"historyIds" : null, "nextId" : 1})"), "field `historyIds`: expected an array of ids"},
        {state(R"({"historyIds" : [1, "2"], "nextId" : 1})"), "field `historyIds`: expected an unsigned integer"},
        {state(R"({"historyIds" : [], "nextId" : 1, "queueIds" : {}})"), "field `queueIds`: expected an array of ids"},
        {state(R"({"historyIds" : [], "nextId" : 1.5})"), "field `nextId`: expected an integer"},
        {state(R"({"historyIds" : [], "nextId" : 9223372036854775808})"), "field `nextId`: expected a 64-bit integer"},
        {cmds(R"({"ids" : []})"), "missing field `nextId`"},
        {cmds(R"([[1], 2, 3])"), "too many values for CommandsState"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, std::optional<std::string>(c.message));
}

// Valid item ids run from 1 to 9999999999, ten digits at most. id_below compares an unsigned id
// with a signed next id, where a plain cast in either direction would go wrong at the ends.
TEST(ItemRecords, IdRanges) {
    EXPECT_FALSE(is_valid_item_id(0));
    EXPECT_TRUE(is_valid_item_id(1));
    EXPECT_TRUE(is_valid_item_id(9'999'999'999ULL));
    EXPECT_FALSE(is_valid_item_id(10'000'000'000ULL));
    EXPECT_TRUE(id_below(3, 4));
    EXPECT_FALSE(id_below(4, 4));
    EXPECT_FALSE(id_below(0, -1));  // a negative next id: nothing lies below it
    // Cast to signed, UINT64_MAX would become -1 and seem to lie below the next id.
    EXPECT_FALSE(id_below(UINT64_MAX, INT64_MAX));
    EXPECT_TRUE(id_below(static_cast<std::uint64_t>(INT64_MAX) - 1, INT64_MAX));
}

TEST(ItemRecords, SavedReferences) {
    struct Case {
        const char* text;
        std::optional<SavedRef> ref;
    };
    // Items and pins need an agent; a command has none, and one that is given is dropped, so the
    // expected agent is empty. The id has to be written as an unsigned integer, but its range is
    // not checked: 0 and 10000000000 pass here though is_valid_item_id refuses both. Unlike the
    // records above, a reference has no array form.
    const Case cases[] = {
        {R"({"kind" : "item", "agent" : "ops", "id" : 3})", SavedRef{RefKind::item, "ops", 3}},
        {R"({"kind" : "pin", "agent" : "ops", "id" : 0, "x" : 1})", SavedRef{RefKind::pin, "ops", 0}},
        {R"({"kind" : "command", "agent" : "ops", "id" : 10000000000})", SavedRef{RefKind::command, "", 10'000'000'000}},
        {R"({"kind" : "item", "id" : 3})", std::nullopt},
        {R"({"kind" : "item", "agent" : 1, "id" : 3})", std::nullopt},
        {R"({"kind" : "item", "agent" : "ops", "id" : 3.0})", std::nullopt},
        {R"({"kind" : "item", "agent" : "ops", "id" : -1})", std::nullopt},
        {R"({"kind" : "item", "agent" : "ops", "id" : -0})", std::nullopt},
        {R"({"kind" : "command", "id" : -0})", std::nullopt},
        {R"({"kind" : "item", "agent" : "ops", "id" : "3"})", std::nullopt},
        {R"({"kind" : "other", "id" : 3})", std::nullopt},
        {R"({"id" : 3})", std::nullopt},
        {R"(["item", "ops", 3])", std::nullopt},
    };
    for (const auto& c : cases) {
        // The parsed value is used without a check, so each text in the table must be valid JSON,
        // including those that are refused as references.
        auto r = parse_saved_ref(*parse_json(c.text));
        if (c.ref) {
            ASSERT_TRUE(r.ok()) << c.text;
            EXPECT_EQ(*r, *c.ref) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), InboxError::bad_args) << c.text;
        }
    }
    // A command is written without its agent even when the struct carries one, matching what the
    // parser keeps.
    EXPECT_EQ(saved_ref_value({RefKind::command, "ops", 4}).dump(), R"({"id":4,"kind":"command"})");
    EXPECT_EQ(saved_ref_value({RefKind::pin, "ops", 4}).dump(), R"({"agent":"ops","id":4,"kind":"pin"})");
    EXPECT_EQ(saved_ref_value({RefKind::item, "ops", 4}).dump(), R"({"agent":"ops","id":4,"kind":"item"})");
}

// Declared early because the next test needs it before its definition in the sidecar part.
Decoded<Sidecar> sidecar_of(const std::string& text);

// A written -0 is a signed zero: where a record wants an unsigned number
// it is refused like any negative number, never read as 0. A signed field
// (nextId) still takes it.
TEST(ItemRecords, MinusZeroWhereAnUnsignedNumberIsExpected) {
    // The fields that follow the id, valid throughout, so the -0 placed in front of them is the
    // one reason for a refusal.
    const char* const meta_tail = R"("pinned" : false, "sha256" : "x", "timestamp" : "t", "title" : "t"})";
    struct Case {
        const char* name;
        std::function<bool()> reads;
    };
    const Case cases[] = {
        {"meta id", [&] { return read_item_meta_text(std::string(R"({"agent" : "a", "byteLength" : 1, "id" : -0, )") + meta_tail).ok(); }},
        {"meta byteLength", [&] { return read_item_meta_text(std::string(R"({"agent" : "a", "byteLength" : -0, "id" : 1, )") + meta_tail).ok(); }},
        {"hot key code", [] { return read_hotkey(*parse_json(R"({"display" : "x", "keyCode" : -0, "modifiers" : 1})")).ok(); }},
        {"history id", [] { return read_state_in(R"({"historyIds" : [1, -0], "nextId" : 3})").ok(); }},
        {"queue id", [] { return read_state_in(R"({"historyIds" : [1], "nextId" : 3, "queueIds" : [-0]})").ok(); }},
        {"saved command id", [] { return read_commands_state_text(R"({"ids" : [-0], "nextId" : 1})").ok(); }},
        {"sidecar lastSeenId", [] { return sidecar_of(R"({"lastSeenId" : -0})").ok(); }},
        {"sidecar version", [] { return sidecar_of(R"({"version" : -0})").ok(); }},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.reads()) << c.name;
    // The same texts with 0 read (where 0 is allowed at all).
    EXPECT_TRUE(read_state_in(R"({"historyIds" : [1, 0], "nextId" : 3})").ok());
    // The counterpart with a plain 0 shows that the sign is what gets refused, not the value.
    EXPECT_TRUE(sidecar_of(R"({"lastSeenId" : 0})").ok());
    EXPECT_EQ(read_state_in(R"({"historyIds" : [], "nextId" : -0})")->next_id, 0);
}

// ------------------------------------------------------------ sidecar

Decoded<Sidecar> sidecar_of(const std::string& text) {
    auto v = parse_json(text);
    // A syntax error comes back through the same error type as a bad field, so a case that expects
    // a refusal cannot tell the two apart.
    if (!v) return v.error();
    return read_sidecar_value(*v);
}

// Each field of a sidecar may be absent, so an empty object reads as a complete record, equal to a
// fresh one for an agent with an empty name.
TEST(SidecarRecord, Defaults) {
    auto s = sidecar_of("{}");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->version, 1u);
    EXPECT_EQ(s->agent, "");
    EXPECT_EQ(s->run_by, "me");
    EXPECT_EQ(s->last_seen_id, 0u);
    EXPECT_FALSE(s->last_seen.has_value());
    EXPECT_TRUE(s->runs.empty());
    EXPECT_TRUE(s->items.empty());
    EXPECT_EQ(*s, fresh_sidecar(""));
    // Null counts as absent for lastSeen; runs, items and version refuse it, as the table below
    // shows.
    EXPECT_FALSE(sidecar_of(R"({"lastSeen" : null})")->last_seen.has_value());
}

TEST(SidecarRecord, ReadingTable) {
    const std::string entry = R"({"state" : "done", "stateAt" : "2025-01-31T09:05:07.000Z"})";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // Item keys must be plain decimal numbers that fit 64 bits. Since 07 and +7 are refused, one
    // item cannot appear under two spellings. A state is one of seven names, or an object with
    // that name as its one key and null as the value. In the array form the five optional slots
    // come first as null, then state and stateAt, and what follows may be left off. Version 2
    // reads, so this step checks the number's type and range, not whether the version is
    // supported.
    const Case cases[] = {
        {"item key 7", R"({"items" : {"7" : )" + entry + "}}", true},
        {"item key 0", R"({"items" : {"0" : )" + entry + "}}", true},
        {"item key 07", R"({"items" : {"07" : )" + entry + "}}", false},
        {"item key +7", R"({"items" : {"+7" : )" + entry + "}}", false},
        {"item key -7", R"({"items" : {"-7" : )" + entry + "}}", false},
        {"item key 7a", R"({"items" : {"7a" : )" + entry + "}}", false},
        {"item key past 64 bits", R"({"items" : {"18446744073709551616" : )" + entry + "}}", false},
        {"entry without state", R"({"items" : {"7" : {"stateAt" : "x"}}})", false},
        {"entry without stateAt", R"({"items" : {"7" : {"state" : "done"}}})", false},
        {"state as a one-key object", R"({"items" : {"7" : {"state" : {"done" : null}, "stateAt" : "x"}}})", true},
        {"state object with a value", R"({"items" : {"7" : {"state" : {"done" : 1}, "stateAt" : "x"}}})", false},
        {"state outside the seven", R"({"items" : {"7" : {"state" : "lost", "stateAt" : "x"}}})", false},
        {"state as a number", R"({"items" : {"7" : {"state" : 3, "stateAt" : "x"}}})", false},
        {"entry as an array", R"({"items" : {"7" : [null, null, null, null, null, "sent", "x"]}})", true},
        {"notes null", R"({"items" : {"7" : {"state" : "sent", "stateAt" : "x", "notes" : null}}})", true},
        {"note without sentAt", R"({"items" : {"7" : {"state" : "sent", "stateAt" : "x", "notes" : [{"kind" : "note", "text" : "t", "undoableUntil" : "u"}]}}})", false},
        {"runs null", R"({"runs" : null})", false},
        {"items null", R"({"items" : null})", false},
        {"items an array", R"({"items" : []})", false},
        {"version null", R"({"version" : null})", false},
        {"version 2^32", R"({"version" : 4294967296})", false},
        {"version 2", R"({"version" : 2})", true},
        {"version 1.5", R"({"version" : 1.5})", false},
        {"negative metaMtime", R"({"items" : {"7" : {"metaMtime" : -5, "state" : "done", "stateAt" : "x"}}})", true},
        {"lastSeen without metaAt", R"({"lastSeen" : {"sha256" : "a"}})", false},
        {"run without members", R"({"runs" : {"r1" : {"title" : "t", "createdAt" : "c"}}})", false},
        {"member without sha256", R"({"runs" : {"r1" : {"title" : "t", "createdAt" : "c", "members" : [{"id" : 1, "title" : "t"}]}}})", false},
        {"sidecar as an array", R"([1, "ops", "me", 0, null, {}, {}])", true},
        {"sidecar array too long", R"([1, "ops", "me", 0, null, {}, {}, 1])", false},
        {"top-level text", R"("x")", false},
    };
    for (const auto& c : cases) {
        auto r = sidecar_of(c.text);
        EXPECT_EQ(r.ok(), c.reads) << c.name << (r.ok() ? "" : ": " + r.error().message);
    }
    auto named = sidecar_of(R"({"items" : {"7" : {"state" : "lost", "stateAt" : "x"}}})");
    ASSERT_FALSE(named.ok());
    // The message has to quote the bad state and also mention an accepted one, so a reader of it
    // can see what was allowed.
    EXPECT_NE(named.error().message.find("lost"), std::string::npos);
    EXPECT_NE(named.error().message.find("review"), std::string::npos);
}

TEST(SidecarRecord, ResultReadingTable) {
    // The smallest result that reads. The path is given in full here, but the reader does not tie
    // it to an item; result_matches_item does that.
    const std::string base =
        R"({"path" : "results/ops/12.md", "sha256" : "a", "byteLength" : 3, "ext" : "md", "source" : "pasted", "by" : "me", "redaction" : {"tool" : "off"}, "attachedAt" : "t"})";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // Redaction is required and must have a tool, while its other fields may be absent. Null is a
    // separate question: count and approvedAt take it, summary does not. In the array form the
    // redaction may itself be an array, ["off"], with its later fields left off, and the result
    // may end after attachedAt because approvedAt is optional.
    const Case cases[] = {
        {"minimal", base, true},
        {"without redaction", with(base, R"("redaction" : {"tool" : "off"}, )", ""), false},
        {"redaction null", with(base, R"({"tool" : "off"})", "null"), false},
        {"redaction without tool", with(base, R"({"tool" : "off"})", "{}"), false},
        {"count null", with(base, R"({"tool" : "off"})", R"({"tool" : "grid", "count" : null})"), true},
        {"summary null", with(base, R"({"tool" : "off"})", R"({"tool" : "grid", "summary" : null})"), false},
        {"row as an empty object", with(base, R"({"tool" : "off"})", R"({"tool" : "grid", "rows" : [{}]})"), true},
        {"row included as text", with(base, R"({"tool" : "off"})", R"({"tool" : "grid", "rows" : [{"included" : "yes"}]})"), false},
        {"byteLength -1", with(base, R"("byteLength" : 3)", R"("byteLength" : -1)"), false},
        {"byteLength 1.5", with(base, R"("byteLength" : 3)", R"("byteLength" : 1.5)"), false},
        {"approvedAt null", with(base, R"("attachedAt" : "t")", R"("attachedAt" : "t", "approvedAt" : null)"), true},
        {"array form to attachedAt", R"(["results/ops/12.md", "a", 3, "md", "pasted", "me", ["off"], "t"])", true},
        {"array form short of attachedAt", R"(["results/ops/12.md", "a", 3, "md", "pasted", "me", ["off"]])", false},
    };
    for (const auto& c : cases) {
        auto r = read_result_meta(*parse_json(c.text));
        EXPECT_EQ(r.ok(), c.reads) << c.name << (r.ok() ? "" : ": " + r.error().message);
    }
    // Null is a valid reading that means no result, so the outer value is ok and the inner one is
    // empty.
    EXPECT_FALSE(read_result_meta(json(nullptr))->has_value());

    auto off = read_result_meta(*parse_json(base));
    ASSERT_TRUE(off.ok() && off->has_value());
    const ResultMeta& r = **off;
    // With just a tool given, the summary is empty, there are no rows and the count is unset.
    EXPECT_EQ(r.redaction, (Redaction{"off", "", {}, std::nullopt}));
    // Summary and rows are written even when empty, but an unset count is left out.
    EXPECT_EQ(result_meta_json(r)["redaction"].dump(), R"({"tool":"off","summary":"","rows":[]})");
    // A count of 0 is not the same as no count: it is kept on reading and appears as "count":0 in
    // the text below.
    auto zero = read_redaction(*parse_json(R"({"tool" : "text", "count" : 0})"));
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero->count, 0u);
    json snap = json::object();
    serialize_redaction_entry(snap, *zero);
    EXPECT_EQ(snap["redaction"].dump(), R"({"count":0,"rows":[],"summary":"","tool":"text"})");
    // An empty row object is filled with empty strings and counts as not included.
    auto row = read_redaction(*parse_json(R"({"tool" : "grid", "rows" : [{}]})"));
    EXPECT_EQ(row->rows.at(0), (RedactionRow{"", "", "", false}));
}

// The path must be exactly results/, the agent, a slash, the id, a dot and the extension. A wrong
// id, another agent or an extension that differs from the ext field each break the match.
TEST(SidecarRecord, ResultPathRule) {
    ResultMeta r;
    r.ext = "md";
    r.path = "results/ops/12.md";
    EXPECT_TRUE(result_matches_item(r, "ops", 12));
    EXPECT_FALSE(result_matches_item(r, "ops", 13));
    EXPECT_FALSE(result_matches_item(r, "dev", 12));
    r.path = "results/ops/12.txt";
    EXPECT_FALSE(result_matches_item(r, "ops", 12));
    // Path and ext agree here, so the refusal comes from the extension itself; the four that pass
    // are in the loop below.
    r.ext = "exe";
    r.path = "results/ops/12.exe";
    EXPECT_FALSE(result_matches_item(r, "ops", 12));
    for (const char* ext : {"tsv", "csv", "md", "txt"}) {
        r.ext = ext;
        r.path = std::string("results/ops/12.") + ext;
        EXPECT_TRUE(result_matches_item(r, "ops", 12)) << ext;
    }
}

TEST(SidecarRecord, RunByAndEffectiveState) {
    const std::vector<std::string> runners = {"Claude Code", "Cursor"};
    struct Case {
        const char* stored;
        const char* kept;
    };
    // A stored name is kept if it is "me" or equals a known runner exactly. Case and spaces count,
    // so "Me" and " me" are not matched but fall back to "me", as do an empty name and an unknown
    // runner.
    const Case cases[] = {{"me", "me"},    {"Cursor", "Cursor"}, {"cursor", "me"},
                          {" me", "me"},   {"Me", "me"},         {"Claude Code", "Claude Code"},
                          {"", "me"},      {"Codex", "me"}};
    for (const auto& c : cases) EXPECT_EQ(normalize_run_by(c.stored, runners), c.kept) << c.stored;

    Sidecar s = fresh_sidecar("ops");
    // Indexing creates the entry for item 5, the one entry this sidecar has.
    s.items[5].state = ItemState::review;
    // Item 5 is both queued and recorded, and its recorded state wins. Item 6 is queued without an
    // entry, so it is waiting; item 7 is in neither place and counts as copied.
    const std::uint64_t queue[] = {6, 5};
    EXPECT_EQ(effective_state(&s, queue, 5), ItemState::review);
    EXPECT_EQ(effective_state(&s, queue, 6), ItemState::waiting);
    EXPECT_EQ(effective_state(&s, queue, 7), ItemState::copied);
    // A sidecar of a newer version: the queue alone decides.
    EXPECT_EQ(effective_state(nullptr, queue, 5), ItemState::waiting);
    // The lookup returns the address of the stored entry, not of a copy, and null when there is
    // none, so callers must check before use.
    EXPECT_EQ(get_entry(s.items, 5), &s.items[5]);
    EXPECT_EQ(get_entry(s.items, 6), nullptr);
}

TEST(SidecarRecord, StepForm) {
    Entry e;
    e.sha256 = "a";
    e.run_id = "r1";
    e.state = ItemState::sent;
    e.state_at = "t";
    // Filled by position: kind, text, sentAt, undoableUntil. The order differs from the sorted
    // keys of the expected text.
    e.notes.push_back({"question", "why?", "s", "u"});
    // Fields that are not set are written as null, so the step form has the same keys whatever the
    // entry holds. An unset count in a redaction, by contrast, is left out.
    EXPECT_EQ(entry_step_value(e).dump(),
              R"({"approvedAt":null,"copiedAt":null,"doneAt":null,"notes":[{"kind":"question","sentAt":"s","text":"why?","undoableUntil":"u"}],)"
              R"("result":null,"reviewAt":null,"runBy":null,"runId":"r1","runningAt":null,"sha256":"a","state":"sent","stateAt":"t"})");
}

}  // namespace
}  // namespace zelk::inbox
