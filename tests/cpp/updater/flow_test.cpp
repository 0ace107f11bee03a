// The update flow end to end against an HTTPS server on 127.0.0.1: the
// check, the dialogs, the download with progress, the signature, the
// install into a real folder and a stand-in restart. The cases of a test
// run share one server, each publishing under a folder of its own.
#include "world.hpp"

#include "platform/fake/fake_platform.hpp"
#include "updater/update_flow.hpp"
#include "updater/update_task.hpp"
#include "updater_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <memory>

namespace zelk::updater::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Drives run_update_check and start_update_task and compares the status events, dialogs, restarts
// and folders they leave. A Release starts as a good 1.4.0 and a FlowCase changes what it needs;
// check() turns the result into signed files on the server, a fresh 1.3.0 install and an
// UpdaterSetup, runs the flow and hands back a CheckRun for the assertions. The keys, the server
// and the good archive sit in one World behind a global pointer, which SetUpTestSuite has to fill
// before a change function runs. The last tests go round check() and control the spawned task
// themselves, to watch the flag that marks a check as under way.
struct World {
    TempFolder dir;
    ServerWorld server;
    SigningKey own, other, cli;
    std::string archive;       // a good release 1.4.0 with enough bytes for many percents
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
};
// Null outside a running suite. The case table is built while gtest registers the tests, before
// this is set, so its rows may read world only inside their lambdas.
World* world = nullptr;

// The flow's texts are compared word for word, so a new wording in the updater has to be made here
// too. They name the host without its port.
const std::string kReach = "Could not reach 127.0.0.1. Check the connection and try again.";
const std::string kRead = "The update information from 127.0.0.1 could not be read.";
const std::string kSignature = "The download did not pass its signature check, so nothing was installed.";
// Rows with this text also go through expect_untouched, which holds the flow to the promise.
// kIncomplete is the one error text that skips that check.
const std::string kNotChanged = "The update could not be installed. The app was not changed.";
const std::string kIncomplete =
    "The update could not be installed, and the app may be incomplete. Download Zelkwork again from 127.0.0.1.";

// Moves that misbehave on purpose.
class FailingMoves final : public FolderMoves {
public:
    // No exchange on this "file system"; renames after the first `good` fail.
    explicit FailingMoves(int good) : good_(good) {}
    // The error number is returned, not left in errno. On Linux, renameat2 gives EINVAL when the
    // file system cannot exchange two paths, so this sends the installer to plain renames.
    int exchange(const fs::path&, const fs::path&) override { return EINVAL; }
    int rename(const fs::path& from, const fs::path& to) override {
        // The count drops on each call. With good_ = 1 the first call tests 1 > 0 and really moves
        // the folder; the second tests 0 > 0 and returns EIO, as do the ones after it.
        return good_-- > 0 ? FolderMoves::rename(from, to) : EIO;
    }

private:
    // Renames still allowed to go through. It runs below zero once they are used up, which the > 0
    // test allows for.
    int good_;
};

// One published release and how the updater is pointed at it.
struct Release {
    // Goes into the manifest and the default signed comment. The default archive does not follow
    // it and stays a 1.4.0.
    std::string version = "1.4.0";
    std::string archive;                   // the good archive when empty
    // Setting this and leaving configured alone gives a signature by a key the updater was not
    // told about, as in wrong_key.
    const SigningKey* signer = nullptr;    // the configured key when none
    const SigningKey* configured = nullptr;  // world->own when none
    // The text signed along with the archive. Setting it by hand lets a case sign for another
    // version, or with no version token or two of them.
    std::optional<std::string> comment;    // "version:<version>" when none
    std::optional<std::string> manifest;   // raw text instead of the built manifest
    std::string notes;
    // The name the check asks for. The manifest is written as latest.json whatever this says, so
    // another name asks for a file that is not there.
    std::string endpoint_path = "latest.json";
    std::string endpoint_prefix;           // a server word before the case folder
    std::string archive_prefix;
    // Used in the archive's address alone; the manifest still comes from 127.0.0.1. With localhost
    // the two addresses name different hosts although they lead to the same port.
    std::string archive_host = "127.0.0.1";
    std::string platform = build::platform_key;
    bool flip_byte = false;
    // Hands the flow the certificate authority of another chain, so the connection already fails
    // at the manifest and no dialog needs an answer.
    bool other_ca = false;
    std::chrono::milliseconds check_timeout = 10s;
    std::chrono::milliseconds version_timeout = 2s;
    // The release owns the moves and the setup gets a bare pointer, so the release has to live
    // until run_update_check has returned.
    std::shared_ptr<FolderMoves> moves;
    bool in_place = true;
    std::uint64_t archive_cap = kArchiveCap;
    RestartOutcome restart = RestartOutcome::Replaced;
};

