// What bench/startup measures a program with: started as
//   zelk_paint_probe [--pss-at S] [--idle S] [--idle-from S] [--timeout S] -- PROGRAM ARGS...
// it takes a picture of the X screen, starts PROGRAM, and polls the screen
// (about every 4 ms) until a frame shows a page's content: rows with the
// many colour changes of text or drawn controls, where before there was the
// old screen or a plain window, and then until the screen stays the same
// for 300 ms (the page settled). Then, S seconds after the start, it sums the
// proportional set size of the program and every process below it (the web
// view's processes); then, over --idle seconds from --idle-from seconds after
// the start (by default at once, at S), their CPU time (to the nanosecond:
// the threads' run times, and the time of threads that ended meanwhile from
// the process's CPU clock) and context switches.
// A later start leaves out the tail of a start-up that a loaded machine
// stretches past S, so that the window holds the program at rest. It ends the program (SIGTERM to it, then SIGKILL to
// whatever of its tree is left) and prints one JSON line:
//   {"paint_ms": ..., "settled_ms": ..., "pss_kib": {"total": ..., "<comm>": ...},
//    "dirty_kib": {"total": ..., "<comm>": ...},
//    "cpu_ms_to_pss": {"main": ..., "total": ...},
//    "idle": {"seconds": ..., "cpu_ms": ..., "ctxsw": ..., "by": {...}}}
// paint_ms is null when no content appeared before the time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void sleep_ms(double ms) {
    if (ms <= 0) return;
    timespec ts{};
    ts.tv_sec = time_t(ms / 1000.0);
    ts.tv_nsec = long((ms - double(ts.tv_sec) * 1000.0) * 1e6);
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// The screen, grabbed whole through shared memory when the server offers
// it (a copy of a few MiB), else through a plain XGetImage.
class ScreenGrab {
public:
    explicit ScreenGrab(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, root_, &a);
        w_ = a.width;
        h_ = a.height;
        if (XShmQueryExtension(d_)) {
            img_ = XShmCreateImage(d_, a.visual, unsigned(a.depth), ZPixmap, nullptr, &shm_, unsigned(w_),
                                   unsigned(h_));
            if (img_) {
                shm_.shmid = shmget(IPC_PRIVATE, size_t(img_->bytes_per_line) * size_t(h_), IPC_CREAT | 0600);
                shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                shm_.readOnly = False;
                XShmAttach(d_, &shm_);
                XSync(d_, False);
                shmctl(shm_.shmid, IPC_RMID, nullptr);
            }
        }
    }
    // The screen's pixels, one 32-bit word each (depth 24 or 32), row by row.
    bool grab(std::vector<std::uint32_t>& out) {
        XImage* img = img_;
        if (img_) {
            if (!XShmGetImage(d_, root_, img_, 0, 0, AllPlanes)) return false;
        } else {
            img = XGetImage(d_, root_, 0, 0, unsigned(w_), unsigned(h_), AllPlanes, ZPixmap);
            if (!img) return false;
        }
        out.resize(size_t(w_) * size_t(h_));
        for (int y = 0; y < h_; ++y) {
            const char* row = img->data + size_t(y) * size_t(img->bytes_per_line);
            if (img->bits_per_pixel == 32) {
                std::memcpy(&out[size_t(y) * size_t(w_)], row, size_t(w_) * 4);
            } else {
                for (int x = 0; x < w_; ++x) out[size_t(y) * size_t(w_) + size_t(x)] = std::uint32_t(XGetPixel(img, x, y));
            }
        }
        if (img != img_) XDestroyImage(img);
        return true;
    }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    Display* d_;
    Window root_;
    int w_ = 0, h_ = 0;
    XImage* img_ = nullptr;
    XShmSegmentInfo shm_{};
};

