/*
 * Creates, parks, reorders and deletes inboxes, keeping the registry, config.json and the folders
 * on disk in step. Each operation takes the root lock through hold_registry, derives new active
 * and parked lists from the configuration loaded under it, and passes them to patch_config. There
 * patched_config works out the new configuration as a plain value, hot keys included, before
 * anything is written. Creation makes its folders before that rewrite, while deletion moves files
 * to the trash after it, so the configuration does not name an inbox whose folder is not there yet
 * or has already gone.
 */
#include "agent_inbox/agents/inbox_lifecycle.hpp"

#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/timefmt.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>

namespace zelk::inbox {

namespace {

// Removes the entries whose key is not one of `keep`.
void keep_only(json& object, const std::set<std::string>& keep) {
    for (auto it = object.begin(); it != object.end();) {
        // erase returns the iterator after the removed entry, so the loop steps forward itself
        // only when it keeps one.
        if (keep.count(it.key()) == 0) it = object.erase(it);
        else ++it;
    }
}

// A value that is not a readable hot key reserves nothing.
void add_codes(std::set<KeyPair>& taken, const json& hotkey) {
    if (auto codes = hotkey_codes(hotkey)) taken.insert(*codes);
}

// The configured folders in rail order, split into active and parked.
struct AgentLists {
    std::vector<std::string> active;
    std::vector<std::string> parked;

    explicit AgentLists(const InboxConfig& config) {
        for (const AgentRecord& a : config.agents) (a.parked ? parked : active).push_back(a.folder);
    }
    // Clears the folder from both lists, so a caller can append it to either one without listing
    // it twice.
    void remove(const std::string& folder) {
        std::erase(active, folder);
        std::erase(parked, folder);
    }
};

// The inbox folder moved under its own lock, so that no operation of
// another process is half-way through it.
Status move_inbox_locked(const Dir& root, const std::string& agent, int trash_fd, platform::Clock& clock) {
    // The id is tested before it becomes part of a path.
    if (!is_valid_agent_id(agent)) return InboxError::unknown_id;
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent)}) {
        ZELK_TRY(present, check_private_dir(root, dir));
        if (!present) return InboxError::unknown_id;
    }
    // The lock file lies inside the folder being moved and goes to the trash with it. The lock is
    // held until the function returns, so the rename happens under it.
    ZELK_TRY(lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", clock));
    return move_to_trash(root, inbox_dir_path(root, agent), trash_fd, "inbox");
}

}  // namespace

std::optional<KeyPair> hotkey_codes(const json& hotkey) {
    if (!hotkey.is_object()) return std::nullopt;
    auto code = hotkey.find("keyCode");
    auto modifiers = hotkey.find("modifiers");
    if (code == hotkey.end() || modifiers == hotkey.end()) return std::nullopt;
    auto c = json_unsigned(*code);
    auto m = json_unsigned(*modifiers);
    if (!c || !m) return std::nullopt;
    return KeyPair{*c, *m};
}

// Goes by the codes alone and ignores the display text: key code 23 with modifiers 2304 gives
// position 4, the digit 5.
std::optional<std::size_t> digit_key_position(const json& hotkey) {
    auto codes = hotkey_codes(hotkey);
    if (!codes || codes->second != kDigitModifiers) return std::nullopt;
    for (std::size_t i = 0; i < kDigitKeys.size(); ++i)
        if (kDigitKeys[i].key_code == codes->first) return i;
    return std::nullopt;
}

// The position must be below kDigitKeys.size(); callers check that first. Position 5 gives
// "Cmd+Opt+6" with key code 22.
json digit_hotkey(std::size_t position) {
    json hotkey = json::object();
    hotkey["display"] = std::string("Cmd+Opt+") + kDigitKeys[position].digit;
    hotkey["keyCode"] = kDigitKeys[position].key_code;
    hotkey["modifiers"] = kDigitModifiers;
    return hotkey;
}