// The kind of ending a row must reach. Idle means the person declined at one of the dialogs; Error
// is compared together with FlowCase::message.
enum class Expect { Latest, Idle, Installed, Error };

struct FlowCase {
    // Names the gtest case, the folder on the server and the folder of the install, so it must be
    // unique and made of letters, digits and underscores.
    const char* name;
    // Null when the default release will do. The test looks before it calls, since calling an
    // empty std::function throws.
    std::function<void(Release&)> change;
    // An index picks a button, counted from 0, and nullopt closes the dialog without one. Rows
    // that end before the first dialog leave the list empty.
    std::vector<std::optional<std::size_t>> answers;  // the dialogs' buttons, in order
    Expect expect;
    std::string message = {};  // for Error
};

// gtest prints the parameter of a failing case through this. Without it the struct would be shown
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const FlowCase& c) { return os << c.name; }

// What is left to look at after a check. The lists are copies, but root points into the fixture's
// temporary folder, so it can be read only within the same test.
struct CheckRun {
    std::vector<Json> statuses;
    std::vector<fs::path> restarts;
    std::vector<platform::MessageDialogRequest> asked;
    fs::path root;
};

// Parsing the payloads makes the comparison blind to key order and spacing; the Statuses test in
// rules_test.cpp pins the exact text. The fake keeps its events, so a test that starts several
// checks and wants each one's statuses alone has to clear them in between.
std::vector<Json> statuses_of(platform::fake::FakeApplication& app) {
    std::vector<Json> out;
    for (const auto& e : app.events())
        if (e.event == "update-status") out.push_back(Json::parse(e.payload_json));
    return out;
}