// Content is on screen when at least `kRows` rows each hold at least
// `kChanges` changes of colour between neighbours, not counting pairs that
// are both as they were before the start. A plain window (one or two flat
// areas) changes colour at most a few times a row; a line of text, dozens.
constexpr int kChanges = 12;
constexpr int kRows = 3;

bool shows_content(const std::vector<std::uint32_t>& now, const std::vector<std::uint32_t>& before, int w, int h) {
    int rows = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* p = &now[size_t(y) * size_t(w)];
        const std::uint32_t* b = &before[size_t(y) * size_t(w)];
        int changes = 0;
        for (int x = 1; x < w; ++x) {
            if ((p[x] & 0xffffff) == (p[x - 1] & 0xffffff)) continue;
            if (p[x] == b[x] && p[x - 1] == b[x - 1]) continue;
            if (++changes >= kChanges) break;
        }
        if (changes >= kChanges && ++rows >= kRows) return true;
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program and every process below it, by pid, with their names.
std::map<int, std::string> tree_of(int root) {
    std::map<int, int> parent;
    std::map<int, std::string> comm;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
            if (state == 'Z') continue;
            parent[pid] = ppid;
            comm[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(dir);
    }
    std::map<int, std::string> out;
    if (!comm.count(root)) return out;
    out[root] = comm[root];
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [pid, ppid] : parent)
            if (!out.count(pid) && out.count(ppid)) {
                out[pid] = comm[pid];
                grew = true;
            }
    }
    return out;
}

// A process's proportional set size and the memory only it has written
// (its private dirty pages), in KiB. The first moves with whatever else on
// the machine maps the same libraries, the second does not.
struct Memory {
    long pss = 0;
    long dirty = 0;
};

Memory memory_kib(int pid) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    Memory m;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) m.pss = std::atol(line.c_str() + 4);
        else if (line.rfind("Private_Dirty:", 0) == 0) m.dirty = std::atol(line.c_str() + 14);
    }
    return m;
}

// CPU time (ns, from each thread's run time) and context switches of one
// process, over its live threads.
struct Usage {
    double cpu_ns = 0;
    long ctxsw = 0;
};

struct ThreadUse {
    Usage use;
    std::string name;  // "process/thread"
};

// Each live thread of `pid`, by thread id.
void threads_of(int pid, const std::string& proc, std::map<int, ThreadUse>& out) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string task = base + "/" + e->d_name;
        ThreadUse& t = out[std::atoi(e->d_name)];
        t.use.cpu_ns = std::atof(read_file(task + "/schedstat").c_str());
        std::string comm = read_file(task + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        t.name = proc + "/" + comm;
        std::istringstream in(read_file(task + "/status"));
        std::string line;
        while (std::getline(in, line))
            if (line.find("ctxt_switches:") != std::string::npos) t.use.ctxsw += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(dir);
}

Usage usage_of(int pid) {
    std::map<int, ThreadUse> threads;
    threads_of(pid, "", threads);
    Usage u;
    for (auto& [tid, t] : threads) {
        u.cpu_ns += t.use.cpu_ns;
        u.ctxsw += t.use.ctxsw;
    }
    return u;
}

