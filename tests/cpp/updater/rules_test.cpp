// The updater's rules apart from the network: versions, release notes,
// failure messages, signed versions, the manifest's reading, the in-place
// rule and the statuses.
#include "world.hpp"

#include "updater/install_place.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/release_notes.hpp"
#include "updater/semver.hpp"
#include "updater/update_failure.hpp"
#include "updater/update_status.hpp"
#include "updater_settings.hpp"

#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelk::updater::testing {
namespace {

// Calls the updater's decisions directly, mostly with tables of input and expected result: which
// version precedes which, how notes are cleaned and cut, which message a failure leads to, which
// version a signed comment names, what a manifest or key must look like, and which folders count
// as installed. No server or dialog takes part, and the tests share no state. Only the InPlace
// fixture works on the disk, with a new 1.3.0 install in a temporary folder for each test.
TEST(Semver, PrecedenceFollowsTheRules) {
    // Each version precedes the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.2.9", "1.3.0", "1.10.0", "2.0.0"};
    // The 12 versions give 11 neighbouring pairs. beta.2 before beta.11 and 1.3.0 before 1.10.0
    // would come out the wrong way round if numbers were compared as text.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        // Checked the other way too, since a comparison that always came out negative would pass
        // the line above.
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    // What follows the plus sign has no part in precedence, so the two count as equal.
    EXPECT_EQ(compare_semver(*parse_semver("1.4.0+build.7"), *parse_semver("1.4.0")), 0);
    // Identifiers longer than a string's own small buffer.
    auto long_pre = parse_semver("1.4.0-release-candidate.20261201+build.ci-runner-0042.sha.0123456789abcdef");
    auto later_pre = parse_semver("1.4.0-release-candidate.20261202");
    ASSERT_TRUE(long_pre && later_pre);
    EXPECT_LT(compare_semver(*long_pre, *later_pre), 0);
    EXPECT_LT(compare_semver(*long_pre, *parse_semver("1.4.0")), 0);
}

TEST(Semver, RefusesWhatIsNotAVersion) {
    // Covers missing and extra parts, leading zeros, empty identifiers, surrounding white space
    // and a 20-digit number too large for 64 bits.
    for (const char* text : {"", "1", "1.4", "1.4.0.1", "v1.4.0", "01.4.0", "1.04.0", "1.4.0-", "1.4.0-01",
                             "1.4.0+", "1.4.0-a..b", " 1.4.0", "1.4.0 ", "1.4.x", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

struct NotesCase {
    std::string in, out;
};

TEST(ReleaseNotes, AreCleanedForTheDialog) {
    // Both CRLF and a lone CR become a line feed, and longer runs of line ends shrink to one empty
    // line. Other control and direction characters, the tab included, are dropped without a space
    // in their place, so the words around a tab join. Accents, bullets and emoji stay.
    const NotesCase cases[] = {
        {"", ""},
        {"  \n\n ", ""},
        {"One.\r\n\r\n\r\n\r\nTwo.", "One.\n\nTwo."},
        {"One.\rTwo.", "One.\nTwo."},
        {"\n\nOne.   \t\nTwo.\n\n", "One.\nTwo."},
        {"Tab\there", "Tabhere"},
        {"a\u202Eb\u2066c\u200Fd\u061Ce\u0085f\x7F", "abcdef"},
        {"  lead", "lead"},
        {"Nouveautés de la version 1.4 🎉\r\n\r\n\r\n• L’inbox garde les titres d’étape longs.\t\n",
         "Nouveautés de la version 1.4 🎉\n\n• L’inbox garde les titres d’étape longs."},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_release_notes(c.in), c.out) << c.in;
}

TEST(ReleaseNotes, LongNotesKeep1499CharactersAndAnEllipsis) {
    // The input has 1498 + 1 + 501 = 2,000 characters. The cut keeps 1,499, the last of which is
    // the blank; that is trimmed before the ellipsis is added, leaving 1,498 letters and the
    // ellipsis.
    std::string notes(1498, 'x');
    notes += " ";  // the 1,499th character is white space, so it goes
    notes += std::string(501, 'y');
    EXPECT_EQ(clean_release_notes(notes), std::string(1498, 'x') + "\u2026");
    std::string wide;
    // These are 4,000 bytes but 2,000 characters. A cut after 1,499 bytes would fall in the middle
    // of a letter.
    for (int i = 0; i < 2000; ++i) wide += "\u00e9";  // two bytes each, one character
    std::string cleaned = clean_release_notes(wide);
    std::string expected;
    for (int i = 0; i < 1499; ++i) expected += "\u00e9";
    EXPECT_EQ(cleaned, expected + "\u2026");
    // 1,500 characters are still within the limit, so nothing is cut.
    EXPECT_EQ(clean_release_notes(std::string(1500, 'z')), std::string(1500, 'z'));
}

TEST(Messages, FollowTheStageTable) {
    using F = FailureKind;
    using M = Message;
    struct Row {
        F kind;
        M check, download, install;
    };
    // The stage changes the meaning of some kinds: DecodeBody is an unreadable manifest during the
    // check but a failed transfer during the download. In the install, the kinds other than
    // Signature and Incomplete come down to NotChanged.
    const Row rows[] = {
        {F::Read, M::Read, M::Read, M::NotChanged},
        {F::DecodeBody, M::Read, M::Reach, M::NotChanged},
        {F::Web, M::Reach, M::Reach, M::NotChanged},
        {F::Signature, M::Signature, M::Signature, M::Signature},
        {F::Incomplete, M::Incomplete, M::Incomplete, M::Incomplete},
        {F::Other, M::Reach, M::Reach, M::NotChanged},
        {F::Crashed, M::NotChanged, M::NotChanged, M::NotChanged},
    };
    for (const auto& r : rows) {
        // The kind is printed as its number, because a scoped enum has no stream output of its
        // own.
        EXPECT_EQ(message_for(r.kind, Stage::Check), r.check) << int(r.kind);
        EXPECT_EQ(message_for(r.kind, Stage::Download), r.download) << int(r.kind);
        EXPECT_EQ(message_for(r.kind, Stage::Install), r.install) << int(r.kind);
    }
}

TEST(SignedVersion, IsTheOneVersionToken) {
    EXPECT_EQ(signed_version("version:1.4.0"), "1.4.0");
    EXPECT_EQ(signed_version("timestamp:17\tfile:a.tar.gz\tversion:1.4.0\thashed"), "1.4.0");
    // The text comes back unparsed. 1.4.01 is not a valid version, yet it must not be shortened or
    // taken for 1.4.0.
    EXPECT_EQ(signed_version("version:1.4.01"), "1.4.01");
    EXPECT_EQ(signed_version("timestamp:1764583200\tfile:zelkwork-1.4.0-linux-x86_64.tar.gz\t"
                             "version:1.4.0-release-candidate.20261201+build.0042"),
              "1.4.0-release-candidate.20261201+build.0042");
    EXPECT_FALSE(signed_version("timestamp:17\tfile:a.tar.gz"));
    // With two tokens neither is picked, so a comment cannot vouch for two versions at once.
    EXPECT_FALSE(signed_version("version:1.4.0 version:1.4.1"));
    EXPECT_FALSE(signed_version("version:"));
    // The word has to start the token; a search anywhere in the text would wrongly find version:
    // here.
    EXPECT_FALSE(signed_version("myversion:1.4.0"));
}

// A manifest whose version sits `depth` levels deep counting the top object;
// `tail` follows the value.
std::string manifest_text(std::size_t depth, std::string_view tail = "") {
    // The top object is level 1, so depth 128 adds 127 pairs of brackets. Depth must be at least
    // 1, since 0 would wrap round in the unsigned subtraction.
    std::string extra = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    return R"({"version":"1.0.0","version":"1.4.0","extra":)" + (depth > 1 ? extra : "null") +
           R"(,"platforms":{"linux-x86_64":{"url":"https://updates.example/a.tar.gz","signature":"c2ln"}}})" +
           std::string(tail);
}

TEST(Manifest, IsReadStrictly) {
    auto read = parse_manifest(manifest_text(1, " \t\r\n"), "linux-x86_64");
    ASSERT_TRUE(read.ok()) << read.context();
    EXPECT_EQ(read->version_text, "1.4.0");  // a repeated key keeps its last value
    EXPECT_EQ(read->url, "https://updates.example/a.tar.gz");
    EXPECT_EQ(read->signature, "c2ln");
    EXPECT_TRUE(parse_manifest(manifest_text(128), "linux-x86_64").ok());

    std::string at_cap = manifest_text(1);
    // Trailing blanks are allowed, so the padding brings a good manifest to exactly the largest
    // accepted size. The refused list adds one more blank to it.
    at_cap.resize(kManifestCap, ' ');
    EXPECT_TRUE(parse_manifest(at_cap, "linux-x86_64").ok());

    const std::string refused[] = {
        "\xEF\xBB\xBF" + manifest_text(1),  // a byte-order mark
        manifest_text(129),                  // nesting deeper than 128 levels
        manifest_text(1, " x"),              // something after the value
        manifest_text(1, "{}"),
        at_cap + " ",                        // over 256 KiB
        "[]",
    };
    for (const auto& text : refused) {
        auto r = parse_manifest(text, "linux-x86_64");
        // Only the first 40 characters are printed, as one of the texts is larger than 256 KiB.
        ASSERT_FALSE(r.ok()) << text.substr(0, 40);
        EXPECT_EQ(r.error(), FailureKind::Read) << text.substr(0, 40);
    }
    // The text is good but lacks the platform asked for, which counts as the same kind of failure
    // as a broken manifest.
    auto other = parse_manifest(manifest_text(1), "linux-aarch64");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), FailureKind::Read);
}

TEST(PublicKey, TheBuildsKeyReadsAndBrokenOnesDoNot) {
    EXPECT_TRUE(parse_public_key(build::update_pubkey));
    EXPECT_EQ(std::string_view(build::update_pubkey).size(), 152u);
    EXPECT_FALSE(parse_public_key(""));
    EXPECT_FALSE(parse_public_key("bm90IGEga2V5"));  // "not a key"
    // The comment line and the length of 42 bytes are right for a minisign key, but the algorithm
    // mark at its start reads EE where Ed belongs.
    EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\n" + base64(std::string(42, 'E')) + "\n")));
}

// Compared as text, not as parsed JSON, so key order, missing blanks and the escaping of quotes
// all count.
TEST(Statuses, AreCompactWithKeysInOrder) {
    EXPECT_EQ(status_checking(), R"({"state":"checking"})");
    EXPECT_EQ(status_latest("1.3.0"), R"({"state":"latest","current":"1.3.0"})");
    EXPECT_EQ(status_downloading("1.4.0", std::nullopt), R"({"state":"downloading","version":"1.4.0"})");
    EXPECT_EQ(status_downloading("1.4.0", 42), R"({"state":"downloading","version":"1.4.0","progress":42})");
    EXPECT_EQ(status_installing("1.4.0"), R"({"state":"installing","version":"1.4.0"})");
    EXPECT_EQ(status_error("a \"b\""), R"({"state":"error","message":"a \"b\""})");
    EXPECT_EQ(status_idle(), R"({"state":"idle"})");
    EXPECT_EQ(download_percent(5, std::nullopt), std::nullopt);
    // A total of zero is treated like an unknown one, since dividing by it is not possible.
    EXPECT_EQ(download_percent(5, 0), std::nullopt);
    // 99.7 percent is rounded down, so 100 is not shown before the last byte.
    EXPECT_EQ(download_percent(997, 1000), 99);
    // More bytes than announced stay at 100 instead of giving 200.
    EXPECT_EQ(download_percent(2000, 1000), 100);
}

TEST(Version, TheUpdaterAndTheConfigurationAgree) {
    // The version and the update address are stated both in the configuration and in the build
    // settings; this fails when one is changed without the other.
    EXPECT_EQ(generate_context().version, build::program_version);
    EXPECT_EQ(generate_context().updater.endpoints.front(),
              std::string("https://") + build::update_host + "/tools/zelkwork/updates/latest.json");
}

// ---- in place

class InPlace : public ::testing::Test {
protected:
    // Declared before root, whose initializer uses its path.
    TempFolder tmp;
    fs::path root = make_install(tmp.path() / "opt", "1.3.0");
};

TEST_F(InPlace, AnInstallFolderWithItsMarkerIs) {
    auto place = in_place_root(root / "bin" / "zelk");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->root, root);
    EXPECT_EQ(place->program, root / "bin" / "zelk");
}

