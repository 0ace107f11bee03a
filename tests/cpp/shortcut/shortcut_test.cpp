#include "shortcut/accelerator.hpp"
#include "shortcut/shortcut.hpp"
#include "state/app_state.hpp"
#include "state/window_ops.hpp"

#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using platform::HotKey;

HotKey key(const char* k, bool control, bool alt, bool shift, bool super) { return HotKey{k, control, alt, shift, super}; }

TEST(Accelerator, CheckAccelerator) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted as `parsed`
        HotKey parsed;
    };
    const std::vector<Case> cases = {
        {"Control+Shift+H", "", key("H", true, false, true, false)},
        {"  ctrl + shift + h \t", "", key("H", true, false, true, false)},
        {"Option+KeyJ", "", key("J", false, true, false, false)},
        {"Command+Shift+Q", "", key("Q", false, false, true, true)},
        {"Control+Option+2", "", key("2", true, true, false, false)},
        {"Control+Digit7", "", key("7", true, false, false, false)},
        {"super+F12", "", key("F12", false, false, false, true)},
        {"CmdOrCtrl+Alt+Space", "", key("Space", false, true, false, true)},
        {"meta+Esc", "", key("Escape", false, false, false, true)},
        {"Control+Shift+Return", "", key("Enter", true, false, true, false)},
        {"Control+Alt+up", "", key("ArrowUp", true, true, false, false)},
        {"Alt+/", "", key("Slash", false, true, false, false)},
        // Refused by the rules.
        {"Shift+K", "invalid", {}},
        {"K", "invalid", {}},
        {"", "invalid", {}},
        {"   ", "invalid", {}},
        {"Control+" + std::string(57, 'K'), "invalid", {}},  // 65 bytes
        {"Control+Shift", "invalid", {}},
        {"Control+A+B", "invalid", {}},
        {"Control++A", "invalid", {}},
        {"Control+A+", "invalid", {}},
        {"Control+F25", "invalid", {}},
        {"Control+F0", "invalid", {}},
        {"Control+Nonsense", "invalid", {}},
        {"Command+Q", "reserved", {}},
        {"cmd+space", "reserved", {}},
        {"Command+Shift+4", "reserved", {}},
        {"Command+Option+Escape", "reserved", {}},
        {"Command+Control+Q", "reserved", {}},
        {"Control+2", "reserved", {}},
        {"Control+Left", "reserved", {}},
        {"Control+Enter", "reserved", {}},
        {"Option+5", "reserved", {}},
    };
    for (const auto& c : cases) {
        auto r = check_accelerator(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << shortcut_error_name(r.error());
            EXPECT_EQ(*r, c.parsed) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(shortcut_error_name(r.error()), c.error) << c.text;
        }
    }
}

TEST(Accelerator, TrimSpace) {
    EXPECT_EQ(trim_space(" \t\n a b \r"), "a b");
    EXPECT_EQ(trim_space("\xC2\xA0" "x" "\xE3\x80\x80"), "x");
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
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut_error = "taken";
    }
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
    app.fake_hotkeys().hold_elsewhere(kCtrlAltJ);
    Applied r = apply("Control+Alt+J");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::optional<std::string>("taken"));
    EXPECT_EQ(stored(), "Control+Shift+H");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, TheSameChordWrittenDifferentlyOnlyChangesTheText) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    Applied r = apply("ctrl+shift+h");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(stored(), "ctrl+shift+h");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, RefusedChordsChangeNothing) {
    ASSERT_TRUE(register_saved_shortcut(app, "Control+Shift+H").ok());
    EXPECT_EQ(apply("Shift+K").error, std::optional<std::string>("invalid"));
    EXPECT_EQ(apply("Command+Q").error, std::optional<std::string>("reserved"));
    EXPECT_EQ(stored(), "Control+Shift+H");
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlShiftH});
}

TEST_F(ApplyShortcut, AfterAFailedStartTheNewChordIsRegistered) {
    {
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut = "Shift+K";
        state->window.shortcut_error = "invalid";
    }
    EXPECT_TRUE(apply("Control+Alt+J").ok);
    EXPECT_EQ(app.fake_hotkeys().registered(), std::vector<HotKey>{kCtrlAltJ});
}

}  // namespace
}  // namespace zelk
