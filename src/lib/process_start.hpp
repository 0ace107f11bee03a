// What the process does before anything else.
#pragma once

namespace zelk {
// Reopens closed standard input, output and error on /dev/null (aborts when
// /dev/null cannot be opened), ignores SIGPIPE so that a write to a closed
// pipe fails with an error. The calling thread is not renamed, so the process
// keeps its program's name.
void prepare_process();
}  // namespace zelk
