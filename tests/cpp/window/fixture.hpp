// A fake application on a fake clock with the window state and window
// "main", for the window layer's tests. Main-loop timers fall due only
// when the test moves the clock.
#pragma once

#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zelk::testing {

// Screen names as a desktop reports them: longer than a string's own small
// buffer, one with an accent.
inline constexpr const char* kLeftScreenName = "Dell Inc. U2720Q · Gauche";
inline constexpr const char* kRightScreenName = "LG Électronique 27UL850 · Droite";

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<platform::fake::FakeApplication>();
        app->use_clock(clock);
        app->set_monitors(
            {platform::Monitor{kLeftScreenName, {0, 0, 1200, 900}, {0, 0, 1200, 900}, 1, true},
             platform::Monitor{kRightScreenName, {1200, 0, 1200, 900}, {1200, 0, 1200, 900}, 1, false}});
        state = std::make_shared<AppState>();
        app->manage(state);
        window = app->create_window("main");
        window->script([](auto& s) {
            s.frame = {100, 100, 1040, 680};
            s.visible = true;
        });
    }
    void TearDown() override {
        settle();
        EXPECT_EQ(app->violations(), 0);
        app.reset();
    }

    // Lets time pass in 16 ms steps until no timer is left (at most
    // `limit`), running everything that falls due.
    void settle(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        app->drain();
        for (auto passed = std::chrono::milliseconds(0); passed < limit && app->pending_timers() > 0;
             passed += std::chrono::milliseconds(16)) {
            clock.advance(std::chrono::milliseconds(16));
            app->drain();
        }
    }
    void pass(std::chrono::milliseconds d) {
        for (auto passed = std::chrono::milliseconds(0); passed < d; passed += std::chrono::milliseconds(16)) {
            clock.advance(std::chrono::milliseconds(16));
            app->drain();
        }
    }
    WindowState window_state() {
        std::lock_guard lock(state->window_mutex);
        return state->window;
    }
    template <class F>
    void edit(F f) {
        std::lock_guard lock(state->window_mutex);
        f(state->window);
    }
    int calls_named(const std::string& name) {
        int n = 0;
        for (const auto& c : window->calls()) n += c == name;
        return n;
    }

    platform::fake::FakeClock clock;
    std::unique_ptr<platform::fake::FakeApplication> app;
    std::shared_ptr<AppState> state;
    std::shared_ptr<platform::fake::FakeWindow> window;
};

}  // namespace zelk::testing