// Works on its own copy and touches no file, which lets patch_config compare the result with what
// it read. The steps depend on their order: prune, drop digits, collect the pairs still taken,
// then hand out new ones.
json patched_config(json config, const std::vector<std::string>& active, const std::vector<std::string>& parked,
                    bool keep_digits) {
    // The order: the active folders, then the parked ones, each once.
    std::vector<std::string> order;
    std::set<std::string> listed;
    std::size_t active_count = 0;
    for (const auto* group : {&active, &parked}) {
        // With active a, b and parked b, c the order becomes a, b, c and active_count is 2: a
        // folder in both lists stays among the active ones.
        for (const auto& folder : *group)
            if (listed.insert(folder).second) order.push_back(folder);
        if (group == &active) active_count = order.size();
    }
    const std::vector<std::string> active_once(order.begin(), order.begin() + static_cast<long>(active_count));
    config["inboxes"] = order;

    // Indexing adds a null when the key is missing, and the next line turns that, or any other
    // value that is not an object, into an empty object.
    json& hotkeys = config["hotkeys"];
    if (!hotkeys.is_object()) hotkeys = json::object();
    if (!hotkeys.contains("panel")) hotkeys["panel"] = default_panel_hotkey();
    if (auto pins = hotkeys.find("pins"); pins != hotkeys.end() && pins->is_object()) keep_only(*pins, listed);

    // Edited as a separate object and moved back at the end. A stored value that is not an object
    // is replaced by an empty one.
    json agents = json::object();
    if (auto it = hotkeys.find("inboxes"); it != hotkeys.end() && it->is_object()) agents = *it;
    keep_only(agents, listed);
    // A parked agent gives up its number key but keeps a hot key of any other kind.
    for (const auto& folder : parked)
        if (auto it = agents.find(folder); it != agents.end() && digit_key_position(*it)) agents.erase(it);
    if (!keep_digits) {
        for (auto it = agents.begin(); it != agents.end();) {
            if (digit_key_position(*it)) it = agents.erase(it);
            else ++it;
        }
    }

    // Collected after the pruning above, so digits given up by removed, parked or renumbered
    // agents are free again.
    std::set<KeyPair> taken;
    add_codes(taken, hotkeys["panel"]);
    if (auto pins = hotkeys.find("pins"); pins != hotkeys.end() && pins->is_object())
        for (const auto& per_agent : *pins)
            if (per_agent.is_object())
                for (const auto& hotkey : per_agent) add_codes(taken, hotkey);
    for (const auto& hotkey : agents) add_codes(taken, hotkey);

    // Numbering goes on after the highest digit an active agent holds.
    std::size_t position = 0;
    // If the active agents hold 1 and 3, the highest position is 2 and numbering starts at
    // position 3, the digit 4; the unused 2 is not filled. If one holds 0, the last position,
    // numbering starts past the end and no digit is handed out.
    if (keep_digits)
        for (const auto& folder : active_once)
            if (auto it = agents.find(folder); it != agents.end())
                if (auto held = digit_key_position(*it)) position = std::max(position, *held + 1);
    for (const auto& folder : active_once) {
        // An agent that still has a hot key keeps it and uses up no digit, so after a reorder the
        // digits can run on past it.
        if (agents.contains(folder)) continue;
        // A saved item on key code 19 with modifiers 2304 makes the numbering pass from 1 straight
        // to 3.
        while (position < kDigitKeys.size() && taken.count({kDigitKeys[position].key_code, kDigitModifiers}))
            ++position;
        // There can be more inboxes than digits; the remaining agents simply have no hot key.
        if (position >= kDigitKeys.size()) break;
        agents[folder] = digit_hotkey(position);
        taken.insert({kDigitKeys[position].key_code, kDigitModifiers});
        ++position;
    }
    hotkeys["inboxes"] = std::move(agents);
    return config;
}

Status patch_config(InboxStore& store, const Dir& root, const InboxConfig& loaded,
                    const std::vector<std::string>& active, const std::vector<std::string>& parked,
                    bool keep_digits, const AgentsFile* agents) {
    // Starts from the raw file value rather than `loaded`, so that keys this code does not manage
    // survive the rewrite.
    ZELK_TRY(current, read_config_value(root));
    json next = patched_config(current, active, parked, keep_digits);
    // The registry first: a failed configuration write then leaves the
    // registry holding the change, never the other way round.
    if (agents) ZELK_TRY(save_agents_registry(root, loaded, *agents));
    if (next != current) ZELK_TRY(write_config_file(root, next));
    // Loaded again so that the agent files are refreshed from what is now on disk, not from the
    // caller's older copy.
    ZELK_TRY(reloaded, load_config(root));
    sync_agent_files(store, root, reloaded);
    return {};
}

