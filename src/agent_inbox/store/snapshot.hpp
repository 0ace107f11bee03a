// Building the snapshot: one picture of the whole store, and the moment at
// which the store does its housekeeping (drop intake, drop folders and the
// AGENTS.md block, runner files, sweeps, the generation counter).
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/snapshot_view.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace zelk::inbox {

// Measurements of one build, for the benchmark.
struct BuildStats {
    std::chrono::nanoseconds root_lock_held{0};
    bool changed = false;
};

Result<Snapshot> build_snapshot(InboxStore& store, BuildStats* stats = nullptr);
// Never fails: a failed build becomes an empty snapshot naming the failure.
Snapshot load_snapshot(InboxStore& store);
Snapshot failed_snapshot(InboxError error);

// The intake of one agent's drop files, under that inbox's lock.
Result<bool> ingest_agent_drops(const Dir& root, std::string_view agent, const InboxConfig& config,
                                const std::vector<std::string>& names,
                                platform::Clock& clock = platform::real_clock());

// Brings the drop folders and the AGENTS.md block up to date when the
// agents' rows changed since the last successful write.
void sync_agent_files(InboxStore& store, const Dir& root, const InboxConfig& config);

// The drop-file names one build takes from a listing: not starting with a
// dot, longer than ".json", ending in ".json"; sorted; the first 40.
std::vector<std::string> pick_drop_names(std::vector<std::string> names);

}  // namespace zelk::inbox
