// Installing a verified release over the running one: unpack into a staging
// folder beside the install folder, check the new program, flush the staged
// tree, swap the folders, flush their parent, remove the old tree.
#pragma once

#include "updater/archive_stage.hpp"
#include "updater/install_place.hpp"
#include "updater/install_swap.hpp"
#include "updater/update_failure.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace zelk::updater {

struct InstallRequest {
    InstallRoot target;
    std::span<const std::uint8_t> archive;  // verified bytes
    std::string version;                    // the manifest's
    std::chrono::milliseconds version_timeout{10000};
    ArchiveLimits limits;
    FolderMoves* moves = nullptr;  // the real moves when none
};

// Other failures leave the install folder as it was; Incomplete when the
// rollback failed too.
UpdateStatus install_release(const InstallRequest& request);

}  // namespace zelk::updater
