/*
 * Keeps the local host on HOST_PORT running while the glass runs. ensure_host probes through a
 * Supervision; on failure it resolves the host root, spawns bin/host.sh there in the background,
 * then re-probes with pauses until the port answers or the attempts run out. Only a port that
 * answers during that wait sets the shared we_started flag. kill_host acts only on that flag,
 * asking lsof for the listener's pid and running kill on it. Child processes are started with
 * posix_spawnp from argument and environment vectors built over owned strings.
 */
#include "host_supervisor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace glass {
namespace {

// A host that never answers holds ensure_host for at most about 50 × (350 + 150) ms = 25 s.
constexpr auto PROBE_TIMEOUT = std::chrono::milliseconds(350);
constexpr int WAIT_PROBES = 50;
constexpr auto WAIT_PAUSE = std::chrono::milliseconds(150);
// Handed to the start script as the host root and read first by resolve_host_root, so a set value
// overrides every other choice of root.
constexpr const char* ROOT_VARIABLE = "VUVUREZIDUD_ROOT";

// Decodes UTF-8, turning each invalid sequence into U+FFFD; `valid` tells whether there was one.
std::u32string decode_utf8_lossy(std::string_view text, bool* valid = nullptr) {
    std::u32string out;
    if (valid != nullptr) *valid = true;
    const auto invalid = [&] {
        out.push_back(U'\uFFFD');
        if (valid != nullptr) *valid = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            invalid();
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        for (; j < text.size() && j <= i + extra; ++j) {
            const auto c = static_cast<unsigned char>(text[j]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects short sequences, overlong forms, values past U+10FFFF and surrogates; e.g. E0 80
        // 80 decodes to 0, below min 0x800, and gives one U+FFFD.
        if (j != i + 1 + extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            invalid();
            // Skips the lead and the continuation bytes already read, so a truncated E2 82 at the
            // end gives one U+FFFD; a byte that stopped the scan is decoded afresh.
            i = std::max(j, i + 1);
            continue;
        }
        out.push_back(cp);
        i = j;
    }
    return out;
}

bool valid_utf8(std::string_view text) {
    bool valid = true;
    decode_utf8_lossy(text, &valid);
    return valid;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Reads an environment variable when it is set and valid Unicode.
std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    // A value that is not valid UTF-8 counts as unset, so callers fall back to their next choice.
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The pointers borrow the strings' buffers, so `args` must stay alive and unchanged until the
// spawn that uses them returns; the final null ends the list as exec requires.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The shell's own environment with `name` set to `value`.
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    const std::string prefix = name + "=";
    // Drops every entry beginning "NAME=" and then appends one, so the child sees exactly one
    // value for the name.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with(prefix)) continue;
        env.emplace_back(*e);
    }
    env.push_back(prefix + value);
    return env;
}

void wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the start script in the background: no wait, no handle kept. Any failure is dropped.
void launch_start_script(const std::string& root, const std::string& script) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    std::vector<std::string> args{"bash", script, "start-app"};
    auto argv = argv_of(args);
    auto env_text = environment_with(ROOT_VARIABLE, root);
    auto envp = argv_of(env_text);
    pid_t pid = 0;
    // The pid and the result are ignored: whether the host came up is learned only from the probes
    // that follow.
    posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
}

// Runs a program with stdin from the null device and returns what it wrote to standard output;
// standard error is read and dropped. None when the program cannot be run.
std::optional<std::string> run_captured(std::vector<std::string> args) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these ends out of child processes; the child's fds 1 and 2 are dup2 copies,
    // which do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]), ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto argv = argv_of(args);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed just above so each pipe reaches end of file once the child's
    // copies close; a failed spawn still releases the read ends.
    if (rc != 0) {
        ::close(out[0]), ::close(err[0]);
        return std::nullopt;
    }
    std::string captured;
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open_pipes = 2;
    std::array<char, 4096> buffer{};
    // Standard error is drained as well, so a child writing much to it never blocks on a full
    // pipe; the loop has no time limit.
    while (open_pipes > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t n = ::read(p.fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (p.fd == out[0]) captured.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(p.fd);
                p.fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    wait_for(pid);
    return captured;
}

}  // namespace

StartedFlag& we_started() {
    static StartedFlag WE_STARTED;
    return WE_STARTED;
}

// E.g. ("/a", "b") and ("/a/", "b") both give "/a/b", and ("", "b") gives "b".
std::string join_path(const std::string& base, const std::string& part) {
    if (base.empty()) return part;
    if (base.back() == '/') return base + part;
    return base + "/" + part;
}

bool host_up() {
    const std::string text = "127.0.0.1:" + std::to_string(HOST_PORT);
    const auto colon = text.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;

    // Non-blocking, so the connect can be bounded by PROBE_TIMEOUT rather than by the system's own
    // connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool up = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        up = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + PROBE_TIMEOUT;
        int ready = 0;
        for (;;) {
            // Recomputes the time left on each pass, so a poll interrupted by a signal never
            // extends the total wait; a spent deadline becomes a zero timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (ready >= 0 || errno != EINTR) break;
        }
        // Writability means the connect finished either way; SO_ERROR tells success (0) from a
        // failure such as a refused connection.
        if (ready == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            up = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return up;
}

// E.g. "1234\n5678\n" gives 1234 and " +42 \r\n" gives 42; "", "-5", "12a" and "4294967296" give
// none.
std::optional<std::uint32_t> parse_listener_pid(const std::string& output) {
    if (output.empty()) return std::nullopt;
    std::u32string line = decode_utf8_lossy(output);
    if (const auto feed = line.find(U'\n'); feed != std::u32string::npos) {
        line.resize(feed);
        if (!line.empty() && line.back() == U'\r') line.pop_back();
    }
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && unicode_space(line[begin])) ++begin;
    while (end > begin && unicode_space(line[end - 1])) --end;
    if (begin < end && line[begin] == U'+') ++begin;
    if (begin == end) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (line[i] < U'0' || line[i] > U'9') return std::nullopt;
        value = value * 10 + (line[i] - U'0');
        // Checked after each digit, so value stays below 0xFFFFFFFF × 10 + 10 and cannot wrap a
        // 64-bit integer.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> listening_pid() {
    // -n and -P skip name lookups, -sTCP:LISTEN keeps only listening sockets, and -t prints bare
    // pids one per line; if lsof cannot run, the result is none.
    const auto output = run_captured(
        {"lsof", "-nP", "-iTCP:" + std::to_string(HOST_PORT), "-sTCP:LISTEN", "-t"});
    if (!output) return std::nullopt;
    return parse_listener_pid(*output);
}

std::string resolve_host_root(const std::string& source_dir) {
    // Order: ROOT_VARIABLE; else the folder two levels above the source folder when it holds
    // app/src/server.js; else a fixed folder under HOME, or under "." when HOME is unusable.
    if (auto root = unicode_env(ROOT_VARIABLE)) return *root;
    const std::string project = join_path(source_dir, "../..");
    if (path_exists(join_path(project, "app/src/server.js"))) return project;
    return join_path(unicode_env("HOME").value_or("."), "projects/corvane-transcriber-pro");
}

Supervision product_supervision() {
    return Supervision{GLASS_SOURCE_DIR, host_up,
                       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void ensure_host(const Supervision& supervision) {
    // A host already answering is left alone and the flag stays false, so kill_host never stops
    // it.
    if (supervision.probe()) return;
    const std::string root = resolve_host_root(supervision.source_dir);
    const std::string script = join_path(root, "bin/host.sh");
    // Without the script nothing is launched, yet the wait still runs; a host started by other
    // means during it also sets the flag.
    if (path_exists(script)) launch_start_script(root, script);
    for (int attempt = 0; attempt < WAIT_PROBES; ++attempt) {
        if (supervision.probe()) {
            auto& flag = we_started();
            std::lock_guard lock(flag.mutex);
            flag.value = true;
            return;
        }
        supervision.pause(WAIT_PAUSE);
    }
}

void ensure_host() { ensure_host(product_supervision()); }

void kill_host() {
    bool started = false;
    {
        auto& flag = we_started();
        std::lock_guard lock(flag.mutex);
        started = flag.value;
    }
    if (!started) return;
    // Looked up afresh, so whatever listens on HOST_PORT now is what gets signalled; the kill
    // utility sends its default signal, SIGTERM.
    const auto pid = listening_pid();
    if (!pid) return;
    std::vector<std::string> args{"kill", std::to_string(*pid)};
    auto argv = argv_of(args);
    pid_t child = 0;
    if (posix_spawnp(&child, "kill", nullptr, nullptr, argv.data(), environ) == 0) wait_for(child);
}

}  // namespace glass