// The CPU time of the whole process in ns, threads that ended included, to
// the nanosecond (the process's CPU-time clock: the same run times the
// threads' schedstat gives, plus those of its ended threads); -1 when the
// kernel does not give it.
double process_cpu_ns(int pid) {
    clockid_t clock{};
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// User and system time of the whole process in ms, threads that ended
// included (in clock ticks: 10 ms steps).
double process_cpu_ms(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The frame that counted, for a look (ZELK_PAINT_PROBE_SHOT=file.ppm).
void write_ppm(const char* path, const std::vector<std::uint32_t>& px, int w, int h) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (std::uint32_t p : px) {
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

void usage() {
    std::fprintf(stderr, "usage: zelk_paint_probe [--pss-at S] [--idle S] [--idle-from S] [--timeout S] -- PROGRAM ARGS...\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    double pss_at = 5, idle = 30, idle_from = -1, timeout = 30;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        if (a == "--pss-at") pss_at = std::atof(argv[++i]);
        else if (a == "--idle") idle = std::atof(argv[++i]);
        else if (a == "--idle-from") idle_from = std::atof(argv[++i]);
        else if (a == "--timeout") timeout = std::atof(argv[++i]);
        else usage();
    }
    if (i >= argc) usage();

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "zelk_paint_probe: no X display\n");
        return 2;
    }
    ScreenGrab screen(d);
    std::vector<std::uint32_t> before, now;
    if (!screen.grab(before)) {
        std::fprintf(stderr, "zelk_paint_probe: cannot read the screen\n");
        return 2;
    }

    // Processes of the program's tree that outlive it come to this one, which
    // then ends them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], argv + i);
        std::perror("exec");
        _exit(127);
    }
    if (child < 0) return 2;

    double paint = -1;
    while (now_ms() - start < timeout * 1000) {
        if (screen.grab(now) && shows_content(now, before, screen.width(), screen.height())) {
            paint = now_ms() - start;
            if (const char* shot = std::getenv("ZELK_PAINT_PROBE_SHOT")) write_ppm(shot, now, screen.width(), screen.height());
            break;
        }
        if (waitpid(child, nullptr, WNOHANG) == child) {
            child = -1;
            break;
        }
        sleep_ms(4);
    }

    // Then the page settling: the last change of the screen before it stays
    // the same for 300 ms (a text caret blinks more slowly than that).
    double settled = -1;
    if (paint >= 0 && child > 0) {
        std::vector<std::uint32_t> last = now;
        double changed = paint;
        while (now_ms() - start < pss_at * 1000 && now_ms() - (start + changed) < 300) {
            sleep_ms(4);
            if (!screen.grab(now)) break;
            if (now != last) {
                changed = now_ms() - start;
                last.swap(now);
            }
        }
        if (now_ms() - (start + changed) >= 300) settled = changed;
    }

    std::ostringstream out;
    out << "{\"paint_ms\":";
    if (paint >= 0) out << paint;
    else out << "null";
    out << ",\"settled_ms\":";
    if (settled >= 0) out << settled;
    else out << "null";

    if (child > 0 && paint >= 0) {
        sleep_ms(start + pss_at * 1000 - now_ms());
        auto tree = tree_of(child);
        long total = 0, dirty_total = 0;
        std::map<std::string, long> by, dirty_by;
        double cpu_main = 0, cpu_total = 0;
        for (auto& [pid, name] : tree) {
            Memory m = memory_kib(pid);
            total += m.pss;
            by[name] += m.pss;
            dirty_total += m.dirty;
            dirty_by[name] += m.dirty;
            double ns = usage_of(pid).cpu_ns;
            cpu_total += ns;
            if (pid == child) cpu_main = ns;
        }
        out << ",\"pss_kib\":{\"total\":" << total;
        for (auto& [name, p] : by) out << ",\"" << name << "\":" << p;
        out << "},\"dirty_kib\":{\"total\":" << dirty_total;
        for (auto& [name, p] : dirty_by) out << ",\"" << name << "\":" << p;
        out << "},\"cpu_ms_to_pss\":{\"main\":" << cpu_main / 1e6 << ",\"total\":" << cpu_total / 1e6 << "}";

        if (idle > 0) {
            // Thread by thread, from each thread's schedstat (its run time to
            // the nanosecond), so that threads that start in the window count
            // from nothing and none goes negative. A thread that ended in the
            // window takes its time with it from the thread list; that time
            // is what the process's own CPU clock (exact too, ended threads
            // included) holds beyond its live threads, and is counted under
            // "<process>/(ended threads)". Where the kernel gives no such
            // clock, the process's user and system ticks (10 ms steps, too
            // coarse for a figure of some ms over the window) stand in, and
            // only when a thread did end. Both programs are measured by this
            // same code.
            if (idle_from > pss_at) {
                sleep_ms(start + idle_from * 1000 - now_ms());
                tree = tree_of(child);
            }
            std::map<int, ThreadUse> first;
            std::map<int, int> first_pid;  // thread -> its process
            std::map<int, double> first_clock, first_ticks;
            for (auto& [pid, name] : tree) {
                std::map<int, ThreadUse> mine;
                threads_of(pid, name, mine);
                first_clock[pid] = process_cpu_ns(pid);
                first_ticks[pid] = process_cpu_ms(pid);
                for (auto& [tid, t] : mine) {
                    first[tid] = t;
                    first_pid[tid] = pid;
                }
            }
            sleep_ms(idle * 1000);
            std::map<int, ThreadUse> last;
            std::map<std::string, double> ended_ms;
            double cpu_ms = 0;
            for (auto& [pid, name] : tree_of(child)) {
                std::map<int, ThreadUse> mine;
                threads_of(pid, name, mine);
                const double clock_ns = process_cpu_ns(pid);
                const double ticks_ms = process_cpu_ms(pid);
                double threads_ms = 0;
                for (auto& [tid, t] : mine) {
                    auto it = first.find(tid);
                    ThreadUse d = t;
                    if (it != first.end()) {
                        d.use.cpu_ns -= it->second.use.cpu_ns;
                        d.use.ctxsw -= it->second.use.ctxsw;
                    }
                    threads_ms += d.use.cpu_ns / 1e6;
                    last[tid] = d;
                }
                double gone_ms = 0;
                auto was = first_clock.find(pid);
                if (clock_ns >= 0 && (was == first_clock.end() || was->second >= 0)) {
                    const double from = was == first_clock.end() ? 0 : was->second;
                    gone_ms = std::max(0.0, (clock_ns - from) / 1e6 - threads_ms);
                } else {
                    const bool a_thread_ended = std::any_of(first_pid.begin(), first_pid.end(), [&](const auto& tp) {
                        return tp.second == pid && !mine.count(tp.first);
                    });
                    auto ticks_then = first_ticks.find(pid);
                    if (a_thread_ended && ticks_then != first_ticks.end())
                        gone_ms = std::max(0.0, ticks_ms - ticks_then->second - threads_ms);
                }
                cpu_ms += threads_ms + gone_ms;
                if (gone_ms > 0) ended_ms[name + "/(ended threads)"] += gone_ms;
            }
            long ctxsw = 0;
            std::map<std::string, std::pair<double, long>> per;
            for (auto& [tid, d] : last) {
                ctxsw += d.use.ctxsw;
                if (d.use.ctxsw == 0) continue;
                per[d.name].first += d.use.cpu_ns / 1e6;
                per[d.name].second += d.use.ctxsw;
            }
            // Their switches went with them.
            for (auto& [name, ms] : ended_ms) per[name].first += ms;
            out << ",\"idle\":{\"seconds\":" << idle << ",\"cpu_ms\":" << cpu_ms << ",\"ctxsw\":" << ctxsw
                << ",\"by\":{";
            bool first_entry = true;
            for (auto& [name, v] : per) {
                out << (first_entry ? "" : ",") << "\"" << name << "\":{\"cpu_ms\":" << v.first
                    << ",\"ctxsw\":" << v.second << "}";
                first_entry = false;
            }
            out << "}}";
        }
    }
    out << "}";

    if (child > 0) {
        // The program's own quit first, so it leaves nothing behind; then
        // whatever of its tree is left, which has come to this process.
        kill(child, SIGTERM);
        double until = now_ms() + 3000;
        while (now_ms() < until && waitpid(child, nullptr, WNOHANG) != child) sleep_ms(10);
        if (waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    for (auto& [pid, name] : tree_of(getpid()))
        if (pid != getpid()) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    std::printf("%s\n", out.str().c_str());
    XCloseDisplay(d);
    return 0;
}
