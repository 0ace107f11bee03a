// The snapshot that the page receives and the views inside it, with the
// building of one inbox's view and the two ways the snapshot is written.
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/model.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::inbox {

struct ItemView {
    std::uint64_t id = 0;
    std::string title;
    std::string timestamp;
    std::string sha256;
    std::uint64_t byte_length = 0;
    bool queued = false;
    bool pinned = false;
    std::optional<std::string> run_id;
    ItemState state = ItemState::waiting;
    // None without an entry. Shared between the views of builds that find
    // the inbox unchanged; never changed once made.
    std::shared_ptr<const json> step;
};

struct RunMemberView {
    std::uint64_t id = 0;
    std::string title;
    bool present = false;
};

struct RunView {
    std::string id;
    std::string title;
    std::vector<std::uint64_t> ids;
    std::vector<RunMemberView> members;
};

// The written form of an inbox's queue, items and runs, made once and
// shared by the views of the builds that find the inbox unchanged.
class InboxViewText;

struct InboxView {
    std::string agent;
    std::string name;
    std::optional<json> avatar;
    bool parked = false;
    std::optional<std::string> hotkey;
    std::optional<std::string> digit;
    std::string run_by = "me";
    std::optional<InboxError> error;
    std::vector<std::uint64_t> queue;
    std::vector<ItemView> items;
    std::vector<RunView> runs;
    // Set only for an inbox written without its lists (the start form):
    // how many of its items wait or are in review, written as "count".
    std::optional<std::size_t> open_count;
    bool changed = false;  // not written: a stored file changed while building
    // Not written: set only by the build, for views whose queue, items and
    // runs are those the text was (or will be) made from.
    std::shared_ptr<InboxViewText> text;
};

struct SavedView {
    SavedRef ref;
    std::string title;
    std::optional<std::string> origin;
    std::string timestamp;
    std::string sha256;
    std::uint64_t byte_length = 0;
    std::optional<std::string> hotkey;
    bool in_history = false;
};

struct Snapshot {
    bool available = false;
    std::optional<std::string> reason;
    std::optional<InboxError> error;
    std::uint64_t generation = 0;
    std::vector<std::string> runners;
    std::vector<InboxView> inboxes;
    std::vector<SavedView> saved;
    std::optional<std::string> root;
    std::optional<std::string> agents_path;
};

struct InboxViewBuild {
    InboxView view;
    std::vector<SavedView> pins;
};

// Called with the root lock and the inbox's lock held: loads, reconciles
// and commits the inbox, then describes it. What a build that changed
// nothing described is kept, and given again while no file or folder it
// was made from has changed since (see content_signature).
Result<InboxViewBuild> build_inbox_view(const Dir& root, const AgentRecord& agent, const InboxConfig& config,
                                        std::int64_t now_ms);

// Whether the inbox's kept description still holds (nothing it was made
// from changed since a build that changed nothing made it) and lists the
// item: loading, reconciling and committing the inbox would then change
// nothing. Called with the root lock and the inbox's lock held.
bool kept_view_lists(const Dir& root, std::string_view agent, const InboxConfig& config, std::uint64_t id);

// Whether a description of the inbox is kept (current or not).
bool has_kept_view(const Dir& root, std::string_view agent);

// Forgets the inbox descriptions kept between builds.
void clear_view_cache();

// The view of an inbox without loaded content.
InboxView failed_inbox_view(const Dir& root, const AgentRecord& agent, std::string run_by,
                            std::optional<InboxError> error);

void sort_run_views(std::vector<RunView>& runs);
void sort_saved_views(std::vector<SavedView>& saved);

// The snapshot with every key in declared order (the change event's form).
std::optional<ordered_json> snapshot_ordered(const Snapshot& snapshot);
// Compact JSON text in declared order; none when it cannot be written.
std::optional<std::string> serialize_snapshot(const Snapshot& snapshot);
// The same in sorted key order (the form inside a command answer).
std::optional<std::string> serialize_snapshot_sorted(const Snapshot& snapshot);
// The snapshot as a JSON value, whose keys come out sorted (the form inside
// a command answer); none when it cannot be written.
std::optional<json> snapshot_value(const Snapshot& snapshot);

// Text for the page: bytes that are not UTF-8 become U+FFFD.
std::string utf8_text(std::string_view bytes);

}  // namespace zelk::inbox
