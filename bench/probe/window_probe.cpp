// The program that bench/window.mjs measures: the product as `run()` starts
// it, which, once its page has loaded, docks the panel and moves it from one
// side of the screen to the other and back (ten motions, 700 ms apart),
// noting the time of every frame change the window system reports during a
// motion; then it stays idle for a while (30 s unless given as the first
// argument) and notes the processor time every thread of the process used
// meanwhile. Prints one JSON line and quits.
#include "assets/assets.hpp"
#include "lib/process_start.hpp"
#include "lib/run.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "state/app_state.hpp"
#include "state/frame_motion.hpp"
#include "state/geometry.hpp"
#include "state/screens.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zelk::platform;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kMotions = 10;
constexpr auto kBetweenMotions = std::chrono::milliseconds(700);
int idle_seconds = 30;

struct Record {
    std::mutex mutex;
    std::vector<std::vector<double>> motions;  // per motion: ms between reported frame changes
    Steady::time_point last{};
    bool recording = false;
};
Record record;

std::optional<gtk::SchemeAsset> embedded(std::string_view path) {
    auto asset = zelk::assets::find_asset(path);
    if (!asset) return std::nullopt;
    return gtk::SchemeAsset{asset->mime, asset->body};
}

// Processor time of every thread of this process, in milliseconds, by
// thread id and name.
std::map<std::string, double> thread_times() {
    std::map<std::string, double> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;
        // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
        double ms = (std::stod(fields[11]) + std::stod(fields[12])) * 1000 / tick;
        out[std::string(e->d_name) + " " + name] = ms;
    }
    ::closedir(dir);
    return out;
}

void finish(Application& app, std::map<std::string, double> before, Steady::time_point idle_start) {
    auto after = thread_times();
    double idle_s = std::chrono::duration<double>(Steady::now() - idle_start).count();
    nlohmann::json threads = nlohmann::json::array();
    double total = 0;
    for (const auto& [id, ms] : after) {
        double used = ms - (before.count(id) ? before[id] : 0);
        total += used;
        threads.push_back({{"thread", id}, {"cpuMs", used}});
    }
    nlohmann::json out;
    {
        std::lock_guard lock(record.mutex);
        out["motions"] = record.motions;
    }
    out["idleSeconds"] = idle_s;
    out["idleCpuMs"] = total;
    out["threads"] = threads;
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    app.quit();
}

void motion(Application& app, int n) {
    auto state = app.state<zelk::AppState>();
    auto window = app.window("main");
    if (!state || !window) return app.quit();
    if (n > kMotions) {
        auto before = thread_times();
        auto start = Steady::now();
        app.add_timer(std::chrono::seconds(idle_seconds), [&app, before, start] { finish(app, before, start); });
        return;
    }
    zelk::Screens screens = zelk::current_screens(app);
    if (!screens.main) return app.quit();
    zelk::Side side = n % 2 ? zelk::Side::Left : zelk::Side::Right;
    zelk::Rect target = zelk::place_dock(screens.main->work, side);
    {
        std::lock_guard lock(state->window_mutex);
        state->window.layout = zelk::Layout::Dock;
        state->window.dock = zelk::DockSpot{side, *screens.main};
        state->window.dock_frame = target;
    }
    {
        std::lock_guard lock(record.mutex);
        // Motion 0 brings the floating panel into the dock; it is not counted.
        record.recording = n > 0;
        if (record.recording) record.motions.emplace_back();
        record.last = Steady::now();
    }
    zelk::animate_window_to(app, window, target);
    app.add_timer(kBetweenMotions, [&app, n] { motion(app, n + 1); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) idle_seconds = std::max(1, std::atoi(argv[1]));
    zelk::prepare_process();
    ShellHooks hooks = zelk::make_shell_hooks();
    auto base = hooks.on_window_event;
    hooks.on_window_event = [base](Application& app, const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::Moved || e.kind == WindowEvent::Kind::Resized) {
            auto state = app.state<zelk::AppState>();
            bool animating = false;
            if (state) {
                std::lock_guard lock(state->window_mutex);
                animating = state->window.animating;
            }
            std::lock_guard lock(record.mutex);
            auto now = Steady::now();
            // One configure can report both: the second is the same step.
            if (animating && record.recording && !record.motions.empty() && now - record.last > std::chrono::milliseconds(1))
                record.motions.back().push_back(std::chrono::duration<double, std::milli>(now - record.last).count());
            if (animating) record.last = now;
        }
        if (base) base(app, e);
    };
    zelk::AppConfig config = zelk::build_config_on_big_stack();
    gtk::ShellOptions options;
    options.assets = embedded;
    options.on_page_loaded = [](Application& app, const std::string&) {
        static bool started = false;
        if (started) return;
        started = true;
        // Let the page settle first.
        app.add_timer(std::chrono::milliseconds(1500), [&app] { motion(app, 0); });
    };
    options.on_page_failed = [](Application& app) {
        std::printf("{\"failed\":true}\n");
        std::fflush(stdout);
        app.quit();
    };
    gtk::run_gtk_shell(config, std::move(hooks), std::move(options));
}
