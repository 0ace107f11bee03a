// The update task: check the endpoint, ask, download with progress, verify,
// ask again, install and restart, reporting each stage as "update-status".
// Everything it reaches outside itself is set here, so tests can point it
// at a local server with their own CA, key, timeouts and restart.
#pragma once

#include "updater/archive_stage.hpp"
#include "updater/install_swap.hpp"
#include "updater/restart.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelk::platform {
class Application;
class Dialogs;
}  // namespace zelk::platform

namespace zelk::updater {

inline constexpr std::uint64_t kArchiveCap = 256ull * 1024 * 1024;

struct UpdaterSetup {
    std::string endpoint;                // https URL of the manifest
    std::string public_key;              // Base64 of the minisign public key file
    std::optional<std::string> ca_file;  // trusted CAs; the system's when none
    std::string current_version;         // the running program's
    std::string platform_key;            // "linux-x86_64"
    // The running program; none when it is unknown (never in place).
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds check_timeout{20'000};
    std::chrono::milliseconds download_timeout{600'000};
    std::chrono::milliseconds version_timeout{10'000};
    std::uint64_t archive_cap = kArchiveCap;
    ArchiveLimits limits;
    FolderMoves* moves = nullptr;              // the real moves when none
    platform::Dialogs* dialogs = nullptr;      // the application's when none
    // Restarts into the installed program; the real restart when empty.
    std::function<RestartOutcome(const std::filesystem::path& program)> restart;
    // Starts the task; the runtime's worker pool when empty.
    std::function<void(std::function<void()>)> spawn;
};

// The setup of this build: the configured endpoint and key, the system's
// CAs, the running program.
UpdaterSetup release_setup();

// The host named in the messages: the endpoint's host name.
std::string endpoint_host(const std::string& endpoint);

// Runs the whole flow on the calling thread (a worker); the dialogs and the
// installation run on blocking workers meanwhile.
void run_update_check(platform::Application& app, const UpdaterSetup& setup);

}  // namespace zelk::updater
