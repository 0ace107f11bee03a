// Swapping a release in on a file system without the folder exchange: the
// two renames, a kill between them, and what the next update finds.
#include "world.hpp"

#include "updater/installer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace zelk::updater::testing {
namespace {

// No exchange here; the rename after the first `good` ones ends the
// process, as a kill would.
class KilledMoves final : public FolderMoves {
public:
    explicit KilledMoves(int good) : good_(good) {}
    int exchange(const fs::path&, const fs::path&) override { return EINVAL; }
    int rename(const fs::path& from, const fs::path& to) override {
        if (good_-- <= 0) ::_exit(9);
        return FolderMoves::rename(from, to);
    }

private:
    int good_;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class TwoStepSwap : public ::testing::Test {
protected:
    TempFolder tmp;
    fs::path parent = tmp.path() / "opt with a longer name, ünïcode";
    fs::path root = make_install(parent, "1.3.0");
    std::string archive = tar_gz(release_entries("1.4.0"));

    UpdateStatus install(FolderMoves& moves) {
        auto bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
        InstallRequest request;
        request.target = {root, root / "bin" / "zelk"};
        request.archive = {bytes, archive.size()};
        request.version = "1.4.0";
        request.moves = &moves;
        return install_release(request);
    }
};

TEST_F(TwoStepSwap, KilledBetweenItsRenamesTheOldReleaseIsKeptAndPutBack) {
    // The "fast" style forks here, so the child works on this very folder.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    ASSERT_EXIT(
        {
            KilledMoves moves(1);
            (void)install(moves);
        },
        ::testing::ExitedWithCode(9), "");
    // The install folder is gone for the moment; the old release is kept in
    // the staging folder, which names the folder it belongs to.
    ASSERT_FALSE(fs::exists(root));
    auto left = names_in(parent);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].starts_with(".zelkwork-update-")) << left[0];
    const fs::path staging = parent / left[0];
    EXPECT_EQ(read_file(staging / "target"), "zelkwork");
    EXPECT_EQ(read_file(staging / "previous" / "version"), "1.3.0\n");

    // Whoever comes next (an update, make install) puts it back and clears
    // the rest away.
    EXPECT_TRUE(recover_install(root));
    EXPECT_EQ(read_file(root / "version"), "1.3.0\n");
    EXPECT_TRUE(fs::exists(root / "only-in-the-old-release"));
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"zelkwork"});
}

TEST_F(TwoStepSwap, TheNextUpdateClearsWhatKilledOnesLeftAndKeepsOtherInstalls) {
    // Killed after the swap (the old tree still in its staging folder), one
    // from an older build with no record, and one of another install here.
    write_file(parent / ".zelkwork-update-a1b2c3" / "target", "zelkwork");
    write_file(parent / ".zelkwork-update-a1b2c3" / "previous" / "bin" / "zelk", std::string(4096, 'x'));
    write_file(parent / ".zelkwork-update-d4e5f6" / "zelkwork" / "bin" / "zelk", std::string(4096, 'x'));
    write_file(parent / ".zelkwork-update-g7h8i9" / "target", "zelkwork-test");
    write_file(parent / ".zelkwork-update-g7h8i9" / "previous" / ".zelkwork-root", "");
    FolderMoves real;
    ASSERT_TRUE(install(real).ok());
    EXPECT_EQ(read_file(root / "version"), "1.4.0\n");
    EXPECT_EQ(names_in(parent), (std::vector<std::string>{".zelkwork-update-g7h8i9", "zelkwork"}));
}

TEST_F(TwoStepSwap, AnInstallFolderThatCannotBePutBackIsNotTakenForGone) {
    // The rollback fails too: the old tree stays kept, and the next attempt
    // puts it back rather than installing over nothing.
    class Failing final : public FolderMoves {
    public:
        int exchange(const fs::path&, const fs::path&) override { return EINVAL; }
        int rename(const fs::path& from, const fs::path& to) override {
            return calls_++ == 0 ? FolderMoves::rename(from, to) : EIO;
        }
        int calls_ = 0;
    } failing;
    UpdateStatus first = install(failing);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), FailureKind::Incomplete);
    ASSERT_FALSE(fs::exists(root));
    FolderMoves real;
    ASSERT_TRUE(install(real).ok());
    EXPECT_EQ(read_file(root / "version"), "1.4.0\n");
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"zelkwork"});
}

}  // namespace
}  // namespace zelk::updater::testing