// Serves both the TEST_P table and the TEST_F tests. The latter have no parameter, so they must
// not call GetParam.
class UpdateFlow : public ::testing::TestWithParam<FlowCase> {
public:
    // gtest counts the table (Cases/UpdateFlow) and the TEST_F tests (UpdateFlow) as two suites,
    // so this runs once for each and builds a new world both times.
    static void SetUpTestSuite() {
        world = new World;
        world->own = make_sodium_key();
        world->other = make_sodium_key();
        world->cli = make_minisign_key(world->dir.path());
        // The bulk matters to two tests: the progress test wants at least 20 separate percents,
        // and archive_over_the_cap needs the packed file to be larger than 64 KiB.
        world->archive = tar_gz(release_entries("1.4.0", 600 * 1024));
    }
    static void TearDownTestSuite() {
        delete world;
        // A stray use after the suite then meets a null pointer instead of freed memory.
        world = nullptr;
    }

protected:
    // Publishes the release under a folder of its own and runs one check.
    CheckRun check(const std::string& name, const Release& r, std::vector<std::optional<std::size_t>> answers) {
        fs::path folder = world->server.www() / name;
        fs::create_directories(folder);
        std::string archive = r.archive.empty() ? world->archive : r.archive;
        // Chosen before the signature is made, because the signer falls back on it. When a row
        // sets configured to world->cli, that key both signs and is given to the updater; when it
        // sets only signer, the updater still gets world->own.
        const SigningKey& configured = r.configured ? *r.configured : world->own;
        std::string signature =
            sign(r.signer ? *r.signer : configured, archive, r.comment.value_or("version:" + r.version));
        // Done after signing, so the signature belongs to other bytes than those served. One bit
        // changes and the length does not, so the download completes and only the signature can
        // tell.
        if (r.flip_byte) archive[archive.size() / 2] ^= 0x01;
        write_file(folder / "zelkwork.tar.gz", archive);
        std::string port = std::to_string(world->server.port());
        // The single platform entry is filed under r.platform, while the setup asks for
        // build::platform_key. A row that changes the former leaves the flow without an entry to
        // read.
        Json manifest = {
            {"version", r.version},
            {"notes", r.notes},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{r.platform,
               {{"url", "https://" + r.archive_host + ":" + port + r.archive_prefix + "/" + name + "/zelkwork.tar.gz"},
                {"signature", signature}}}}},
        };
        // A raw text replaces the built manifest whole, so none of the other fields of the release
        // reach the flow through it.
        write_file(folder / "latest.json", r.manifest.value_or(manifest.dump()));

        CheckRun run;
        // Each install gets a parent folder to itself, which is what lets the assertions treat a
        // second entry there as something left behind.
        fs::path parent = install_parent.path() / name;
        run.root = make_install(parent, "1.3.0");
        // The program and the rest of the release stay, so the missing marker alone makes this a
        // copy that cannot be updated.
        if (!r.in_place) fs::remove(run.root / ".zelkwork-root");
        ScriptedDialogs dialogs(std::move(answers));
        UpdaterSetup s;
        // For slow_server the path comes out as /slow/slow_server/latest.json: the prefix first,
        // then the case folder, then the file.
        s.endpoint = world->base() + r.endpoint_prefix + "/" + name + "/" + r.endpoint_path;
        s.public_key = configured.public_key;
        s.ca_file = (r.other_ca ? world->server.other_ca() : world->server.ca()).string();
        s.current_version = "1.3.0";
        s.platform_key = build::platform_key;
        s.program = run.root / "bin" / "zelk";
        s.check_timeout = r.check_timeout;
        s.download_timeout = 20s;
        s.version_timeout = r.version_timeout;
        s.moves = r.moves.get();
        s.dialogs = &dialogs;
        s.archive_cap = r.archive_cap;
        // Takes the place of replacing the process, so control comes back to the test. It holds
        // run by reference, which is good only while check() is running; the outcome is copied.
        s.restart = [&run, outcome = r.restart](const fs::path& program) {
            run.restarts.push_back(program);
            return outcome;
        };
        // The statuses and questions are gathered right after this returns, so the flow has to be
        // over by then. The setup and the dialogs it points at also end with this function.
        run_update_check(app, s);
        run.statuses = statuses_of(app);
        run.asked = dialogs.asked();
        return run;
    }

    // gtest makes a new fixture object for each test, so events and installs do not carry over
    // from one to the next, unlike world.
    platform::fake::FakeApplication app;
    TempFolder install_parent;
};

// The old release is there as it was, and nothing was left beside it.
void expect_untouched(const CheckRun& run) {
    EXPECT_EQ(read_file(run.root / "version"), "1.3.0\n");
    // Installed rows expect this file to be gone, so it tells the old release from a new one put
    // under the same folder name.
    EXPECT_TRUE(fs::exists(run.root / "only-in-the-old-release"));
    std::vector<fs::path> beside;
    // The whole parent is listed, so an unpack folder or a backup that stayed behind shows up as a
    // second name. With one name expected, the order of the listing does not matter.
    for (const auto& e : fs::directory_iterator(run.root.parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"zelkwork"});
}

