// "zelk --version": prints the program's version and ends, before any
// window work, so the updater can check a staged release by running it.
#pragma once

#include <string_view>

namespace zelk::updater {

// The version of this build (such as 1.4.0), set once in the build's project
// version: --version, the updater, About and the configuration all read it.
std::string_view program_version();

// True when the only argument is "--version".
bool is_version_request(int argc, char** argv);
// Prints "Zelkwork <version>" on standard output; the exit code.
int print_version();

}  // namespace zelk::updater
