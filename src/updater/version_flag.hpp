// "zelk --version": prints the program's version and ends, before any
// window work, so the updater can check a staged release by running it.
#pragma once

namespace zelk::updater {

// True when the only argument is "--version".
bool is_version_request(int argc, char** argv);
// Prints "Zelkwork <version>" on standard output; the exit code.
int print_version();

}  // namespace zelk::updater