TEST_P(UpdateFlow, EndsAsExpected) {
    const FlowCase& c = GetParam();
    Release release;
    if (c.change) c.change(release);
    CheckRun run = check(c.name, release, c.answers);
    // Stops the test here, because back() and front() on an empty vector are undefined.
    ASSERT_FALSE(run.statuses.empty());
    const Json& last = run.statuses.back();
    switch (c.expect) {
        case Expect::Latest:
            // The full list is compared, so a downloading status ahead of this one would fail the
            // row.
            EXPECT_EQ(run.statuses, std::vector<Json>{Json::parse(R"({"state":"latest","current":"1.3.0"})")});
            expect_untouched(run);
            break;
        case Expect::Idle:
            // Only the last status counts here: in the row later, the download has already
            // reported itself before the second dialog is declined.
            EXPECT_EQ(last, Json::parse(R"({"state":"idle"})"));
            expect_untouched(run);
            break;
        case Expect::Error:
            EXPECT_EQ(last, (Json{{"state", "error"}, {"message", c.message}}));
            // No row fails in the restart itself. That ending has its own test below, since there
            // the restart was asked for and the new release is in place.
            EXPECT_TRUE(run.restarts.empty());
            // When the rename back fails too, the old release is no longer at its path, so there
            // is nothing to compare.
            if (c.message != kIncomplete) expect_untouched(run);
            break;
        case Expect::Installed:
            // The list begins with downloading; a checking status appears only in the tests that
            // go through start_update_task.
            EXPECT_EQ(run.statuses.front(), Json::parse(R"({"state":"downloading","version":"1.4.0"})"));
            EXPECT_EQ(last, Json::parse(R"({"state":"installing","version":"1.4.0"})"));
            EXPECT_EQ(run.restarts, std::vector<fs::path>{run.root / "bin" / "zelk"});
            EXPECT_EQ(read_file(run.root / "version"), "1.4.0\n");
            // The new release has to replace the folder, not be unpacked over it: a file it does
            // not contain must disappear.
            EXPECT_FALSE(fs::exists(run.root / "only-in-the-old-release"));
            // The mode is compared whole, so a lost execute bit and an extra special bit both
            // fail.
            EXPECT_EQ(fs::status(run.root / "bin" / "zelk").permissions(), fs::perms(0755));
            EXPECT_EQ(std::distance(fs::directory_iterator(run.root.parent_path()), fs::directory_iterator()), 1);
            break;
    }
}

using K = ArchiveEntry::Kind;

// Builds a release that is good except for the entries appended at its end, or for the missing
// program. check() signs it like the others, so these rows pass the signature and are refused only
// by the installer, with kNotChanged.
std::string archive_with(std::vector<ArchiveEntry> extra, bool without_program = false) {
    auto entries = release_entries("1.4.0");
    if (without_program) std::erase_if(entries, [](const ArchiveEntry& e) { return e.name == "zelkwork/bin/zelk"; });
    entries.insert(entries.end(), extra.begin(), extra.end());
    return tar_gz(entries);
}

// In the first dialog 0 is Download and 1 is Not now; in the second they are Install and restart,
// and Later.
const std::optional<std::size_t> kYes = 0, kNo = 1, kClosed = std::nullopt;

