// The page's Agent Inbox copy command, and the answer of every command when
// there is no store. The snapshot is answered by the watcher's record of
// what the page was sent (store_watcher.hpp).
#include "agent_inbox/commands/commands.hpp"

#include "agent_inbox/store/op_frame.hpp"
#include "base/json_write.hpp"

namespace zelk::inbox {

std::string no_store_answer() { return R"({"error":"no_store","ok":false})"; }

std::string copy_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    return write_compact(run_copy(*store, args.get("ref").value_or(json(nullptr))));
}

}  // namespace zelk::inbox
