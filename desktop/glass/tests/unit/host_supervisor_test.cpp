// The supervisor against fake "bash", "lsof" and "kill" programs placed first on PATH. Each fake
// records its arguments, working directory and VUVUREZIDUD_ROOT into a log folder.
#include "host_supervisor.h"

#include <gtest/gtest.h>

#include "host_port_listener.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Permissions are added on top of the default ones, so the fake scripts become runnable by the
    // owner.
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Runs `body` in a child process so that each scenario starts with a fresh WE_STARTED; the
// child's exit status is what `body` returns.
int in_child(const std::function<int()>& body) {
    // _exit skips the child's exit handlers, so the forked copy of the test framework never tears
    // anything down. Only the low 8 bits of body's value survive, and a child that does not exit
    // normally gives -1.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the process-wide flag under its own mutex.
bool flag_value() {
    auto& flag = glass::we_started();
    std::lock_guard lock(flag.mutex);
    return flag.value;
}

class Supervisor : public ::testing::Test {
protected:
    fs::path dir;
    fs::path logs;
    std::string saved_path;
    // Counts every probe call, including those beyond the answers list.
    int probes = 0;
    std::vector<std::chrono::milliseconds> pauses;

    void SetUp() override {
        char pattern[] = "/tmp/glass-supervisor-XXXXXX";
        dir = mkdtemp(pattern);
        logs = dir / "logs";
        fs::create_directories(logs);
        // Each fake writes its arguments, physical working directory and VUVUREZIDUD_ROOT
        // ("(unset)" when absent) to a .tmp file and then renames it to .log. A poller therefore
        // sees either no record or a complete one.
        const std::string record =
            "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$(pwd -P)\";"
            " printf 'root=%s\\n' \"${VUVUREZIDUD_ROOT-(unset)}\"; } > \"$FAKE_LOGS/$name.tmp\";"
            " /bin/mv \"$FAKE_LOGS/$name.tmp\" \"$FAKE_LOGS/$name.log\"\n";
        write_file(dir / "bin/bash", "#!/bin/sh\nname=bash\n" + record, true);
        write_file(dir / "bin/kill", "#!/bin/sh\nname=kill\n" + record, true);
        // The fake lsof also writes a warning to stderr, then prints lsof.out if present, standing
        // in for real lsof output.
        write_file(dir / "bin/lsof",
                   "#!/bin/sh\nname=lsof\n" + record +
                       "echo 'lsof: some warning' >&2\n/bin/cat \"$FAKE_LOGS/lsof.out\" 2>/dev/null\n",
                   true);
        // Kept so TearDown can restore it. The fakes are put first on PATH so they shadow the real
        // programs.
        saved_path = std::getenv("PATH");
        setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
        setenv("FAKE_LOGS", logs.c_str(), 1);
        // HOME points into the temporary folder, so the home fallback for the root cannot reach a
        // real project.
        setenv("HOME", (dir / "home").c_str(), 1);
        // Each test starts with no root variable, so resolution falls to the source folder or HOME
        // unless the test sets it.
        unsetenv("VUVUREZIDUD_ROOT");
    }

    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("VUVUREZIDUD_ROOT");
        fs::remove_all(dir);
    }

    // A supervision whose probe answers from `answers` (then false) and whose pauses are recorded.
    glass::Supervision supervision(std::string source_dir, std::vector<bool> answers = {}) {
        return glass::Supervision{
            std::move(source_dir),
            [this, answers] {
                const auto index = static_cast<std::size_t>(probes++);
                // A copy of answers is captured, so the list stays valid after supervision
                // returns. Probes past its end answer false.
                return index < answers.size() && answers[index];
            },
            [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
    }

    // The record of a fake, once it has written one (the launch does not wait for it).
    std::string record_of(const std::string& name, std::chrono::milliseconds patience = 5s) {
        // The launch does not wait for its child, so the record is polled every 10 ms for up to
        // `patience`. After the deadline the read simply gives an empty string.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!fs::exists(logs / (name + ".log")) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return read_file(logs / (name + ".log"));
    }

    // Checks at once, without waiting, so a test checking absence must allow the fakes time
    // itself.
    bool ran(const std::string& name) { return fs::exists(logs / (name + ".log")); }

    void lsof_prints(const std::string& output) { write_file(logs / "lsof.out", output); }
};

// Probes are counted as one before launching, then fifty in the wait, with a 150 ms pause after
// each one that fails.
TEST_F(Supervisor, LaunchRunsStartScriptWithTwoArgumentsInTheRootAndWaitsFiftyProbes) {
    const fs::path root = dir / "installed";
    write_file(root / "bin/host.sh", "");
    setenv("VUVUREZIDUD_ROOT", root.c_str(), 1);

    // The source folder does not exist, so only the root variable can yield the root.
    glass::ensure_host(supervision((dir / "nowhere").string()));

    // The fake bash receives the script path and "start-app", runs in the root, and sees the same
    // root in its environment.
    EXPECT_EQ(record_of("bash"), "arg=" + (root / "bin/host.sh").string() +
                                     "\narg=start-app\ncwd=" + root.string() +
                                     "\nroot=" + root.string() + "\n");
    EXPECT_EQ(probes, 51);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(50, 150ms));
    // The port never answered, so the flag stays unset.
    EXPECT_FALSE(flag_value());
}

TEST_F(Supervisor, ProjectFolderRootIsUsedInItsJoinedForm) {
    const fs::path project = dir / "project";
    write_file(project / "app/src/server.js", "");
    write_file(project / "bin/host.sh", "");
    // The folder must exist for "/../.." to resolve when the working directory is entered.
    const std::string source_dir = (project / "desktop/glass").string();
    fs::create_directories(source_dir);

    glass::ensure_host(supervision(source_dir));

    // The arguments and variable carry the unnormalised joined form, while the cwd line, taken
    // with pwd -P, shows the resolved project folder.
    const std::string root = source_dir + "/../..";
    EXPECT_EQ(record_of("bash"), "arg=" + root + "/bin/host.sh\narg=start-app\ncwd=" +
                                     project.string() + "\nroot=" + root + "\n");
}

TEST_F(Supervisor, HostAlreadyAnsweringLaunchesNothingAndSleepsNever) {
    const fs::path root = dir / "installed";
    write_file(root / "bin/host.sh", "");
    setenv("VUVUREZIDUD_ROOT", root.c_str(), 1);

    // Runs in a child so the flag starts unset and nothing set here leaks into later tests. Each
    // wrong outcome adds its own bit (1, 2 or 4) to the exit status.
    const int status = in_child([&] {
        glass::ensure_host(supervision("", {true}));
        glass::kill_host();
        return (flag_value() ? 1 : 0) + (probes == 1 ? 0 : 2) + (pauses.empty() ? 0 : 4);
    });

    EXPECT_EQ(status, 0);
    // Gives any wrongly started fake time to write its record before absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran("bash"));
    EXPECT_FALSE(ran("lsof"));
    EXPECT_FALSE(ran("kill"));
}

TEST_F(Supervisor, MissingStartScriptStillWaitsAndStopsWhateverOpenedThePort) {
    setenv("VUVUREZIDUD_ROOT", (dir / "empty").c_str(), 1);
    lsof_prints("4242\n");

    // The port opens on the tenth probe of the wait: the flag is set and that listener stopped.
    const int status = in_child([&] {
        // Index 0 is the probe before launching, so index 10 is the tenth probe of the wait. The
        // nine failed wait probes before it give nine pauses.
        std::vector<bool> answers(11, false);
        answers[10] = true;
        glass::ensure_host(supervision("", answers));
        glass::kill_host();
        return (flag_value() ? 0 : 1) + (probes == 11 ? 0 : 2) + (pauses.size() == 9 ? 0 : 4);
    });

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(ran("bash"));
    // lsof is asked for the pids listening on TCP port 8840, runs in the test's own working
    // directory, and inherits the root variable.
    EXPECT_EQ(record_of("lsof"),
              "arg=-nP\narg=-iTCP:8840\narg=-sTCP:LISTEN\narg=-t\ncwd=" + fs::current_path().string() +
                  "\nroot=" + (dir / "empty").string() + "\n");
    // "arg=4242\n" is nine characters long. The lines after it are not checked.
    EXPECT_EQ(record_of("kill").substr(0, 9), "arg=4242\n");
}

TEST_F(Supervisor, MissingStartScriptWithPortNeverOpeningRunsAllFiftyProbes) {
    setenv("VUVUREZIDUD_ROOT", (dir / "empty").c_str(), 1);

    glass::ensure_host(supervision(""));

    EXPECT_FALSE(ran("bash"));
    EXPECT_EQ(probes, 51);
    EXPECT_EQ(pauses.size(), 50u);
    EXPECT_FALSE(flag_value());
}

// With the flag unset, kill_host runs nothing, not even lsof.
TEST_F(Supervisor, KillHostWithoutTheFlagRunsNothing) {
    lsof_prints("4242\n");
    EXPECT_EQ(in_child([] {
                  glass::kill_host();
                  return 0;
              }),
              0);
    EXPECT_FALSE(ran("lsof"));
    EXPECT_FALSE(ran("kill"));
}

TEST_F(Supervisor, KillHostWithTheFlagStopsTheListenerFoundAfresh) {
    struct Case {
        std::string lsof_output;
        bool lsof_present;
        std::string expected_kill;  // empty: kill is not run
    };
    // Only the first line counts, with whitespace trimmed. A first line that is empty or not a
    // number, or a missing lsof, means kill never runs.
    const std::vector<Case> cases{
        {"  77\n88\n", true, "arg=77\n"},
        {"", true, ""},           // flag set but nothing listening
        {"abc\n", true, ""},
        {"4242\n", false, ""},    // lsof missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lsof_output);
        // Logs are cleared so each case sees only its own records.
        fs::remove_all(logs);
        fs::create_directories(logs);
        lsof_prints(c.lsof_output);
        if (!c.lsof_present) {
            // No lsof anywhere on the search path, only the fakes that remain.
            fs::remove(dir / "bin/lsof");
            // This PATH holds only the remaining fakes and stays in force for any later case.
            // TearDown restores the saved value.
            setenv("PATH", (dir / "bin").c_str(), 1);
        }
        const int status = in_child([] {
            {
                auto& flag = glass::we_started();
                std::lock_guard lock(flag.mutex);
                flag.value = true;
            }
            glass::kill_host();
            // kill_host leaves the flag set whatever it found.
            return flag_value() ? 0 : 1;  // the flag stays set
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ran("lsof"), c.lsof_present);
        if (c.expected_kill.empty()) {
            EXPECT_FALSE(ran("kill"));
        } else {
            EXPECT_EQ(record_of("kill").substr(0, c.expected_kill.size()), c.expected_kill);
        }
    }
}

TEST_F(Supervisor, RootResolutionTable) {
    const fs::path project = dir / "project";
    write_file(project / "app/src/server.js", "");
    const std::string with_server = (project / "desktop/glass").string();
    fs::create_directories(with_server);  // "glass/../.." resolves only through an existing folder
    const std::string without_server = (dir / "elsewhere/desktop/glass").string();

    struct Case {
        const char* name;
        std::optional<std::string> root_variable;
        std::optional<std::string> home;
        std::string source_dir;
        std::string expected;
    };
    // Order of precedence: the variable when set, even empty or relative, kept verbatim; the
    // variable is skipped if it is not valid Unicode. Next comes the source folder joined with
    // "/../..", only when app/src/server.js exists there, with a trailing slash dropped first.
    // Last is HOME joined with a fixed projects path, which falls back to "." when HOME is unset
    // or not valid Unicode.
    const std::vector<Case> cases{
        {"variable wins, nothing looked for under it", "/opt/host", "/h", with_server, "/opt/host"},
        {"empty variable counts as set", "", "/h", with_server, ""},
        {"relative variable kept verbatim", "rel/./root", "/h", with_server, "rel/./root"},
        {"invalid unicode variable is skipped", "/opt/\xff", "/h", without_server,
         "/h/projects/corvane-transcriber-pro"},
        {"project folder joined, not normalised", std::nullopt, "/h", with_server,
         with_server + "/../.."},
        {"source folder with trailing slash", std::nullopt, "/h", with_server + "/",
         with_server + "/../.."},
        {"home fallback", std::nullopt, "/h", without_server, "/h/projects/corvane-transcriber-pro"},
        {"home with trailing slash", std::nullopt, "/h/", without_server,
         "/h/projects/corvane-transcriber-pro"},
        {"home unset: relative fallback", std::nullopt, std::nullopt, without_server,
         "./projects/corvane-transcriber-pro"},
        {"home invalid unicode", std::nullopt, "/h\xc3", without_server,
         "./projects/corvane-transcriber-pro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets or unsets both variables, so no case depends on the one before.
        c.root_variable ? setenv("VUVUREZIDUD_ROOT", c.root_variable->c_str(), 1)
                        : unsetenv("VUVUREZIDUD_ROOT");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        EXPECT_EQ(glass::resolve_host_root(c.source_dir), c.expected);
    }
    // An empty base yields the relative part alone, with no leading slash.
    EXPECT_EQ(glass::join_path("", "bin/host.sh"), "bin/host.sh");
}

TEST(ListenerPid, LsofOutputTable) {
    // Only the first line is read. Surrounding whitespace is trimmed, including CR and Unicode
    // spaces, and one leading '+' is allowed. The value must fit in 32 bits, so 4294967295 is the
    // largest accepted. An empty first line gives nothing even if a pid follows.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"1234\n", 1234u},
        {"  1234\n5678\n", 1234u},
        {"\t 99 \n", 99u},
        {"+17\n", 17u},
        {"17", 17u},
        {"17\r\n18\r\n", 17u},
        {"4294967295\n", 4294967295u},
        {"4294967296\n", std::nullopt},
        {"99999999999999999999999\n", std::nullopt},
        {"-17\n", std::nullopt},
        {"17abc\n", std::nullopt},
        {"+\n", std::nullopt},
        {"++17\n", std::nullopt},
        {"1 7\n", std::nullopt},
        {"", std::nullopt},
        {"\n1234\n", std::nullopt},
        {"\xc2\xa0" "42\xe3\x80\x80\n", 42u},  // Unicode white space is trimmed
        {"42\xff\n", std::nullopt},          // an invalid byte becomes U+FFFD, not a digit
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(glass::parse_listener_pid(output), expected);
    }
}

// The real probe and the real lsof against a listener of our own on the host port.
TEST(HostPort, ProbeAndListenerFollowTheRealPort) {
    // Uses the real probe and the real lsof found on PATH, with no fakes.
    const int fd = listen_on_host_port();
    ASSERT_GE(fd, 0) << PORT_TAKEN;
    EXPECT_TRUE(glass::host_up());
    // The listener belongs to this process, so lsof reports its own pid.
    EXPECT_EQ(glass::listening_pid(), static_cast<std::uint32_t>(getpid()));
    close(fd);
    // Once the socket is closed, both the probe and lsof find nothing.
    EXPECT_FALSE(glass::host_up());
    EXPECT_EQ(glass::listening_pid(), std::nullopt);
}

}  // namespace
