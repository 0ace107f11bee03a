/*
 * Checks the rules for shortcut text and the swap of the app's registered hot key. The Accelerator
 * tests feed the parser from two files found through ZELK_SOURCE_DIR, a JSON table of cases and
 * the page's module of reserved chords, so both have to exist at run time. The ApplyShortcut tests
 * give one AppState to a fake application, make a change on its main thread, and then compare two
 * things that must agree: the text stored under window_mutex and the chords the fake platform
 * holds.
 */
#include "shortcut/accelerator.hpp"
#include "shortcut/shortcut.hpp"
#include "state/app_state.hpp"
#include "state/window_ops.hpp"

#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>

namespace zelk {
namespace {

using platform::HotKey;

// The flags go in the order control, alt, shift, super, so key("H", true, false, true, false) is
// Control+Shift+H.
HotKey key(const char* k, bool control, bool alt, bool shift, bool super) { return HotKey{k, control, alt, shift, super}; }

// The cases are shared with the page's copy of the rules.
TEST(Accelerator, CheckAccelerator) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tests/cases/shortcut-rules.json");
    ASSERT_TRUE(in) << "tests/cases/shortcut-rules.json";
    const auto table = nlohmann::json::parse(in);
    // With an empty table the loop would check nothing and the test would still pass.
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const std::string text = c.at("text");
        auto r = check_accelerator(text);
        // A null "error" marks text that must be accepted; otherwise the field holds the expected
        // name from shortcut_error_name.
        if (c.at("error").is_null()) {
            ASSERT_TRUE(r.ok()) << text << ": " << shortcut_error_name(r.error());
            const auto& mods = c.at("mods");
            // A modifier not listed in the case becomes false, so a result with one modifier too
            // many fails as surely as one with too few.
            auto has = [&](const char* m) { return std::find(mods.begin(), mods.end(), m) != mods.end(); };
            EXPECT_EQ(*r,
                      key(c.at("key").get<std::string>().c_str(), has("control"), has("alt"), has("shift"), has("super")))
                << text;
        } else {
            ASSERT_FALSE(r.ok()) << text;
            EXPECT_EQ(shortcut_error_name(r.error()), c.at("error").get<std::string>()) << text;
        }
    }
}

// The reserved chords come from the page's own table, read from the
// embedded page; every key there is one the accelerator parser knows.
TEST(Accelerator, ReservedTableIsThePagesAndParses) {
    ASSERT_GT(reserved_rows(), 0u);
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/dist/js/reserved-chords.js");
    std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = module.find("\nexport default\n");
    ASSERT_NE(at, std::string::npos);
    // The marker is 16 characters long, the 14 of "export default" and a newline on either side,
    // so the table starts at at + 16. The cut at the last semicolon is needed because the JSON
    // parser refuses text after the value.
    std::string body = module.substr(at + 16);
    body = body.substr(0, body.rfind(';'));
    const auto rows = nlohmann::json::parse(body);
    // Ties the program's table to the file: a row present in just one of them shows up here,
    // before the chords are tried.
    EXPECT_EQ(rows.size(), reserved_rows());
    for (const auto& row : rows) {
        std::string mods;
        // Modifiers "Control" and "Shift" with the key "K" would be joined to "Control+Shift+K".
        for (const auto& m : row.at("mods")) mods += m.get<std::string>() + "+";
        for (const auto& k : row.at("keys")) {
            std::string text = mods + k.get<std::string>();
            auto parsed = parse_accelerator(text);
            ASSERT_TRUE(parsed) << text;
            EXPECT_TRUE(is_reserved(*parsed)) << text;
            EXPECT_EQ(shortcut_error_name(check_accelerator(text).error()), "reserved") << text;
        }
    }
}