// The expected message tells how far a row gets: kRead for a manifest that arrived but is no use,
// kReach for a failed transfer of either file, kSignature after the download, kNotChanged or
// kIncomplete in the install. FailingMoves(2) lets both renames of the swap through, 1 fails the
// second and the way back, and 0 fails the first, so the old folder never moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFlow,
    ::testing::Values(
        // Versions.
        FlowCase{"same_version", [](Release& r) { r.version = "1.3.0"; }, {}, Expect::Latest},
        FlowCase{"lower_version", [](Release& r) { r.version = "1.2.9"; }, {}, Expect::Latest},
        FlowCase{"pre_release_of_the_running_version", [](Release& r) { r.version = "1.3.0-rc.1"; }, {},
                 Expect::Latest},
        // The main road, and its questions answered otherwise.
        FlowCase{"newer_signed_by_minisign", [](Release& r) { r.configured = &world->cli; }, {kYes, kYes},
                 Expect::Installed},
        FlowCase{"not_now", nullptr, {kNo}, Expect::Idle},
        FlowCase{"download_dialog_closed", nullptr, {kClosed}, Expect::Idle},
        FlowCase{"later", nullptr, {kYes, kNo}, Expect::Idle},
        FlowCase{"archive_behind_a_redirect_on_the_same_host", [](Release& r) { r.archive_prefix = "/to-https"; },
                 {kYes, kYes}, Expect::Installed},
        FlowCase{"file_system_without_exchange", [](Release& r) { r.moves = std::make_shared<FailingMoves>(2); },
                 {kYes, kYes}, Expect::Installed},
        // Signatures.
        FlowCase{"flipped_archive_byte", [](Release& r) { r.flip_byte = true; }, {kYes, kYes}, Expect::Error,
                 kSignature},
        FlowCase{"wrong_key", [](Release& r) { r.signer = &world->other; }, {kYes, kYes}, Expect::Error, kSignature},
        FlowCase{"signed_for_another_version", [](Release& r) { r.comment = "version:1.4.01"; }, {kYes, kYes},
                 Expect::Error, kSignature},
        FlowCase{"no_version_token", [](Release& r) { r.comment = "timestamp:1765000000\tfile:zelkwork.tar.gz"; },
                 {kYes, kYes}, Expect::Error, kSignature},
        FlowCase{"two_version_tokens", [](Release& r) { r.comment = "version:1.4.0 version:1.4.0"; }, {kYes, kYes},
                 Expect::Error, kSignature},
        // The manifest.
        FlowCase{"bad_json", [](Release& r) { r.manifest = R"({"version":"1.4.0",)"; }, {}, Expect::Error, kRead},
        FlowCase{"missing_platform", [](Release& r) { r.platform = "linux-sparc"; }, {}, Expect::Error, kRead},
        FlowCase{"version_that_does_not_parse", [](Release& r) { r.version = "v1.4"; }, {}, Expect::Error, kRead},
        // Reaching the server.
        FlowCase{"manifest_404", [](Release& r) { r.endpoint_path = "missing.json"; }, {}, Expect::Error, kReach},
        FlowCase{"manifest_500", [](Release& r) { r.endpoint_prefix = "/status/500"; }, {}, Expect::Error, kReach},
        FlowCase{"slow_server",
                 [](Release& r) {
                     r.endpoint_prefix = "/slow";
                     // The slow answer has to take longer than this, or the manifest would arrive
                     // and the flow would go on to its first dialog.
                     r.check_timeout = 300ms;
                 },
                 {}, Expect::Error, kReach},
        FlowCase{"archive_redirected_to_http", [](Release& r) { r.archive_prefix = "/to-http"; }, {kYes, kYes},
                 Expect::Error, kReach},
        FlowCase{"archive_over_the_cap", [](Release& r) { r.archive_cap = 64 * 1024; }, {kYes, kYes},
                 Expect::Error, kReach},
        FlowCase{"archive_on_another_host", [](Release& r) { r.archive_host = "localhost"; }, {kYes, kYes},
                 Expect::Error, kReach},
        FlowCase{"untrusted_certificate", [](Release& r) { r.other_ca = true; }, {}, Expect::Error, kReach},
        // Archives the installer refuses.
        FlowCase{"entry_outside_the_folder", [](Release& r) { r.archive = archive_with({{"zelkwork/../x", K::File, "x"}}); },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"symbolic_link", [](Release& r) { r.archive = archive_with({{"zelkwork/lib", K::Symlink, "/etc"}}); },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"hard_link",
                 [](Release& r) { r.archive = archive_with({{"zelkwork/copy", K::Hardlink, "zelkwork/version"}}); },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"setuid_bit",
                 [](Release& r) { r.archive = archive_with({{"zelkwork/bin/helper", K::File, "#!", 04755}}); },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"absolute_path", [](Release& r) { r.archive = archive_with({{"/tmp/zelk-x", K::File, "x"}}); },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"no_executable", [](Release& r) { r.archive = archive_with({}, true); }, {kYes, kYes},
                 Expect::Error, kNotChanged},
        FlowCase{"program_of_another_version",
                 [](Release& r) { r.archive = tar_gz(release_entries("1.4.1")); }, {kYes, kYes}, Expect::Error,
                 kNotChanged},
        FlowCase{"program_that_never_answers",
                 [](Release& r) {
                     r.archive = tar_gz(release_entries("hang"));
                     // Replaces the default of 2 s, so the wait for a silent program is short.
                     r.version_timeout = 200ms;
                 },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"program_that_is_a_script",
                 [](Release& r) {
                     // The script would print 1.4.0, the very version on offer, so its answer
                     // alone could not give it away. The row expects a refusal all the same.
                     auto entries = release_entries("1.4.0");
                     for (auto& e : entries)
                         if (e.name == "zelkwork/bin/zelk") e.data = "#!/bin/sh\necho Zelkwork 1.4.0\n";
                     r.archive = tar_gz(entries);
                 },
                 {kYes, kYes}, Expect::Error, kNotChanged},
        FlowCase{"swap_and_rollback_both_fail", [](Release& r) { r.moves = std::make_shared<FailingMoves>(1); },
                 {kYes, kYes}, Expect::Error, kIncomplete},
        FlowCase{"swap_fails_and_rollback_works", [](Release& r) { r.moves = std::make_shared<FailingMoves>(0); },
                 {kYes, kYes}, Expect::Error, kNotChanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, ProgressIsReportedOncePerWholePercent) {
    CheckRun run = check("progress", Release{}, {kYes, kYes});
    std::vector<int> percents;
    // The first downloading status and the installing one have no progress key and are passed
    // over.
    for (const auto& s : run.statuses)
        if (s.contains("progress")) percents.push_back(s["progress"].get<int>());
    // With only a few percents, the rising order checked next would prove little.
    ASSERT_GE(percents.size(), 20u);
    // Strictly rising: 3, 5, 6 passes, since a large piece may skip a percent, but 3, 3, 5 fails.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
    EXPECT_EQ(percents.back(), 100);
}

// A percent needs a total, and download_percent gives none without it. The list is therefore just
// the start of the download and the install, and the install must go ahead as usual.
TEST_F(UpdateFlow, WithoutContentLengthTheDownloadShowsNoProgress) {
    Release r;
    r.archive_prefix = "/nolength";
    CheckRun run = check("no_content_length", r, {kYes, kYes});
    EXPECT_EQ(run.statuses, (std::vector<Json>{Json::parse(R"({"state":"downloading","version":"1.4.0"})"),
                                               Json::parse(R"({"state":"installing","version":"1.4.0"})")}));
    EXPECT_EQ(run.restarts.size(), 1u);
}

TEST_F(UpdateFlow, DialogsCarryTheCleanedNotesAsPlainText) {
    Release r;
    // The four CRLF line ends shrink to one empty line, the right-to-left override U+202E is
    // dropped and the white space at the end goes. The tags stay as typed, because the dialog gets
    // plain text.
    r.notes = "Faster <b>checks</b>.\r\n\r\n\r\n\r\nFixes\u202E.\t ";
    CheckRun run = check("dialogs", r, {kYes, kNo});
    ASSERT_EQ(run.asked.size(), 2u);
    EXPECT_EQ(run.asked[0].title, "Zelkwork 1.4.0 is available");
    EXPECT_EQ(run.asked[0].message,
              "You have 1.3.0.\n\nWhat's new:\nFaster <b>checks</b>.\n\nFixes.\n\nDownload it from 127.0.0.1 now?");
    EXPECT_EQ(run.asked[0].buttons, (std::vector<std::string>{"Download", "Not now"}));
    EXPECT_EQ(run.asked[1].title, "Zelkwork 1.4.0 is ready to install");
    EXPECT_EQ(run.asked[1].message,
              "It was downloaded from 127.0.0.1 and its signature checked. Installing restarts the app. Pasted text, "
              "grids and images are not kept.");
    EXPECT_EQ(run.asked[1].buttons, (std::vector<std::string>{"Install and restart", "Later"}));
}

// A copy that no update can replace (a build folder) does not check at all:
// the endpoint here would answer 500, yet the check ends idle after one
// dialog that says where to install.
TEST_F(UpdateFlow, OutsideAnInstallFolderItOnlyTellsHowToInstall) {
    Release r;
    r.in_place = false;
    r.endpoint_prefix = "/status/500";
    CheckRun run = check("not_in_place", r, {kYes});
    EXPECT_EQ(run.statuses, std::vector<Json>{Json::parse(R"({"state":"idle"})")});
    ASSERT_EQ(run.asked.size(), 1u);
    EXPECT_TRUE(run.asked[0].buttons.empty());
    EXPECT_EQ(run.asked[0].title, "Zelkwork cannot update this copy");
    // The message names the folder the program runs from, bin, and not the release folder above
    // it.
    EXPECT_EQ(run.asked[0].message,
              "This copy of Zelkwork runs from " + (run.root / "bin").string() +
                  ", which is not an install folder, so updates cannot be installed into it. To get updates, "
                  "install Zelkwork with make install (into ~/.local/opt/zelkwork), open it from there and check "
                  "again.");
    expect_untouched(run);
}

// The restart is asked for after the swap, so this error comes with 1.4.0 already on disk. The
// text therefore tells the person to reopen the app, not to try the update again.
TEST_F(UpdateFlow, ARestartPutOffSaysTheUpdateIsInstalled) {
    Release r;
    r.restart = RestartOutcome::StoreBusy;
    CheckRun run = check("restart_put_off", r, {kYes, kYes});
    EXPECT_EQ(run.statuses.back(),
              (Json{{"state", "error"},
                    {"message",
                     "Zelkwork 1.4.0 was installed, but the app could not restart now. Quit Zelkwork and open it "
                     "again."}}));
    EXPECT_EQ(read_file(run.root / "version"), "1.4.0\n");
}

// ---- the started flag

// A check whose endpoint answers 500 at once.
UpdaterSetup failing_setup() {
    UpdaterSetup s;
    s.endpoint = world->base() + "/status/500/none/latest.json";
    s.public_key = world->own.public_key;
    s.ca_file = world->server.ca().string();
    s.current_version = "1.3.0";
    s.platform_key = build::platform_key;
    return s;
}

TEST_F(UpdateFlow, ASecondCheckWhileOneRunsDoesNotStart) {
    // The task is held here until the test runs it, so the first check is
    // surely still under way when the second one asks.
    std::function<void()> held;
    UpdaterSetup first = failing_setup();
    // This check really runs, so it needs an install folder. Without one it would stop at the
    // dialog about the copy and end idle, never asking the endpoint.
    first.program = make_install(install_parent.path() / "held", "1.3.0") / "bin" / "zelk";
    first.spawn = [&held](std::function<void()> task) { held = std::move(task); };
    EXPECT_TRUE(start_update_task(app, first));
    ASSERT_TRUE(held);
    UpdaterSetup second = failing_setup();
    bool second_spawned = false;
    second.spawn = [&second_spawned](std::function<void()>) { second_spawned = true; };
    EXPECT_FALSE(start_update_task(app, second));
    EXPECT_FALSE(second_spawned);
    // Asked twice, because a refused start must not clear the flag that belongs to the running
    // check.
    EXPECT_FALSE(start_update_task(app, second)) << "still under way";

    held();
    // The refused starts add no status of their own: there is one checking, from the first start,
    // and then its error.
    EXPECT_EQ(statuses_of(app), (std::vector<Json>{Json::parse(R"({"state":"checking"})"),
                                                   Json{{"state", "error"}, {"message", kReach}}}));
    held = nullptr;
    // The flag is cleared once the task is over: a new check starts.
    EXPECT_TRUE(start_update_task(app, second));
    // This spawn drops its task unrun, so the flag has to clear by that way too, or the next test
    // could not start its checks.
    EXPECT_TRUE(second_spawned);
}

TEST_F(UpdateFlow, ATaskThatNeverRunsClearsTheFlagAndReportsReach) {
    using Spawn = std::function<void(std::function<void()>)>;
    std::vector<Spawn> spawns = {
        [](std::function<void()>) {},                                       // dropped
        [](std::function<void()>) { throw std::runtime_error("no thread"); },  // cannot start
    };
    // The second round also proves the first one cleared the flag, since otherwise
    // start_update_task would return false.
    for (const auto& spawn : spawns) {
        app.clear_events();
        UpdaterSetup s = failing_setup();
        s.spawn = spawn;
        // True even when the spawn throws: the check counts as started, and the failure arrives as
        // a status, not as an exception or a return value.
        EXPECT_TRUE(start_update_task(app, s));
        EXPECT_EQ(statuses_of(app), (std::vector<Json>{Json::parse(R"({"state":"checking"})"),
                                                       Json{{"state", "error"}, {"message", kReach}}}));
    }
}

}  // namespace
}  // namespace zelk::updater::testing
