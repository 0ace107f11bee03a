#include "agent_inbox/store/snapshot.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelk::inbox {

std::vector<std::string> pick_drop_names(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& n) {
        return n.starts_with('.') || n.size() <= 5 || !n.ends_with(".json") || n.find('/') != std::string::npos;
    });
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxDropFilesPerBuild) names.resize(kMaxDropFilesPerBuild);
    return names;
}

Result<bool> ingest_agent_drops(const Dir& root, std::string_view agent, const InboxConfig& config,
                                const std::vector<std::string>& names, platform::Clock& clock) {
    if (!is_valid_agent_id(agent)) return InboxError::unknown_id;
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent)}) {
        ZELK_TRY(present, check_private_dir(root, dir));
        if (!present) return InboxError::unknown_id;
    }
    ZELK_TRY(lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", clock));
    return intake_drop_files(root, agent, config, names);
}

void sync_agent_files(InboxStore& store, const Dir& root, const InboxConfig& config) {
    std::vector<AgentRow> rows;
    for (const auto& a : config.agents) rows.push_back(AgentRow{a.folder, a.name, a.digit, a.parked});
    std::string block = render_agents_block(root, rows);
    std::lock_guard guard(store.agents_block_mutex);
    if (store.last_agents_block && *store.last_agents_block == block) return;
    for (const auto& agent : config.inboxes) (void)ensure_drop_dirs(root, agent);
    if (update_agents_md(root, block)) store.last_agents_block = std::move(block);
}

namespace {

// Threads that read inboxes at once before a build, and that load them
// under the root lock.
constexpr std::size_t kWarmThreads = 4;
constexpr std::size_t kViewThreads = 4;

// 5: the drop intake, in configuration order. True when an inbox changed.
bool take_drops(InboxStore& store, const Dir& root, const InboxConfig& config) {
    bool changed = false;
    for (const auto& agent : config.inboxes) {
        bool ready = true;
        for (const fs::path& dir : {root / "zelk", root / "zelk" / "drop", root / "zelk" / "drop" / agent}) {
            auto fixed = fix_private_dir(root, dir);
            if (!fixed || !*fixed) {
                ready = false;
                break;
            }
        }
        if (!ready) continue;
        auto listed = list_dir_names(root, root / "zelk" / "drop" / agent);
        if (!listed) continue;
        auto names = pick_drop_names(std::move(*listed));
        if (names.empty()) continue;
        bool made = true;
        for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent), history_dir_path(root, agent)})
            if (!ensure_private_dir(root, dir)) {
                made = false;
                break;
            }
        if (!made) continue;
        if (auto took = ingest_agent_drops(root, agent, config, names, *store.clock); took && *took) changed = true;
    }
    return changed;
}

// 8: the view of one configured agent with its pins, and whether the build
// changed a file.
struct AgentOutcome {
    InboxView view;
    std::vector<SavedView> pins;
    bool changed = false;
};

AgentOutcome agent_view(InboxStore& store, const Dir& root, const InboxConfig& config, const AgentRecord& agent,
                        std::int64_t now) {
    AgentOutcome out;
    auto failed = [&](InboxError e) {
        out.view = failed_inbox_view(root, agent, "me", e);
        return std::move(out);
    };
    auto inboxes = check_private_dir(root, root / "inboxes");
    if (!inboxes) return failed(inboxes.error());
    bool exists = *inboxes;
    if (exists) {
        auto own = check_private_dir(root, inbox_dir_path(root, agent.folder));
        if (!own) return failed(own.error());
        exists = *own;
    }
    if (!exists) {
        auto sidecar = load_sidecar(root, agent.folder, config.runners);
        std::string run_by = "me";
        if (sidecar) run_by = sidecar->newer ? sidecar->newer_run_by : sidecar->sidecar.run_by;
        out.view = failed_inbox_view(root, agent, run_by, std::nullopt);
        out.changed = sidecar && sidecar->set_aside;
        return out;
    }
    if (!is_valid_agent_id(agent.folder)) return failed(InboxError::unknown_id);
    std::optional<InboxError> gate;
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent.folder)}) {
        auto present = check_private_dir(root, dir);
        if (!present) gate = present.error();
        else if (!*present) gate = InboxError::unknown_id;
        if (gate) break;
    }
    if (gate) return failed(*gate);
    auto lock = acquire_lock(root, inbox_dir_path(root, agent.folder) / ".lock", *store.clock);
    if (!lock) return failed(lock.error());
    auto built = build_inbox_view(root, agent, config, now);
    lock->release();
    if (!built) return failed(built.error());
    out.changed = built->view.changed;
    out.view = std::move(built->view);
    out.pins = std::move(built->pins);
    return out;
}

// Runs `work(i)` for i in [0, n) on up to kWarmThreads threads (this one
// among them), each index once.
template <class Work>
void in_parallel(std::size_t n, std::size_t most, Work work) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({n, most, cores});
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads; the rest is done here
        }
    }
    run();
    for (auto& t : threads) t.join();
}

