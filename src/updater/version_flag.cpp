/*
 * Answers "--version" from the version set in the build.
 */
#include "updater/version_flag.hpp"

#include "updater/program_check.hpp"
#include "updater_settings.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace zelk::updater {

std::string_view program_version() { return build::program_version; }

bool is_version_request(int argc, char** argv) { return argc == 2 && std::string_view(argv[1]) == "--version"; }

int print_version() {
    std::string line = version_line(build::program_version);
    // Buffered output may fail only at the flush, so both results count towards the exit code.
    bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace zelk::updater
