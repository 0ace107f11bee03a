#include "lib/command_registry.hpp"
#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Configuration, PolicyIsTheFixedOneLineText) {
    const std::string csp = zelk::content_security_policy();
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
              "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; "
              "form-action 'none'; frame-src 'none'");
    EXPECT_EQ(csp.size(), 192u);
    EXPECT_EQ(zelk::generate_context().csp, csp);
}

TEST(Configuration, ProductAndWindow) {
    auto c = zelk::generate_context();
    EXPECT_EQ(c.product_name, "Zelkwork");
    EXPECT_EQ(c.version, "1.3.0");
    EXPECT_EQ(c.package_name, "zelk-work");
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
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    const std::string& url = c.updater.endpoints[0];
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_NE(url.find("/tools/zelkwork/updates/latest.json"), std::string::npos);
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_TRUE(c.updater.require_signed_version);
}

TEST(Capability, AllowsExactlyTheThirtySevenCommands) {
    auto c = zelk::generate_context();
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
    for (auto name : {"plugin:clipboard|read_text", "plugin:dialog|save", "plugin:updater|check",
                      "clipboard_read_text", "open_url", "set_layout ", " set_layout", "Set_layout",
                      "SET_LAYOUT", "set_layou", "set_layouts", "agent_inbox_", "agent_inbox_snapshot2",
                      "shell_event_emit", "shell_set_title", ""})
        EXPECT_FALSE(zelk::capability_allows(c, name)) << name;
}

}  // namespace
