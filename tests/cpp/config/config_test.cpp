/*
 * Pins the program's fixed configuration: content policy, version, window, updater and the list of
 * commands the page may call. The expected values are written out here, so a change to the
 * configuration has to be repeated in these tests. The version is the exception: it is taken from
 * the updater and compared with the places that show it. The capability tests check the list from
 * both sides, the names it must allow and those it must refuse.
 */
#include "lib/command_registry.hpp"
#include "lib/config.hpp"
#include "lib/menu.hpp"
#include "platform/fake/fake_platform.hpp"
#include "updater/version_flag.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

TEST(Configuration, PolicyIsTheFixedOneLineText) {
    const std::string csp = zelk::content_security_policy();
    // The adjacent literals join into one string, so the space before each closing quote is part
    // of the policy.
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
              "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; "
              "form-action 'none'; frame-src 'none'");
    EXPECT_EQ(csp.size(), 192u);
    EXPECT_EQ(zelk::generate_context().csp, csp);
}

// One version for the whole program: the build's project version, which
// --version and the updater already read, is also the one About and the
// configuration show.
TEST(Configuration, AboutAndConfigurationShowTheBuildsVersion) {
    const std::string version(zelk::updater::program_version());
    // regex_match has to cover the whole string: three numbers and no suffix such as "-beta".
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    zelk::platform::fake::FakeApplication app;
    EXPECT_EQ(zelk::build_menu(app).about.version, version);
    EXPECT_EQ(zelk::generate_context().version, version);

    // No other copy of it is typed into the native sources, where a release
    // would leave it behind.
    namespace fs = std::filesystem;
    const std::regex typed(R"re("\d+\.\d+\.\d+")re");
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZELK_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(std::regex_search(text.str(), typed)) << entry.path() << " types a version by hand";
    }
}

TEST(Configuration, ProductAndWindow) {
    auto c = zelk::generate_context();
    EXPECT_EQ(c.product_name, "Zelkwork");
    EXPECT_EQ(c.version, zelk::updater::program_version());
    EXPECT_EQ(c.package_name, "zelk-work");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(c.description.rfind("Zelkwork:", 0), 0u);
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "Zelkwork");
    EXPECT_EQ(c.window.width, 1040);
    EXPECT_EQ(c.window.height, 680);
    EXPECT_EQ(c.window.min_width, 460);
    EXPECT_EQ(c.window.min_height, 480);
    EXPECT_FALSE(c.window.visible);
    EXPECT_FALSE(c.window.decorations);
    EXPECT_TRUE(c.window.transparent);
    EXPECT_FALSE(c.window.maximizable);
    EXPECT_TRUE(c.window.resizable);
    EXPECT_FALSE(c.window.file_drop);
    EXPECT_EQ(c.window.url, "zelk://localhost/index.html");
}

TEST(Configuration, UpdaterUsesHttpsAndRequiresSignedVersions) {
    auto c = zelk::generate_context();
    // Fatal, because the first endpoint is taken by index next.
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    const std::string& url = c.updater.endpoints[0];
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_NE(url.find("/tools/zelkwork/updates/latest.json"), std::string::npos);
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_TRUE(c.updater.require_signed_version);
}

TEST(Capability, AllowsExactlyTheThirtySevenCommands) {
    auto c = zelk::generate_context();
    // 34 registered commands and the three shell commands named below make the 37 entries. The set
    // has the same size as the list, which shows that no entry is repeated.
    EXPECT_EQ(zelk::command_registry().size(), 34u);
    EXPECT_EQ(c.capability.size(), 37u);
    EXPECT_EQ(std::set<std::string>(c.capability.begin(), c.capability.end()).size(), 37u);
    for (const auto& entry : zelk::command_registry())
        EXPECT_TRUE(zelk::capability_allows(c, entry.name)) << entry.name;
    for (auto name : {"shell_event_listen", "shell_event_unlisten", "shell_start_dragging"})
        EXPECT_TRUE(zelk::capability_allows(c, name)) << name;
}

TEST(Capability, RefusesPluginCommandsAndNearMisses) {
    auto c = zelk::generate_context();
    // Names must match exactly: no trimming of blanks, no folding of case, no match on a prefix
    // such as "agent_inbox_", and no pass for an empty name.
    for (auto name : {"plugin:clipboard|read_text", "plugin:dialog|save", "plugin:updater|check",
                      "clipboard_read_text", "open_url", "set_layout ", " set_layout", "Set_layout",
                      "SET_LAYOUT", "set_layou", "set_layouts", "agent_inbox_", "agent_inbox_snapshot2",
                      "shell_event_emit", "shell_set_title", ""})
        EXPECT_FALSE(zelk::capability_allows(c, name)) << name;
}

}  // namespace