TEST_F(InPlace, OtherPlacesAreNot) {
    fs::create_directories(tmp.path() / "build");
    // A copy of the real program, so the refusal can only come from where it lies.
    fs::copy_file(root / "bin" / "zelk", tmp.path() / "build" / "zelk");
    EXPECT_FALSE(in_place_root(tmp.path() / "build" / "zelk"));       // a build folder
    EXPECT_FALSE(in_place_root(root / "bin" / "zelkwork"));           // another name
    EXPECT_FALSE(in_place_root("/usr/bin/zelk"));                     // the system's
    EXPECT_FALSE(in_place_root("bin/zelk"));                          // relative
    // The link leads to a good install folder, and the path through it is refused all the same.
    fs::create_directory_symlink(root, tmp.path() / "link");
    EXPECT_FALSE(in_place_root(tmp.path() / "link" / "bin" / "zelk"));  // through a link
    // Removed last, because the refusals above must not be owed to a missing marker.
    fs::remove(root / kRootMarker);
    EXPECT_FALSE(in_place_root(root / "bin" / "zelk"));               // no marker
}

// Each refusal says why, so the person is never sent to make install for a
// copy that make install did put in place.
TEST_F(InPlace, ARefusalSaysWhy) {
    fs::create_directories(tmp.path() / "build");
    fs::copy_file(root / "bin" / "zelk", tmp.path() / "build" / "zelk");
    PlaceCheck build = check_place(tmp.path() / "build" / "zelk");
    EXPECT_FALSE(build.place);
    EXPECT_EQ(build.why, NotInPlace::NotInstalled);
    EXPECT_EQ(build.folder, tmp.path() / "build");
    EXPECT_NE(not_in_place_message(build).find("install Zelkwork with make install"), std::string::npos);

    // Put together by hand, so the wording can be checked without a program in a system folder.
    const std::string system = not_in_place_message({std::nullopt, NotInPlace::SystemFolder, "/usr/lib/zelkwork"});
    EXPECT_NE(system.find("/usr/lib/zelkwork, a system folder"), std::string::npos) << system;
    EXPECT_EQ(system.find("make install"), std::string::npos) << system;

    // An install folder in a folder the user may not write.
    fs::permissions(root.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Taken while the parent is read-only and examined only after the permissions are back, so a
    // failed check cannot leave a locked folder behind.
    PlaceCheck locked = check_place(root / "bin" / "zelk");
    fs::permissions(root.parent_path(), fs::perms::owner_all);
    // Root may write whatever the mode bits say, so the refusal cannot be brought about when the
    // tests run as root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(locked.place);
        EXPECT_EQ(locked.why, NotInPlace::NotYours);
        // Here the folder named is the release itself, while for the build copy it was the one
        // holding the program.
        EXPECT_EQ(locked.folder, root);
        const std::string said = not_in_place_message(locked);
        EXPECT_NE(said.find(root.string()), std::string::npos) << said;
        EXPECT_EQ(said.find("make install"), std::string::npos) << said;
    }
    // The same path is accepted again, which puts the refusal down to the parent's permissions
    // alone.
    PlaceCheck fine = check_place(root / "bin" / "zelk");
    ASSERT_TRUE(fine.place);
    EXPECT_EQ(fine.place->root, root);
}

}  // namespace
}  // namespace zelk::updater::testing
