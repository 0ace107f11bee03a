// The page's Agent Inbox commands. The snapshot and the copy run on the
// real store; the commands whose operations are not here yet answer that
// there is no store.
#include "agent_inbox/commands.hpp"

#include "agent_inbox/op_frame.hpp"
#include "agent_inbox/snapshot.hpp"
#include "base/json_write.hpp"

namespace zelk::inbox {

std::string no_store_answer() { return R"({"error":"no_store","ok":false})"; }

std::string snapshot_answer(InboxStore* store) {
    Snapshot snap = store ? load_snapshot(*store) : failed_snapshot(InboxError::no_store);
    if (auto text = serialize_snapshot(snap)) return *text;
    return *serialize_snapshot(failed_snapshot(InboxError::io));
}

std::string copy_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    return write_compact(run_copy(*store, args.get("ref").value_or(json(nullptr))));
}

}  // namespace zelk::inbox
