/*
 * Holds the page's bridge script and the native command table to the same set of names, and checks
 * the table's order and its lookup. Names are taken from the script's source text by pattern, so
 * the script is never run.
 */
#include "lib/command_registry.hpp"
#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The command names the page's bridge sends: the first argument of its
// invoke, call, inboxCall and okOnly calls.
std::set<std::string> bridge_command_names() {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/dist/js/bridge.js", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    std::set<std::string> names;
    // Matches a literal first argument in single quotes, so invoke('set_layout' yields set_layout.
    // A name held in a variable or in double quotes would not be found.
    static const std::regex kCall(R"(\b(?:invoke|call|inboxCall|okOnly)\(\s*'([A-Za-z0-9_]+)')");
    for (std::sregex_iterator it(source.begin(), source.end(), kCall), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

TEST(CommandRegistry, TheBridgeSendsExactlyTheRegisteredCommands) {
    std::set<std::string> registered;
    for (const auto& entry : zelk::command_registry()) registered.emplace(entry.name);
    for (auto name : {zelk::kShellEventListen, zelk::kShellEventUnlisten, zelk::kShellStartDragging})
        registered.emplace(name);
    const std::set<std::string> sent = bridge_command_names();
    ASSERT_FALSE(sent.empty()) << "dist/js/bridge.js was not read";
    for (const auto& name : registered) EXPECT_TRUE(sent.count(name)) << name << " is never sent by the bridge";
    for (const auto& name : sent) EXPECT_TRUE(registered.count(name)) << name << " is sent but not registered";
}

TEST(CommandRegistry, NamesAreSortedUniqueAndFoundWhole) {
    auto registry = zelk::command_registry();
    // Strictly rising neighbours prove both the order and that no name occurs twice.
    for (std::size_t i = 1; i < registry.size(); ++i)
        EXPECT_LT(registry[i - 1].name, registry[i].name) << registry[i].name;
    for (const auto& entry : registry) {
        // Comparing addresses requires the very entry of the table, not an equal copy.
        ASSERT_EQ(zelk::find_command(entry.name), &entry) << entry.name;
        EXPECT_NE(entry.handler, nullptr) << entry.name;
    }
    EXPECT_EQ(zelk::find_command("set_layout "), nullptr);
    // The explicit length of 11 keeps the NUL after the ten letters; without it the view would end
    // before the NUL and match.
    EXPECT_EQ(zelk::find_command(std::string_view("set_layout\0", 11)), nullptr);
}

}  // namespace