// "My  Agent (2)!" becomes "my-agent-2": the second space and the bracket add nothing after a
// hyphen, and the last hyphen is cut. Works on code points, so an accented letter counts as one
// other character.
std::string folder_from_name(std::string_view name) {
    std::string folder;
    for (char32_t c : utf8_code_points(name)) {
        if (folder.size() >= kMaxFolderChars) break;
        if (c >= 'A' && c <= 'Z') folder += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) folder += static_cast<char>(c);
        else if (!folder.empty() && folder.back() != '-') folder += '-';
    }
    while (!folder.empty() && folder.back() == '-') folder.pop_back();
    return folder.empty() ? "agent" : folder;
}

// For a base of 32 characters the suffix "-2" leaves room for 30. Hyphens bared by the cut are
// dropped, so that none doubles with the suffix. The loop ends because the taken set is finite.
std::string unique_folder(const std::string& base, const std::set<std::string>& taken) {
    if (taken.count(base) == 0) return base;
    for (std::uint64_t n = 2;; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        std::string candidate = base.substr(0, kMaxFolderChars - suffix.size());
        while (!candidate.empty() && candidate.back() == '-') candidate.pop_back();
        candidate += suffix;
        if (taken.count(candidate) == 0) return candidate;
    }
}

std::set<std::string> taken_folders(const Dir& root, const InboxConfig& config) {
    std::set<std::string> taken(config.inboxes.begin(), config.inboxes.end());
    // The registry can name folders that the configuration does not list; reusing one would give a
    // new inbox the old entry's data.
    for (const auto& [folder, meta] : config.agents_file.agents) taken.insert(folder);
    // Files an earlier inbox left behind are named by its folder, with an
    // extension at most (a sidecar, an avatar, a set-aside copy).
    for (const fs::path& dir : {root / "inboxes", root / "zelk" / "drop", sidecar_dir_path(root),
                                root / "results", runner_root_path(root), avatars_dir_path(root)}) {
        auto names = list_dir_names(root, dir);
        // A folder that cannot be listed adds no names.
        if (!names) continue;
        for (const auto& name : *names)
            if (!name.empty() && name[0] != '.') taken.insert(name.substr(0, name.find('.')));
    }
    return taken;
}

fs::path trash_dir_path(const fs::path& root, std::string_view agent, std::int64_t ms) {
    return root / "zelk" / "trash" / (std::string(agent) + "." + std::to_string(ms));
}

// Both the look and the rename act on the entry itself through its opened parent, so a link is
// moved as a link. A missing parent counts as a missing entry and succeeds, which lets deletion
// call this for parts the inbox may not have.
Status move_to_trash(const Dir& root, const fs::path& from, int trash_fd, const std::string& name) {
    ZELK_TRY(entry, open_parent_dir(root, from));
    if (!entry) return {};
    ZELK_TRY(st, lstat_at(entry->dir.get(), entry->name));
    if (!st) return {};
    if (::renameat(entry->dir.get(), entry->name.c_str(), trash_fd, name.c_str()) != 0) return InboxError::io;
    return {};
}

Result<json> run_create_inbox(InboxStore& store, const std::optional<json>& name_arg) {
    // The argument and the name are checked before the lock is taken, so a malformed call does not
    // wait for it.
    ZELK_TRY(given, text_arg(name_arg));
    ZELK_TRY(name, validate_inbox_name(given));
    ZELK_TRY(held, hold_registry(store));
    const Dir& root = held.root;
    const InboxConfig& config = held.config;
    ZELK_TRY(check_name_taken(config.agents, name, std::nullopt));
    // Parked inboxes count towards the cap too.
    if (config.inboxes.size() >= kMaxInboxes) return InboxError::inbox_cap;
    const std::string folder = unique_folder(folder_from_name(name), taken_folders(root, config));
    if (!is_valid_agent_id(folder)) return InboxError::bad_name;
    // Nothing is made for a registry that could not be saved.
    ZELK_TRY(check_agents_file_writable(config));

    // Parents come first, since each folder lies inside the one before it.
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, folder), history_dir_path(root, folder)})
        ZELK_TRY(ensure_private_dir(root, dir));
    AgentsFile file = config.agents_file;
    // The folder name is not in the registry yet, because taken_folders includes the registry's
    // keys, so this makes a fresh entry.
    file.agents[folder].name = name;
    AgentLists lists(config);
    lists.active.push_back(folder);
    ZELK_TRY(patch_config(store, root, config, lists.active, lists.parked, true, &file));
    json answer = json::object();
    answer["agent"] = folder;
    return answer;
}

