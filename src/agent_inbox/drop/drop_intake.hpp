// Unit agent_inbox/drop/: drop format and folders, the intake, AGENTS.md and
// the store watcher. Of the Agent Inbox it includes only store/ and secret/.

// The drop intake: files the drop files of one inbox, or refuses them with
// an error file.
//
// Nothing is lost or filed twice, and no secret is kept:
//  - a refused drop gets its error file before it leaves the drop folder;
//    it leaves also when that file cannot be written (the failure goes to
//    the log), so it never holds up later drops;
//  - a drop refused for a secret or personal data is removed, not kept, and
//    so is one that an earlier check refused when the scanner finds such
//    data anywhere in its bytes (another owner's file, a link's text), and
//    one that could not be read whole to be scanned (too large, unreadable,
//    a folder);
//  - before the inbox is committed, `.intake.json` in the drop folder
//    records the drop being filed (name, identity, SHA-256, first id and
//    count); the next pass uses it to finish the receipt and the removal
//    after a crash, and to leave alone a filed drop that could not be
//    removed;
//  - new ids start above every id the inbox already lists, whatever its
//    `nextId` says.
// One pass stops taking files after about 64 MiB read or 1 s of work; the
// rest wait for the next pass.
#pragma once

#include "agent_inbox/drop/drop_format.hpp"
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/error.hpp"
#include "platform/clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::inbox {

// The record of drops being filed, in the drop folder.
inline constexpr char kIntakeRecordName[] = ".intake.json";

struct IntakeOptions {
    // Measures the pass's work.
    platform::Clock* clock = &platform::real_clock();
    // The wall clock, milliseconds since 1970, for the times written.
    std::function<std::int64_t()> now_ms;
    // Where the one line about an error file that could not be written
    // goes; standard error when empty. The line names no drop and quotes
    // nothing from one.
    std::function<void(const std::string&)> log;
    std::uint64_t byte_budget = 64ull << 20;
    platform::Clock::duration time_budget = std::chrono::seconds(1);
};

// Called with the root lock and the inbox's lock held; `root` is the root
// held open, and every folder below it is reached from it by descriptor.
// `names` are the drop files to take, in order. Answers whether the inbox's stored files changed.
Result<bool> intake_drop_files(const Dir& root, std::string_view agent, const InboxConfig& config,
                               const std::vector<std::string>& names, const IntakeOptions& options);

}  // namespace zelk::inbox