// 7-8: one view per configured agent, in rail order. The inboxes whose kept
// description no longer holds are loaded several at once, each under its
// own lock (taken after the root lock, as always); the others are quick and
// done in turn.
bool add_agent_views(InboxStore& store, const Dir& root, const InboxConfig& config, std::int64_t now,
                     Snapshot& snap, std::vector<SavedView>& saved) {
    const std::size_t n = config.agents.size();
    std::vector<AgentOutcome> outcomes(n);
    std::vector<std::size_t> cold;
    for (std::size_t i = 0; i < n; ++i) {
        if (has_kept_view(root, config.agents[i].folder)) outcomes[i] = agent_view(store, root, config, config.agents[i], now);
        else cold.push_back(i);
    }
    in_parallel(cold.size(), kViewThreads, [&](std::size_t k) {
        const std::size_t i = cold[k];
        outcomes[i] = agent_view(store, root, config, config.agents[i], now);
    });
    bool changed = false;
    snap.inboxes.reserve(n);
    for (auto& o : outcomes) {
        changed = changed || o.changed;
        snap.inboxes.push_back(std::move(o.view));
        for (auto& pin : o.pins) saved.push_back(std::move(pin));
    }
    return changed;
}

// The build's own work, between taking and releasing the root lock.
Result<Snapshot> build_locked(InboxStore& store, const Dir& root, BuildStats* stats) {
    ZELK_TRY(loaded, load_config(root));
    const InboxConfig& config = loaded;

    // 5.
    bool changed = take_drops(store, root, config);

    // 6.
    sync_agent_files(store, root, config);

    // 7-8: one view per configured agent, in rail order.
    const std::int64_t now = now_millis();
    Snapshot snap;
    std::vector<SavedView> saved;
    if (add_agent_views(store, root, config, now, snap, saved)) changed = true;

    // 9: the saved commands.
    if (auto commands = check_private_dir(root, root / "commands"); commands && *commands) {
        auto again = check_private_dir(root, root / "commands");
        auto lock = again && *again ? acquire_lock(root, root / "commands" / ".lock", *store.clock)
                                    : Result<HeldLock>(InboxError::io);
        if (lock) {
            if (sweep_stale_temps(root, root / "commands", std::nullopt)) changed = true;
            if (auto state = read_commands_state(root)) {
                for (std::uint64_t id : state->ids) {
                    if (!is_valid_item_id(id)) continue;
                    auto meta = read_item_meta_cached(root, root / "commands" / (std::to_string(id) + ".json"));
                    if (!meta || !meta->has_value()) continue;
                    const ItemMeta& m = (*meta)->meta;
                    SavedView s;
                    s.ref = SavedRef{RefKind::command, "", id};
                    s.title = m.title;
                    s.timestamp = m.timestamp;
                    s.sha256 = m.sha256;
                    s.byte_length = m.byte_length;
                    saved.push_back(std::move(s));
                }
            }
            lock->release();
        }
    }

    // 10.
    sort_saved_views(saved);

    // 11: leftovers of the counter's and the runner cache's writers, and
    // files that a Clear prompts set aside and did not live to remove
    // (nothing the page shows).
    if (sweep_stale_temps(root, root, ".generation.")) changed = true;
    (void)sweep_set_aside(root);
    if (auto zelk = check_private_dir(root, root / "zelk"); zelk && *zelk)
        if (sweep_stale_temps(root, root / "zelk", ".runners.json.")) changed = true;

    // 12. What the build filed is on disk whether or not the counter rises
    // (a read-only store root): the snapshot shows it. The watcher still
    // sees the change, by the drop and runner files that left their
    // folders.
    if (changed) bump_generation_after_change(root);
    if (stats) stats->changed = changed;

    // 13.
    std::uint64_t generation = 0;
    if (auto g = read_private_file(root, root / "generation", kGenerationCap); g && g->has_value())
        generation = parse_generation_text((*g)->bytes);

    // 14.
    snap.available = true;
    snap.generation = generation;
    snap.runners = config.runners;
    snap.saved = std::move(saved);
    snap.root = utf8_text(root.path().string());
    snap.agents_path = utf8_text((root / "AGENTS.md").string());
    return snap;
}

// Before the root lock: the records of every inbox that has no kept
// description (all of them at the first build after a start) are read into
// the loading caches, several inboxes at once. Nothing is written and no
// lock is taken; the build under the locks then finds each file by its
// status, and reads again whatever changed in between.
void warm_inboxes(const InboxStore& store) {
    auto opened = open_store_root(store.root);
    if (!opened) return;
    const Dir& root = *opened;
    auto names = list_dir_names(root, root / "inboxes");
    if (!names) return;
    std::vector<std::string> cold;
    for (auto& name : *names)
        if (is_valid_agent_id(name) && !has_kept_view(root, name)) cold.push_back(std::move(name));
    if (cold.empty()) return;
    in_parallel(cold.size(), kWarmThreads, [&](std::size_t i) { warm_inbox_records(root, cold[i]); });
}

}  // namespace

Result<Snapshot> build_snapshot(InboxStore& store, BuildStats* stats) {
    warm_inboxes(store);
    ZELK_TRY(locked, lock_store_root(store));
    const auto taken = store.clock->now();
    auto result = build_locked(store, locked.root, stats);
    locked.lock.release();
    if (stats) stats->root_lock_held = store.clock->now() - taken;
    return result;
}

Snapshot failed_snapshot(InboxError error) {
    Snapshot s;
    if (error == InboxError::no_store) {
        s.available = false;
        s.reason = "no_store";
        return s;
    }
    s.available = true;
    s.error = error == InboxError::permissions || error == InboxError::bad_config ? error : InboxError::io;
    return s;
}

Snapshot load_snapshot(InboxStore& store) {
    auto built = build_snapshot(store);
    if (built) return std::move(*built);
    return failed_snapshot(built.error());
}

}  // namespace zelk::inbox
