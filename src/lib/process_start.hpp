// What the process does before anything else.
#pragma once

namespace zelk {
// Reopens closed standard input, output and error on /dev/null (aborts when
// /dev/null cannot be opened), ignores SIGPIPE so that a write to a closed
// pipe fails with an error, and names the calling thread "main".
void prepare_process();
}  // namespace zelk