TEST(Accelerator, TrimSpace) {
    EXPECT_EQ(trim_space(" \t\n a b \r"), "a b");
    // C2 A0 is U+00A0 and E3 80 80 is U+3000, so trimming has to work on whole UTF-8 characters
    // and not on single bytes.
    EXPECT_EQ(trim_space("\xC2\xA0" "x" "\xE3\x80\x80"), "x");
    // U+200A here and U+200B in the next check share the bytes E2 80; the third byte alone decides
    // that one goes and the other stays.
    EXPECT_EQ(trim_space("\xE2\x80\x8A" "x" "\xE2\x80\xA9"), "x");
    EXPECT_EQ(trim_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is no white space
    EXPECT_EQ(trim_space("  "), "");
}

class ApplyShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_shared<AppState>();
        app.manage(state);
    }
    // The shortcut text stored, or the error's name.
    struct Applied {
        bool ok = false;
        std::optional<std::string> shortcut;
        std::optional<std::string> error;
    };
    // The lambda fills r by reference, so run_on_main has to finish it before returning.
    Applied apply(const std::string& text) {
        Applied r;
        app.run_on_main([&] {
            auto applied = apply_shortcut(app, *state, text);
            r.ok = applied.ok();
            if (applied.ok())
                r.shortcut = *applied;
            else
                r.error = std::string(shortcut_error_name(applied.error()));
        });
        return r;
    }
    // Takes window_mutex itself, so the tests call it while they do not hold that lock.
    std::string stored() {
        std::lock_guard lock(state->window_mutex);
        return state->window.shortcut;
    }
    platform::fake::FakeApplication app;
    std::shared_ptr<AppState> state;
};

const HotKey kCtrlShiftH = key("H", true, false, true, false);
const HotKey kCtrlShiftK = key("K", true, false, true, false);
const HotKey kCtrlAltJ = key("J", true, true, false, false);

TEST_F(ApplyShortcut, ReplacesTheRegistrationNewBeforeOld) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    {
        // The inner block gives the lock back before apply() runs. The planted error lets the end
        // of the test see that a successful change clears it.
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut_error = "taken";
    }
    // The blanks around the chord must be gone from both the result and the stored text.
    Applied r = apply("  Control+Shift+K ");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.shortcut, std::optional<std::string>("Control+Shift+K"));
    EXPECT_EQ(stored(), "Control+Shift+K");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftK});
    std::lock_guard lock(state->window_mutex);
    EXPECT_FALSE(state->window.shortcut_error);
}

TEST_F(ApplyShortcut, ATakenChordKeepsTheOldOne) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    // Makes the fake platform refuse this chord as one already in use, so registration fails
    // although the text itself is valid.
    app.fake_hotkeys().hold_elsewhere(kCtrlAltJ);
    Applied r = apply("Control+Alt+J");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::optional<std::string>("taken"));
    EXPECT_EQ(stored(), "Control+Shift+H");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, TheSameChordWrittenDifferentlyOnlyChangesTheText) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    // Both spellings parse to the same HotKey. The registered list must still hold it exactly
    // once, while the stored text takes the new spelling.
    Applied r = apply("ctrl+shift+h");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(stored(), "ctrl+shift+h");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, RefusedChordsChangeNothing) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    // Shift as the only modifier is "invalid" and Control+Q is "reserved"; after both, the old
    // text and its registration must stand.
    EXPECT_EQ(apply("Shift+K").error, std::optional<std::string>("invalid"));
    EXPECT_EQ(apply("Control+Q").error, std::optional<std::string>("reserved"));
    EXPECT_EQ(stored(), "Control+Shift+H");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, AfterAFailedStartTheNewChordIsRegistered) {
    {
        // Sets up what a failed start leaves: a saved text that is no valid chord, its error, and
        // nothing registered. The change therefore has no old chord to give up.
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut = "Shift+K";
        state->window.shortcut_error = "invalid";
    }
    EXPECT_TRUE(apply("Control+Alt+J").ok);
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlAltJ});
}

}  // namespace
}  // namespace zelk
