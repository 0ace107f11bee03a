// A fake application with a temporary data folder and store root, and the
// helpers the set-up tests share.
#pragma once

#include "lib/setup.hpp"
#include "platform/fake/fake_platform.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zelk::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string. The returned
    // pointer points into it and is copied into the path before the string goes away.
    std::string pattern = (fs::temp_directory_path() / "zelk-setup-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return fs::path(made);
}

inline void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

inline std::string read_text(const fs::path& file) {
    // A file that cannot be opened reads as an empty string, so check that it exists first where
    // the difference matters.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SetupFixture : public ::testing::Test {
protected:
    // The data folder is made here but the store root is only named, so that set-up itself has to
    // create it. The variables must be in place before setup runs.
    void SetUp() override {
        temp = make_temp_dir();
        data_dir = temp / "data" / "app.zelkwork";
        fs::create_directories(data_dir);
        store_root = temp / "store" / "Inbox";
        ::setenv("AGENT_INBOX_DATA_ROOT", store_root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
        app = std::make_unique<platform::fake::FakeApplication>();
        app->set_app_data_dir(data_dir);
    }
    void TearDown() override {
        // The application is released before its folder is removed. The error_code form keeps a
        // failed removal from throwing.
        app.reset();
        std::error_code ec;
        fs::remove_all(temp, ec);
    }

    std::shared_ptr<platform::fake::FakeWindow> make_main() { return app->create_window("main"); }
    void write_state_file(const std::string& text) { write_text(data_dir / "window-state.json", text); }
    void run_setup() {
        app->run_on_main([this] { setup(*app); });
    }
    std::shared_ptr<AppState> state() { return app->state<AppState>(); }
    // Returns a copy taken under the mutex, so tests can compare fields without holding it. It
    // needs a managed AppState, so call it after run_setup.
    WindowState window_state() {
        auto s = state();
        std::lock_guard lock(s->window_mutex);
        return s->window;
    }

    fs::path temp, data_dir, store_root;
    std::unique_ptr<platform::fake::FakeApplication> app;
};

}  // namespace zelk::testing
