/*
 * Checks a staged release by inspecting its files and then running its program.
 * check_staged_release stops at the first failure, so the program is run only after the marker,
 * file type, mode and ELF header have passed. run_version starts it with --version, collects its
 * output through a pipe, and applies one deadline to both the reading and the wait for its exit.
 * The answer must equal version_line exactly, line feed included.
 */
#include "updater/program_check.hpp"

#include "updater/install_place.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

extern char** environ;

namespace zelk::updater {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#else
#error "the updater knows no ELF machine for this architecture"
#endif

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

UpdateFailure bad(std::string why) { return fail(FailureKind::Other, "new program: " + std::move(why)); }

// Runs `program --version`; its first output (at most 4 KiB), or none when
// it did not start, failed or took longer than `timeout`.
std::optional<std::string> run_version(const fs::path& program, std::chrono::milliseconds timeout) {
    int pipefd[2];
    // Both ends are close-on-exec; the dup2 onto descriptor 1 below clears that flag for the copy,
    // so the child keeps only its standard output.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing from descriptor 3 up reaches the new program, including descriptors opened elsewhere
    // without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>("--version"), nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (spawned != 0) {
        ::close(pipefd[0]);
        return std::nullopt;
    }
    std::string out;
    bool in_time = true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Recomputed on each pass, so interrupted polls and output that trickles in cannot extend
        // the deadline. The cast rounds down: less than a millisecond left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            in_time = false;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) in_time = false;
        if (r <= 0) break;
        char buf[512];
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, which comes only once no write end is open; that is why the parent
        // closed its own copy right after the spawn.
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
        // The cap is tested after appending, so `out` can reach 4096 + 512 = 4608 bytes before
        // reading stops.
        if (out.size() > 4096) break;
    }
    ::close(pipefd[0]);
    int status = 0;
    if (!in_time) {
        ::kill(pid, SIGKILL);
    } else {
        // The output is complete; the program must also end in time.
        while (true) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            // A non-zero exit or death by a signal gives none, even when the output was right.
            if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional(out) : std::nullopt;
            if (w < 0 && errno != EINTR) return std::nullopt;
            if (std::chrono::steady_clock::now() >= deadline) break;
            ::usleep(5000);
        }
        ::kill(pid, SIGKILL);
    }
    // Collects the killed child, so that no zombie is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::nullopt;
}

}  // namespace

std::string version_line(std::string_view version) { return "Zelkwork " + std::string(version) + "\n"; }

bool is_native_elf(const fs::path& program) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[sizeof(Ehdr)];
    ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    if (n != ssize_t(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0) return false;
    Ehdr eh;
    // Copied rather than cast, because the byte buffer has no alignment guarantee for Ehdr.
    std::memcpy(&eh, header, sizeof eh);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr int kData = ELFDATA2LSB;
#else
    constexpr int kData = ELFDATA2MSB;
#endif
    constexpr int kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    // Class and byte order are compared first, since e_machine and e_type can be read through this
    // struct only when those match. Position-independent executables carry ET_DYN.
    return eh.e_ident[EI_CLASS] == kClass && eh.e_ident[EI_DATA] == kData && eh.e_machine == kMachine &&
           (eh.e_type == ET_EXEC || eh.e_type == ET_DYN);
}

UpdateStatus check_staged_release(const fs::path& root, std::string_view version,
                                  std::chrono::milliseconds timeout) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a regular file is refused here and for
    // the program below.
    if (::lstat((root / kRootMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return bad("no folder marker");
    fs::path program = root / "bin" / "zelk";
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return bad("missing");
    // The mask includes the setuid, setgid and sticky bits, so mode 04755 is refused as well.
    if ((st.st_mode & 07777) != 0755) return bad("not mode 0755");
    if (!is_native_elf(program)) return bad("not an executable for this machine");
    auto out = run_version(program, timeout);
    if (!out) return bad("did not answer --version in time");
    if (*out != version_line(version)) return bad("answers another version");
    return {};
}

}  // namespace zelk::updater
