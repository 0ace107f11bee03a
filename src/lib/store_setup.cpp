// The least the store needs at start until its own initialisation lands:
// the root is found, its folder made private, and the watcher idles.
#include "lib/store_setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace zelk::store_setup {

namespace fs = std::filesystem;

namespace {

// The store as the shell manages it.
struct StoreHandle {
    std::optional<fs::path> root;
};

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Creates `dir` and its missing parents with mode 0700; the error's name on
// failure.
std::optional<std::string> make_private_dirs(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::string("permissions");
        return std::nullopt;
    }
    if (errno != ENOENT) return std::string(errno == EACCES ? "permissions" : "io");
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        if (auto error = make_private_dirs(parent)) return error;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string(errno == EACCES ? "permissions" : "io");
    return std::nullopt;
}

}  // namespace

RootChoice resolve_store_root(const std::optional<fs::path>& data_dir) {
    RootChoice choice;
    if (auto env = env_text("AGENT_INBOX_DATA_ROOT")) {
        choice.root = fs::path(*env).lexically_normal();
    } else if (auto home = env_text("HOME")) {
        choice.root = (fs::path(*home) / "Library/Application Support/ZELK/Inbox").lexically_normal();
        choice.record = true;
    }
    // "/a//b/./c/" is "/a/b/c".
    if (choice.root && !choice.root->has_filename() && choice.root->has_relative_path())
        choice.root = choice.root->parent_path();
    choice.initialise = data_dir.has_value() && choice.root.has_value();
    return choice;
}

std::optional<std::string> init_store(const fs::path& root) {
    if (auto error = make_private_dirs(root)) return error;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return std::string("no_store");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::string("permissions");
    if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) return std::string("permissions");
    return std::nullopt;
}

void record_store_root(const fs::path& /*data_dir*/, const fs::path& /*root*/) {
    // The record of the chosen root belongs to the store's own start-up.
}

void install_store(platform::Application& app, const std::optional<fs::path>& root) {
    auto store = std::make_shared<StoreHandle>();
    store->root = root;
    app.manage(store);
}

std::optional<fs::path> installed_store_root(platform::Application& app) {
    auto store = app.state<StoreHandle>();
    if (!store) return std::nullopt;
    return store->root;
}

void run_store_watcher(platform::Application& /*app*/) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace zelk::store_setup
