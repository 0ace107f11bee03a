#include "platform/gtk/instance.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace zelk::platform::gtk {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// How long one request waits for its answer, and for the request's bytes.
constexpr std::chrono::milliseconds kAskWait{2000};
constexpr int kReadWaitMs = 500;

// A folder of the user's, not a link, with no permission for others.
bool private_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Creates the folder 0700 when missing and closes an existing one of the
// user's to others; true when it is then a private folder.
bool make_private_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) return false;
    return private_folder(path);
}

bool socket_address(const fs::path& path, sockaddr_un& addr) {
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int make_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Waits for `events` on `fd` at most `ms` milliseconds.
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = ::poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events) != 0;
}

// True when the socket's peer runs as this user.
bool peer_is_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// One request to the running instance: true once it has answered.
bool ask_to_show(const sockaddr_un& addr) {
    int fd = make_socket();
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && peer_is_user(fd) &&
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1) &&
        wait_for(fd, POLLIN, int(kAskWait.count()))) {
        char buf[8] = {};
        ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        answered = n == ssize_t(sizeof kAnswer - 1) && std::memcmp(buf, kAnswer, sizeof kAnswer - 1) == 0;
    }
    ::close(fd);
    return answered;
}

// Listens on the socket path, replacing what a killed instance left there.
int listen_at(const sockaddr_un& addr) {
    ::unlink(addr.sun_path);
    int fd = make_socket();
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(addr.sun_path, 0600);
    return fd;
}

struct Server {
    int fd;
    std::function<void()> on_show;
};

gboolean on_request(gint fd, GIOCondition, gpointer data) {
    auto* server = static_cast<Server*>(data);
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return G_SOURCE_CONTINUE;
    char buf[8] = {};
    ssize_t n = 0;
    // Only a request of this user's, in the request's exact words, counts.
    if (peer_is_user(conn) && wait_for(conn, POLLIN, kReadWaitMs))
        n = ::recv(conn, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n == ssize_t(sizeof kRequest - 1) && std::memcmp(buf, kRequest, sizeof kRequest - 1) == 0) {
        try {
            server->on_show();
        } catch (...) {
        }
        ::send(conn, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(conn);
    return G_SOURCE_CONTINUE;
}

}  // namespace

fs::path instance_folder(const std::string& identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && private_folder(runtime))
        return fs::path(runtime) / identifier;
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/') cache = fs::path(home) / ".cache";
    if (cache.empty()) return {};
    std::error_code ec;
    fs::create_directories(cache, ec);
    return cache / identifier;
}

InstanceStart start_single_instance(const fs::path& folder, std::chrono::milliseconds budget) {
    InstanceStart out;
    sockaddr_un addr{};
    if (folder.empty() || !make_private_folder(folder) || !socket_address(folder / kSocketName, addr)) return out;
    const fs::path lock_path = folder / kLockName;
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return out;
    const auto deadline = Clock::now() + budget;
    for (;;) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            out.listen_fd = listen_at(addr);
            if (out.listen_fd < 0) {
                // A lock nobody can be answered through would only hold up
                // later starts.
                ::close(lock_fd);
                return out;
            }
            // lock_fd stays open, and the lock held, until the process ends;
            // the system lets it go then, however the process ends.
            out.kind = InstanceStart::Kind::First;
            return out;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(lock_fd);
            return out;
        }
        if (ask_to_show(addr)) {
            ::close(lock_fd);
            out.kind = InstanceStart::Kind::HandedOver;
            return out;
        }
        // The running one may be starting (not listening yet) or ending.
        if (Clock::now() >= deadline) {
            ::close(lock_fd);
            out.kind = InstanceStart::Kind::Unanswered;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void serve_show_requests(int listen_fd, std::function<void()> on_show) {
    if (listen_fd < 0) return;
    auto* server = new Server{listen_fd, std::move(on_show)};  // lives for the run
    g_unix_fd_add(listen_fd, G_IO_IN, on_request, server);
}

}  // namespace zelk::platform::gtk
