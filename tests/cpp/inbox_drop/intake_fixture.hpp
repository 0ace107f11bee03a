// A store with one or more inboxes and their drop folders, for the intake's
// tests: drop files written as agents write them, and the intake run with a
// fixed wall clock.
#pragma once

#include "../inbox_store/fixture.hpp"
#include "agent_inbox/drop/drop_intake.hpp"
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/snapshot.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace zelk::inbox::testing {

class IntakeStore : public FixtureStore {
public:
    explicit IntakeStore(std::vector<std::string> agents = {"ops"}) {
        configure(agents);
        for (const auto& a : agents) {
            make_inbox(a);
            EXPECT_TRUE(ensure_drop_dirs(root(), a));
        }
    }

    fs::path drop_dir(const std::string& agent = "ops") const { return root() / "zelk" / "drop" / agent; }

    // A drop file, written under its final name.
    void drop(const std::string& name, const std::string& text, const std::string& agent = "ops",
              mode_t mode = 0600) {
        write_file(drop_dir(agent) / name, text, mode);
    }

    // The intake of the named files, at kT0Ms and one millisecond later for
    // each file.
    Result<bool> take(const std::vector<std::string>& names, const std::string& agent = "ops",
                      IntakeOptions options = {}) {
        auto cfg = load_config(root());
        EXPECT_TRUE(cfg.ok());
        std::int64_t t = kT0Ms;
        if (!options.now_ms) options.now_ms = [t]() mutable { return t++; };
        return intake_drop_files(root(), agent, *cfg, names, options);
    }

    bool in_drop(const std::string& name, const std::string& agent = "ops") const {
        return present(drop_dir(agent) / name);
    }
    std::string rejected(const std::string& name, const std::string& agent = "ops") const {
        return read_file(drop_dir(agent) / "rejected" / name);
    }
    std::string receipt(const std::string& name, const std::string& agent = "ops") const {
        return read_file(drop_dir(agent) / "receipts" / name);
    }
    // The `error` code of a rejected drop's error file.
    std::string error_code(const std::string& name, const std::string& agent = "ops") const {
        const fs::path p = drop_dir(agent) / "rejected" / error_file_name(name);
        if (!present(p)) return "";
        return nlohmann::json::parse(read_file(p)).at("error").get<std::string>();
    }
    StateIn state(const std::string& agent = "ops") const {
        auto s = read_state_in(read_file(state_json_path(root(), agent)));
        EXPECT_TRUE(s.ok());
        return s.ok() ? *s : StateIn{};
    }
};

inline std::string item_drop(const std::string& title, const std::string& body = "SELECT 1") {
    nlohmann::json j = {{"version", 1}, {"title", title}, {"body", body}};
    return j.dump();
}

}  // namespace zelk::inbox::testing
