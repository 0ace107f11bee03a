// Runner files and the reconciliation that every load of an inbox runs:
// runner progress is folded into the sidecar, entries and runs are checked
// against the items' meta records, new items are grouped into runs, and
// leftovers are cleaned away.
#pragma once

#include "agent_inbox/store/inbox_load.hpp"

#include <cstdint>

namespace zelk::inbox {

// A runner's temporary result older than this is abandoned.
inline constexpr std::int64_t kRunnerTempMaxAgeNs = 3'600LL * 1'000'000'000LL;
// Items whose meta files were written less than 8 ms apart form one run.
inline constexpr std::int64_t kRunGapNs = 7'999'999;

// Called with the root lock and the inbox's lock held, right after loading.
// `system_now_ns` is the clock that runner temporaries are aged against.
void reconcile_runner_files(LoadedInbox& inbox);
void reconcile_runner_files(LoadedInbox& inbox, std::int64_t system_now_ns);

}  // namespace zelk::inbox
