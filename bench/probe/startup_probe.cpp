// Where the app's start goes, step by step (bench/startup times the whole
// of it against a bare WebKitGTK program). Started as `zelk_startup_probe app`
// it is the product as `run()` starts it (the same hooks, configuration and
// embedded web UI); as `zelk_startup_probe page` it is the same shell and web
// view settings showing a minimal page. Either way it waits for the page's
// "panel-painted" mark, prints one line with the mark's wall-clock time in
// milliseconds since the epoch and its time since the page's navigation
// began ({"painted": ms, "sinceNavigation": ms}) and quits.
//   ZELK_PROBE_TIMELINE=1 build/zelk_startup_probe app 2>&1 >/dev/null | sort -n
// shows where the time goes.
#include "assets/assets.hpp"
#include "lib/menu.hpp"
#include "lib/nav_guard.hpp"
#include "lib/process_start.hpp"
#include "lib/run.hpp"
#include "platform/gtk/gtk_shell.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace zelk::platform;

namespace {

// A page with one line of text that marks its first paint the way the
// product's page does: an animation frame, then a task.
const char* const kPageHtml =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zelkwork</title>"
    "<script type=\"module\" src=\"/main.js\"></script></head>"
    "<body><p>Minimal page</p></body></html>";
const char* const kPageJs =
    "requestAnimationFrame(() => setTimeout(() => performance.mark('panel-painted'), 0));";

std::optional<gtk::SchemeAsset> minimal_page(std::string_view path) {
    auto body = [](const char* text) { return std::make_shared<const std::string>(text); };
    if (path == "/" || path == "/index.html") return gtk::SchemeAsset{"text/html; charset=utf-8", body(kPageHtml)};
    if (path == "/main.js") return gtk::SchemeAsset{"text/javascript; charset=utf-8", body(kPageJs)};
    return std::nullopt;
}

std::optional<gtk::SchemeAsset> embedded(std::string_view path) {
    auto asset = zelk::assets::find_asset(path);
    if (!asset) return std::nullopt;
    return gtk::SchemeAsset{asset->mime, asset->body};
}

// Waits (at most 20 s) for the mark and answers its wall-clock time.
const char* const kWaitForMark =
    "for (let i = 0; i < 2000; i += 1) {"
    "  const m = performance.getEntriesByName('panel-painted')[0];"
    "  if (m) return { painted: performance.timeOrigin + m.startTime, sinceNavigation: m.startTime };"
    "  await new Promise((r) => setTimeout(r, 10));"
    "}"
    "return { painted: null };";

// With ZELK_PROBE_TIMELINE set, the moments of the start go to standard
// error, in milliseconds since the epoch: the shell's own (set-up, each
// request of the URL scheme, each page command and its answer) and, once
// painted, the page's (each resource's fetch and its end, the paints and
// marks).
const bool kTimeline = std::getenv("ZELK_PROBE_TIMELINE") != nullptr;

double now_ms() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

void note(const std::string& what) {
    if (kTimeline) std::fprintf(stderr, "%.1f native %s\n", now_ms(), what.c_str());
}

// A page command's answer, noted on its way to the page. Dropped
// unanswered, it drops the shell's own answer with it, which then answers.
class NotedAnswer final : public Responder {
public:
    NotedAnswer(std::shared_ptr<Responder> inner, std::string name) : inner_(std::move(inner)), name_(std::move(name)) {}

protected:
    void deliver_resolve(std::string json) override {
        note("answered " + name_);
        inner_->resolve(std::move(json));
    }
    void deliver_reject(std::string message) override {
        note("refused " + name_);
        inner_->reject(std::move(message));
    }

private:
    std::shared_ptr<Responder> inner_;
    std::string name_;
};

const char* const kPageTimeline =
    "const t0 = performance.timeOrigin;"
    "const out = [];"
    "for (const e of performance.getEntriesByType('navigation'))"
    "  out.push([t0 + e.startTime, 'page navigation'], [t0 + e.responseEnd, 'page document received'],"
    "           [t0 + e.domInteractive, 'page dom interactive'],"
    "           [t0 + e.domContentLoadedEventStart, 'page DOMContentLoaded']);"
    "for (const e of performance.getEntriesByType('resource'))"
    "  out.push([t0 + e.startTime, 'page fetch ' + e.name], [t0 + e.responseEnd, 'page got ' + e.name]);"
    "for (const e of performance.getEntriesByType('paint')) out.push([t0 + e.startTime, 'page ' + e.name]);"
    "for (const e of performance.getEntriesByType('mark')) out.push([t0 + e.startTime, 'page mark ' + e.name]);"
    "return out.sort((a, b) => a[0] - b[0]).map(([t, w]) => t.toFixed(1) + ' ' + w).join('\\n');";

}  // namespace

int main(int argc, char** argv) {
    note("main");
    const bool app_mode = argc > 1 && std::strcmp(argv[1], "app") == 0;
    if (argc < 2 || (!app_mode && std::strcmp(argv[1], "page") != 0)) {
        std::fprintf(stderr, "usage: zelk_startup_probe app|page\n");
        return 2;
    }
    zelk::prepare_process();
    ShellHooks hooks;
    if (app_mode) {
        hooks = zelk::make_shell_hooks();
    } else {
        // The shell as the product builds it, with a set-up that only shows
        // the window.
        hooks.allow_navigation = zelk::allow_navigation;
        hooks.build_menu = zelk::build_menu;
        hooks.setup = [](Application& app) {
            if (auto win = app.window("main")) {
                win->show();
                win->focus();
            }
        };
    }
    if (kTimeline) {
        hooks.setup = [setup = std::move(hooks.setup)](Application& app) {
            note("set-up begins");
            setup(app);
            note("set-up ends");
        };
        if (hooks.on_command) {
            hooks.on_command = [command = std::move(hooks.on_command)](Application& app, CommandCall call) {
                note("command " + call.name);
                call.responder = std::make_shared<NotedAnswer>(std::move(call.responder), call.name);
                return command(app, std::move(call));
            };
        }
    }
    zelk::AppConfig config = zelk::build_config_on_big_stack();

    gtk::ShellOptions options;
    options.assets = app_mode ? embedded : minimal_page;
    if (kTimeline) {
        options.assets = [assets = std::move(options.assets)](std::string_view path) {
            note("request " + std::string(path));
            return assets(path);
        };
    }
    options.on_page_loaded = [](Application& app, const std::string&) {
        note("page loaded");
        gtk::evaluate_in_page(app, "main", kWaitForMark, [&app](bool ok, std::string value) {
            std::printf("%s\n", ok ? value.c_str() : "{\"painted\":null}");
            std::fflush(stdout);
            auto quit = [&app] { app.quit(); };
            if (!kTimeline || !gtk::evaluate_in_page(app, "main", kPageTimeline, [quit](bool, std::string lines) {
                    auto text = nlohmann::json::parse(lines, nullptr, false);
                    if (text.is_string()) std::fprintf(stderr, "%s\n", text.get<std::string>().c_str());
                    quit();
                }))
                quit();
        });
    };
    options.console_to_stdout = std::getenv("ZELK_PROBE_CONSOLE") != nullptr;
    options.on_page_failed = [](Application& app) {
        std::printf("{\"painted\":null}\n");
        std::fflush(stdout);
        app.quit();
    };
    gtk::run_gtk_shell(config, std::move(hooks), std::move(options));
}
