/*
 * Checks reading and writing of the window state file in a temporary folder made afresh for each
 * test. Writing must leave either a whole new file or the old entry, with no temporary file beside
 * it, so several tests count the folder's entries afterwards. The later tests go through an
 * AppState, where concurrent saves must end with the latest state on disk and the write at exit
 * must close the file to later saves.
 */
#include "state/window_state_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace zelk {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelk-state-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's writable buffer; pattern
        // then holds the real path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full access first, since remove_all cannot empty a folder it may not
        // enter. The error codes keep the clean-up from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void put(const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    std::string get(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path file() const { return dir / "window-state.json"; }
    fs::path dir;
};

const std::string kDock = R"({"layout":"dock","prevLayout":"float"})";

TEST_F(WindowStateFile, ReadsAPlainFile) {
    put(file(), kDock);
    auto s = read_window_state(dir);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->layout, Layout::Dock);
    EXPECT_FALSE(read_window_state(dir / "missing"));
}

TEST_F(WindowStateFile, RefusesWhatIsNotAPlainFileWithinTheCap) {
    // A link at the file's name is not followed.
    put(dir / "elsewhere.json", kDock);
    fs::create_symlink(dir / "elsewhere.json", file());
    EXPECT_FALSE(read_window_state(dir));
    // Removes the link and not its target, which frees the name for the next case.
    fs::remove(file());

    fs::create_directory(file());
    EXPECT_FALSE(read_window_state(dir));
    fs::remove(file());

    // Exactly 64 KiB is read; one byte more is not.
    std::string padded = kDock + std::string(kWindowStateCap - kDock.size(), ' ');
    put(file(), padded);
    EXPECT_TRUE(read_window_state(dir));
    put(file(), padded + " ");
    EXPECT_FALSE(read_window_state(dir));
}

TEST_F(WindowStateFile, WritesPrivatelyAndReplacesWhole) {
    put(file(), "old");
    SavedState s;
    s.layout = Layout::Dock;
    s.appearance = Appearance::Dark;
    // Set on purpose: an empty shortcut is written as the default chord, and the state read back
    // would then differ from s.
    s.shortcut = "Control+Alt+J";
    ASSERT_TRUE(write_window_state_file(dir, s).ok());
    struct stat st {};
    // lstat looks at the entry itself, so a link to a regular file would not pass as one.
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_window_state(dir), s);
    // No temporary file is left behind.
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"window-state.json"});
}

TEST_F(WindowStateFile, CreatesTheMissingFolderPrivately) {
    // Two levels are missing, so the write has to create the parent as well; the mode is checked
    // on the innermost folder.
    fs::path nested = dir / "a" / "app.zelkwork";
    ASSERT_TRUE(write_window_state_file(nested, SavedState{}).ok());
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(read_window_state(nested));
}

TEST_F(WindowStateFile, AFailedRenameLeavesNoTemporaryFile) {
    // A folder at the file's name cannot be replaced by the rename.
    fs::create_directories(file() / "inside");
    EXPECT_FALSE(write_window_state_file(dir, SavedState{}).ok());
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // The one entry is the folder in the way; a temporary file left behind would make it two.
    EXPECT_EQ(entries, 1u);
}

TEST_F(WindowStateFile, AFolderInTheWayFailsQuietly) {
    put(dir / "plain", "x");
    // The parent of the wanted folder is a regular file, so it cannot be created. The failure must
    // come back as a result and not as an exception.
    EXPECT_FALSE(write_window_state_file(dir / "plain" / "app.zelkwork", SavedState{}).ok());
}

TEST_F(WindowStateFile, ConcurrentWritersLeaveOneWholeFileWithTheLatestState) {
    AppState state;
    state.data_dir = dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 20; ++i) {
                {
                    // The lock covers only the change, so other threads can change the state
                    // between it and the write that follows.
                    std::lock_guard lock(state.window_mutex);
                    state.window.float_frame = Rect{double(t), double(i), 800, 600};
                }
                write_window_state(state);
            }
        });
    for (auto& t : threads) t.join();
    Rect last;
    {
        std::lock_guard lock(state.window_mutex);
        last = *state.window.float_frame;
    }
    auto s = read_window_state(dir);
    ASSERT_TRUE(s);
    // Holds only if taking the state and replacing the file happen in the same order for all 160
    // writes; otherwise an older copy could land last.
    EXPECT_EQ(s->float_frame, last);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A save still running at exit (the worker, a delayed save) never lands
// after the exit write.
TEST_F(WindowStateFile, TheExitWriteIsTheLast) {
    AppState state;
    state.data_dir = dir;
    state.window.layout = Layout::Dock;
    write_window_state_at_exit(state);
    ASSERT_TRUE(read_window_state(dir));
    EXPECT_EQ(read_window_state(dir)->layout, Layout::Dock);
    // The state now differs from the file, so a write that still got through would show as Float.
    // Neither a normal save nor a second exit write may do so.
    state.window.layout = Layout::Float;
    write_window_state(state);
    write_window_state_at_exit(state);
    EXPECT_EQ(read_window_state(dir)->layout, Layout::Dock);
}

TEST_F(WindowStateFile, NoDataFolderWritesNothing) {
    // data_dir is left unset here, unlike in the tests above, and the save must then do nothing.
    AppState state;
    write_window_state(state);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace zelk
