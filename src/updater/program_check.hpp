// The check of a staged release before it replaces the running one: the
// folder marker, and a program that is an ELF executable for this machine,
// mode 0755, and answers "--version" in time with the expected version
// (which also shows that its libraries load).
#pragma once

#include "updater/update_failure.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::updater {

// What "zelk --version" prints: "Zelkwork <version>" and a line feed.
std::string version_line(std::string_view version);

// True when the file starts with an ELF header of this machine's class,
// byte order and architecture, for an executable or a position-independent
// one.
bool is_native_elf(const std::filesystem::path& program);

UpdateStatus check_staged_release(const std::filesystem::path& root, std::string_view version,
                                  std::chrono::milliseconds timeout);

}  // namespace zelk::updater