Result<json> run_set_parked(InboxStore& store, const std::optional<json>& agent_arg,
                            const std::optional<json>& parked_arg) {
    if (!agent_arg || !agent_arg->is_string() || !parked_arg || !parked_arg->is_boolean()) return InboxError::bad_args;
    const std::string agent = agent_arg->get<std::string>();
    const bool parked = parked_arg->get<bool>();
    ZELK_TRY(held, hold_registry(store));
    if (!is_configured_agent(held.config.inboxes, agent)) return InboxError::unknown_id;

    AgentLists lists(held.config);
    // Removing and appending puts the agent last in its new group. With a, b, c active and d
    // parked, parking b gives a, c, d, b; unparking it later puts it after c with a newly assigned
    // digit, unless it kept a hot key of its own.
    lists.remove(agent);
    (parked ? lists.parked : lists.active).push_back(agent);
    AgentsFile file = held.config.agents_file;
    file.agents[agent].parked = parked;
    ZELK_TRY(patch_config(store, held.root, held.config, lists.active, lists.parked, true, &file));
    return json::object();
}

Result<json> run_reorder_inboxes(InboxStore& store, const std::optional<json>& order_arg) {
    if (!order_arg || !order_arg->is_array()) return InboxError::bad_args;
    std::vector<std::string> order;
    for (const auto& element : *order_arg) {
        if (!element.is_string()) return InboxError::bad_args;
        order.push_back(element.get<std::string>());
    }
    ZELK_TRY(held, hold_registry(store));
    AgentLists lists(held.config);
    const std::set<std::string> wanted(order.begin(), order.end());
    const std::set<std::string> active(lists.active.begin(), lists.active.end());
    // The order must name each active folder exactly once. With a and b active, the order a, a has
    // the right length but fails on its single distinct name; a parked or unknown folder fails the
    // last comparison.
    if (order.size() != lists.active.size() || wanted.size() != order.size() || wanted != active)
        return InboxError::bad_args;
    // Digits are handed out afresh so that they follow the new order. The registry holds nothing
    // about order, so none is passed to be saved.
    ZELK_TRY(patch_config(store, held.root, held.config, order, lists.parked, false, nullptr));
    return json::object();
}

Result<json> run_delete_inbox(InboxStore& store, const std::optional<json>& agent_arg) {
    ZELK_TRY(agent, text_arg(agent_arg));
    ZELK_TRY(held, hold_registry(store));
    const Dir& root = held.root;
    if (!is_configured_agent(held.config.inboxes, agent)) return InboxError::unknown_id;

    // The records go first; the files they named follow.
    AgentLists lists(held.config);
    lists.remove(agent);
    AgentsFile file = held.config.agents_file;
    file.agents.erase(agent);
    // From here on the agent is no longer configured. If a later move fails, the files left in
    // place still keep their folder name from being reused through taken_folders.
    ZELK_TRY(patch_config(store, root, held.config, lists.active, lists.parked, true, &file));

    const fs::path trash = trash_dir_path(root, agent, now_millis());
    // Made from the outside in, because make_private_dir needs an existing parent.
    for (const fs::path& dir : {root / "zelk", root / "zelk" / "trash", trash}) ZELK_TRY(make_private_dir(root, dir));
    ZELK_TRY(trash_dir, open_private_path(root, trash));
    if (!trash_dir) return InboxError::io;
    // Borrowed from trash_dir, which must stay open until the last move.
    const int trash_fd = trash_dir->get();

    const fs::path inbox = inbox_dir_path(root, agent);
    // Taking the inbox's lock needs private folders. An inbox that does not pass that check is
    // moved without the lock, and an absent one is skipped.
    if (auto private_inbox = check_private_path(root, inbox); private_inbox && *private_inbox)
        ZELK_TRY(move_inbox_locked(root, agent, trash_fd, *store.clock));
    else
        ZELK_TRY(move_to_trash(root, inbox, trash_fd, "inbox"));
    // Each part gets its own fixed name, because several of them carry the agent's name in their
    // original places and would collide in one folder. The first failed move ends the operation
    // with its error.
    ZELK_TRY(move_to_trash(root, sidecar_path(root, agent), trash_fd, "inbox.json"));
    ZELK_TRY(move_to_trash(root, results_dir_path(root, agent), trash_fd, "results"));
    ZELK_TRY(move_to_trash(root, runner_dir_path(root, agent), trash_fd, "runner"));
    ZELK_TRY(move_to_trash(root, root / "zelk" / "drop" / agent, trash_fd, "drop"));
    ZELK_TRY(move_to_trash(root, avatar_file_path(root, agent), trash_fd, "avatar.png"));
    return json::object();
}

}  // namespace zelk::inbox
