/*
 * Builds one InboxConfig from config.json, zelk/runners.json and zelk/agents.json. load_config
 * reads the inbox list first, then hot keys, runners and the agents file, because its last steps
 * join them by inbox id into one record per inbox and sort those. Only a failure to read
 * config.json fails the load; trouble with the agents file is noted in the result, where
 * check_agents_file_writable finds it before a save.
 */
#include "agent_inbox/store/config.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/json_io.hpp"

#include <algorithm>
#include <limits>

namespace zelk::inbox {

namespace {

// The range test comes before the cast, so 4294967296 is refused instead of wrapping to 0.
std::optional<std::uint32_t> u32_value(const json& v) {
    auto n = json_unsigned(v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

ReadError bad(std::string why) { return ReadError{std::move(why)}; }

}  // namespace

fs::path agents_file_path(const fs::path& root) { return root / "zelk" / "agents.json"; }

Expected<AgentsFile, ReadError> parse_agents_file(std::string_view text) {
    JsonParseOptions options;
    // The record's own keys may not repeat; agent ids and unknown keys keep
    // their last value.
    options.refuse_duplicate = [](std::span<const std::string> path, std::string_view key) {
        // The path names the object holding the key: empty at the top level, ["agents", "a1"]
        // inside one agent's record. A repeated agent id has the path ["agents"], of size 1, and
        // so passes.
        if (path.empty()) return key == "version" || key == "agents";
        if (path.size() == 2 && path[0] == "agents") return key == "name" || key == "parked" || key == "avatar";
        return false;
    };
    ZELK_TRY(parsed, parse_json(text, options));
    const json& top = parsed;
    if (!top.is_object()) return bad("AgentsFile: not an object");
    AgentsFile file;
    for (const auto& [key, value] : top.items()) {
        // An absent version leaves the default 1, and a present one is only checked for range, so
        // a file with version 7 still parses.
        if (key == "version") {
            auto v = u32_value(value);
            if (!v) return bad("AgentsFile: bad version");
            file.version = *v;
        } else if (key == "agents") {
            if (!value.is_object()) return bad("AgentsFile: agents is not an object");
            for (const auto& [id, meta_value] : value.items()) {
                if (!meta_value.is_object()) return bad("AgentMeta: not an object");
                AgentMeta meta;
                for (const auto& [mk, mv] : meta_value.items()) {
                    if (mk == "name") {
                        // A null name counts as absent, and load_config then shows the folder id
                        // instead.
                        if (mv.is_string()) meta.name = mv.get<std::string>();
                        else if (!mv.is_null()) return bad("AgentMeta: bad name");
                    } else if (mk == "parked") {
                        // Unlike name and avatar, parked may not be null: one bad value makes the
                        // whole file unreadable.
                        if (!mv.is_boolean()) return bad("AgentMeta: bad parked");
                        meta.parked = mv.get<bool>();
                    } else if (mk == "avatar") {
                        // The avatar is kept as raw JSON with no check of its shape here.
                        if (!mv.is_null()) meta.avatar = mv;
                    } else {
                        meta.extra[mk] = mv;
                    }
                }
                file.agents[id] = std::move(meta);
            }
        } else {
            file.extra[key] = value;
        }
    }
    return file;
}

std::string render_runners_cache(const std::vector<std::string>& runners) {
    ordered_json o = ordered_json::object();
    o["version"] = 1;
    o["runners"] = ordered_json::array();
    for (const auto& r : runners) o["runners"].push_back(r);
    return render_pretty_json(o).value_or(std::string());
}

// "Ctrl+3" gives "3" and a bare "5" gives "5". "Ctrl+F1" ends in the two-character piece "F1" and
// "Ctrl++" in an empty one, so both give nothing.
std::optional<std::string> hotkey_digit(std::string_view display) {
    auto plus = display.rfind('+');
    std::string_view last = plus == std::string_view::npos ? display : display.substr(plus + 1);
    if (last.size() == 1 && last[0] >= '0' && last[0] <= '9') return std::string(last);
    return std::nullopt;
}

// Only agents_file_error blocks a save; agents_file_unreadable, set for a file that is too large
// or does not parse, does not.
Status check_agents_file_writable(const InboxConfig& config) {
    if (config.agents_file_error) return *config.agents_file_error;
    return {};
}

Result<json> read_config_value(const Dir& root) {
    auto read = read_private_file(root, root / "config.json", kConfigCap);
    // The outer result carries a read failure, the inner optional an absent file, so the two must
    // be tested in this order.
    if (!read) return read.error() == InboxError::too_large ? InboxError::bad_config : read.error();
    if (!read->has_value()) return InboxError::no_store;
    auto parsed = parse_json((*read)->bytes);
    if (!parsed || !parsed->is_object()) return InboxError::bad_config;
    return std::move(*parsed);
}

// Besides reading, this may create zelk/ and rewrite zelk/runners.json, so it is not a pure read
// of the store.
Result<InboxConfig> load_config(const Dir& root) {
    // 1-2: config.json.
    ZELK_TRY(parsed, read_config_value(root));
    const json& cfg = parsed;

    InboxConfig config;

    // 3: the inboxes, valid and distinct, in order.
    if (auto it = cfg.find("inboxes"); it != cfg.end() && it->is_array()) {
        // Entries that are not strings, not valid ids or already listed are skipped without an
        // error: ["a", 5, "b", "a"] gives a, b.
        for (const auto& v : *it) {
            if (!v.is_string()) continue;
            const auto& id = v.get_ref<const std::string&>();
            if (!is_valid_agent_id(id)) continue;
            if (std::find(config.inboxes.begin(), config.inboxes.end(), id) != config.inboxes.end()) continue;
            config.inboxes.push_back(id);
        }
    }

    // 4: hot keys (only their display texts).
    auto display_of = [](const json& v) -> const std::string* {
        // The returned pointer refers into the parsed config.json, which lives until load_config
        // returns; callers copy the text.
        if (!v.is_object()) return nullptr;
        auto d = v.find("display");
        if (d == v.end() || !d->is_string()) return nullptr;
        return &d->get_ref<const std::string&>();
    };
    if (auto hk = cfg.find("hotkeys"); hk != cfg.end() && hk->is_object()) {
        if (auto in = hk->find("inboxes"); in != hk->end() && in->is_object())
            for (const auto& [key, value] : in->items())
                if (auto d = display_of(value)) config.inbox_hotkeys[key] = *d;
        if (auto pins = hk->find("pins"); pins != hk->end() && pins->is_object()) {
            for (const auto& [key, value] : pins->items()) {
                // The key gets its map even when no pin under it has a usable display text, so an
                // empty inner map is possible.
                std::map<std::string, std::string> inner;
                if (value.is_object())
                    for (const auto& [pin, hotkey] : value.items())
                        if (auto d = display_of(hotkey)) inner[pin] = *d;
                config.pin_hotkeys[key] = std::move(inner);
            }
        }
    }

    // 5: runner names.
    std::optional<std::vector<std::string>> configured;
    // Names from config.json win over the cache, the cache over the two defaults. The cache thus
    // serves only when clean_runner_names yields no list.
    if (auto it = cfg.find("runners"); it != cfg.end()) configured = clean_runner_names(*it);
    if (configured) {
        config.runners = *configured;
        auto cached = read_runners_cache(root);
        // Comparing first avoids a write on every load. A failed write is ignored, since this
        // result already holds the right names.
        if (!cached || *cached != config.runners) {
            if (ensure_private_dir(root, root / "zelk"))
                (void)write_private_atomic(root, root / "zelk" / "runners.json", render_runners_cache(config.runners));
        }
    } else if (auto cached = read_runners_cache(root)) {
        config.runners = std::move(*cached);
    } else {
        config.runners = {kDefaultRunner1, kDefaultRunner2};
    }

    // 6: the agents file.
    auto zelk = check_private_path(root, root / "zelk");
    // Three outcomes: an error makes the registry unknown, false means no folder and leaves the
    // default empty registry, and true goes on to the file.
    if (!zelk) {
        config.agents_file_error = zelk.error();
    } else if (*zelk) {
        auto file = read_private_file(root, agents_file_path(root), kAgentsFileCap);
        if (!file) {
            // An oversized file is treated like one that does not parse, not like a failed read,
            // so it leaves agents_file_error unset.
            if (file.error() == InboxError::too_large) config.agents_file_unreadable = true;
            else config.agents_file_error = file.error();
        } else if (file->has_value()) {
            auto agents = parse_agents_file((*file)->bytes);
            if (agents) config.agents_file = std::move(*agents);
            else config.agents_file_unreadable = true;
        }
    }

    // 7: one record per inbox.
    for (const auto& id : config.inboxes) {
        AgentRecord rec;
        rec.folder = id;
        rec.name = id;
        // Agents in the file without a configured inbox get no record, but stay in agents_file.
        if (auto it = config.agents_file.agents.find(id); it != config.agents_file.agents.end()) {
            if (it->second.name) rec.name = *it->second.name;
            rec.avatar = it->second.avatar;
            rec.parked = it->second.parked;
        }
        if (auto it = config.inbox_hotkeys.find(id); it != config.inbox_hotkeys.end()) rec.hotkey = it->second;
        // A parked inbox keeps its hot key text but gets no digit, which must be settled before
        // the sort below.
        if (!rec.parked && rec.hotkey) rec.digit = hotkey_digit(*rec.hotkey);
        config.agents.push_back(std::move(rec));
    }

    // 8: rail order.
    sort_agents_by_digit(config.agents);
    return config;
}

}  // namespace zelk::inbox
