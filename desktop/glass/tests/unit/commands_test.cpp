// The shell commands: exact names, ignored arguments, and HostStatus as the port really is.
#include "commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "host_port_listener.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_supervisor.h"

namespace {

TEST(Commands, HostStatusJsonKeepsFieldOrderAndWritesAbsentPidAsNull) {
    EXPECT_EQ(glass::to_json({false, 8840, std::nullopt}), R"({"up":false,"port":8840,"pid":null})");
    EXPECT_EQ(glass::to_json({true, 8840, 4294967295u}),
              R"({"up":true,"port":8840,"pid":4294967295})");
}

TEST(Commands, DeskUrlAnswersTheAddressWithoutSlashWhateverTheArguments) {
    for (const char* args : {"", "null", R"({"x":1})", "[1,2]", "not json"}) {
        EXPECT_EQ(glass::handle_command("desk_url", args), R"("http://127.0.0.1:8840")");
    }
}

TEST(Commands, NamesMatchExactly) {
    for (const char* name : {"DESK_URL", "Desk_url", "desk-url", "host-status", "Host_Status",
                             "host_status ", " desk_url", "", "desk_url\n", "ensure_host"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(glass::handle_command(name, "{}"), std::nullopt);
    }
}

// The port is the product's constant: this test binds it, in the network namespace of its own that
// ctest runs each unit test in.
TEST(Commands, HostStatusFollowsTheListenerOnThePort) {
    const int fd = listen_on_host_port();
    ASSERT_GE(fd, 0) << PORT_TAKEN;
    EXPECT_EQ(glass::handle_command("host_status", "{\"ignored\":true}"),
              R"({"up":true,"port":8840,"pid":)" + std::to_string(getpid()) + "}");
    close(fd);
    EXPECT_EQ(glass::handle_command("host_status", ""), R"({"up":false,"port":8840,"pid":null})");
}

}  // namespace
