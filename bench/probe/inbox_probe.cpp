// The program that bench/inbox-start.mjs times: the product as `run()` starts
// it, on the Agent Inbox store named by AGENT_INBOX_DATA_ROOT. It prints,
// as one line of JSON each, in milliseconds since the epoch:
//   {"listed": ms, "opened": "itself"|"clicked", "clickedAt": ms|null, "rows": n}
//       the first Inbox list drawn (the first frame after the first row is
//       in the page); whether the page opened the Inbox by itself or the
//       probe clicked its tab once it appeared (and when), the rows drawn,
//       the page's navigation start and its "panel-painted" mark;
//   {"dropped": ms, "drawn": ms}  with `zelk_inbox_probe AGENT [WAIT_MS]`:
//       WAIT_MS (default 0) after the list is drawn, a drop file
//       written into zelk/drop/AGENT/ (a dot file renamed to its name, as
//       agents write), and the first frame with its row in the list;
// then quits. A wait that runs out prints null in place of its time.
#include "assets/assets.hpp"
#include "lib/process_start.hpp"
#include "lib/run.hpp"
#include "platform/gtk/gtk_shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace zelk::platform;

namespace {

namespace fs = std::filesystem;

std::optional<gtk::SchemeAsset> embedded(std::string_view path) {
    auto asset = zelk::assets::find_asset(path);
    if (!asset) return std::nullopt;
    return gtk::SchemeAsset{asset->mime, asset->body};
}

double now_ms() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Waits (at most 60 s) for a row of the Inbox list, then for the next frame.
// When the Inbox tab appears without being opened, it is clicked, as a
// person would (and "opened" says so).
const char* const kWaitForList =
    "const row = () => document.querySelector('.ib-row');"
    "const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.timeOrigin + performance.now())));"
    "let clicked = null;"
    "for (let i = 0; i < 6000 && !row(); i += 1) {"
    "  const tab = document.querySelector('.sw[data-tool=\"inbox\"]');"
    "  if (tab && clicked === null && tab.getAttribute('aria-pressed') !== 'true') {"
    "    clicked = performance.timeOrigin + performance.now(); tab.click(); }"
    "  await new Promise((r) => setTimeout(r, 5));"
    "}"
    "if (!row()) return { listed: null };"
    "const listed = await frame();"
    "const painted = performance.getEntriesByName('panel-painted')[0];"
    "return { listed, opened: clicked === null ? 'itself' : 'clicked', clickedAt: clicked,"
    "         rows: document.querySelectorAll('.ib-row').length, navigation: performance.timeOrigin,"
    "         painted: painted ? performance.timeOrigin + painted.startTime : null };";

// Waits (at most 60 s) for a row that shows the title, then for the next
// frame. The list draws the rows in sight and a new item is listed last, so
// the list is kept scrolled to its end, as a person would look there.
std::string wait_for_title(const std::string& title) {
    return "const title = \"" + title + "\";"
           "const list = () => document.querySelector('.ib-list');"
           "const has = () => [...document.querySelectorAll('.ib-row')].some((r) => r.textContent.includes(title));"
           "const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.timeOrigin + performance.now())));"
           "const end = performance.now() + 60000;"
           "while (performance.now() < end) {"
           "  const l = list(); if (l) l.scrollTop = l.scrollHeight;"
           "  if (has()) return { drawn: await frame() };"
           "  await frame();"
           "}"
           "return { drawn: null };";
}

// Writes the drop file as an agent does; answers the moment of the rename.
std::optional<double> drop(const fs::path& folder, const std::string& title) {
    const std::string text = "{\"version\":1,\"kind\":\"sql\",\"title\":\"" + title +
                             "\",\"body\":\"SELECT p.id, p.first_name FROM people p WHERE p.campus_id = 7;\"}";
    const fs::path tmp = folder / ".bench-drop.json.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) return std::nullopt;
    const double at = now_ms();
    if (::rename(tmp.c_str(), (folder / "bench-drop.json").c_str()) != 0) return std::nullopt;
    return at;
}

std::string agent_arg;
int drop_after_ms = 0;

void finish(Application& app, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    app.quit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) agent_arg = argv[1];
    if (argc > 2) drop_after_ms = std::atoi(argv[2]);
    zelk::prepare_process();
    ShellHooks hooks = zelk::make_shell_hooks();
    zelk::AppConfig config = zelk::build_config_on_big_stack();
    gtk::ShellOptions options;
    options.assets = embedded;
    options.on_page_loaded = [](Application& app, const std::string&) {
        gtk::evaluate_in_page(app, "main", kWaitForList, [&app](bool ok, std::string value) {
            std::printf("%s\n", ok ? value.c_str() : "{\"listed\":null}");
            std::fflush(stdout);
            const char* root = std::getenv("AGENT_INBOX_DATA_ROOT");
            if (!ok || agent_arg.empty() || !root) return app.quit();
            const std::string wait = "await new Promise((r) => setTimeout(r, " + std::to_string(drop_after_ms) + "));"
                                     "return true;";
            gtk::evaluate_in_page(app, "main", wait, [&app, root](bool, std::string) {
            const std::string title = "Bench drop: members by campus \xc3\xa9t\xc3\xa9";
            auto at = drop(fs::path(root) / "zelk" / "drop" / agent_arg, title);
            if (!at) return finish(app, "{\"dropped\":null}");
            const double dropped = *at;
            gtk::evaluate_in_page(app, "main", wait_for_title(title), [&app, dropped](bool ok2, std::string v) {
                std::string drawn = "null";
                if (ok2) {
                    const auto at2 = v.find("\"drawn\":");
                    if (at2 != std::string::npos) drawn = v.substr(at2 + 8, v.find_first_of(",}", at2 + 8) - at2 - 8);
                }
                char head[64];
                std::snprintf(head, sizeof head, "{\"dropped\":%.1f,\"drawn\":", dropped);
                finish(app, head + drawn + "}");
            });
            });
        });
    };
    options.console_to_stdout = std::getenv("ZELK_PROBE_CONSOLE") != nullptr;
    options.on_page_failed = [](Application& app) { finish(app, "{\"listed\":null}"); };
    gtk::run_gtk_shell(config, std::move(hooks), std::move(options));
}
