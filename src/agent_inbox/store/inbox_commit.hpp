// Writing a loaded inbox back: the sidecar when it changed, state.json when
// the id lists changed, and the history pruned to a bounded size.
#pragma once

#include "agent_inbox/store/inbox_load.hpp"

#include <cstdint>

namespace zelk::inbox {

// More handled items than this outside the queue are pruned, oldest first.
inline constexpr std::size_t kHistoryKeep = 20;
// An item whose state changed less than this before the load stays.
inline constexpr std::int64_t kRecentChangeMs = 43'200'000;

// Called with the root lock and the inbox's lock held, at the end of an
// operation. On success `changed` says whether state.json was written.
Status commit_inbox_state(LoadedInbox& inbox);

// The pruning step alone: takes ids out of the history (and their entries
// out of the sidecar) into `pruned_ids`. Changes memory only.
void prune_history(LoadedInbox& inbox);

}  // namespace zelk::inbox
