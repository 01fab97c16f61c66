/*
 * Checks which page may call which command or facility. A table of command, window label, page
 * address and expected decision is run through decide_access against the program's main
 * capability. Further cases cover addresses that must get nothing, the default and withheld
 * facility lists, and grants that build_capability must refuse with a message naming the bad part.
 * The capability is built once, on first use, and shared by every decision test.
 */
#include "access.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace glass {
namespace {

const Capability& capability() {
    // Built on the first call and kept; if MAIN_CAPABILITY fails to build, std::get throws
    // std::bad_variant_access and every test that asks for it fails there.
    static const Capability built = std::get<Capability>(build_capability(MAIN_CAPABILITY));
    return built;
}

// A page the program serves itself. The table shows that any letter case of the scheme, and any
// path, query or fragment on this host, still count as local, while a longer host such as
// localhost.evil does not.
constexpr std::string_view LOCAL = "vitre://localhost/splash.html";
// Not local, so shell commands are refused from it, but matched by the grant's page patterns, so
// default facilities are allowed.
constexpr std::string_view DESK = "http://127.0.0.1:8840/";
constexpr Access ALLOWED = Access::allowed;
constexpr Access REFUSED = Access::refused;

TEST(AccessDecision, Table) {
    // Each row is command, window label, address of the calling frame, and expected decision.
    const std::vector<std::tuple<std::string_view, std::string_view, std::string_view, Access>> cases = {
        // Shell commands: any window from a local page, never from a remote one.
        {"host_status", "main", LOCAL, ALLOWED},
        {"desk_url", "main", "vitre://localhost/", ALLOWED},
        {"host_status", "settings", LOCAL, ALLOWED},
        {"host_status", "main", "VITRE://localhost/x?y#z", ALLOWED},
        {"host_status", "main", DESK, REFUSED},
        {"desk_url", "main", "http://localhost:3000/", REFUSED},
        {"host_status", "main", "http://127.0.0.2:8840/", REFUSED},
        {"host_status", "main", "vitre://localhost.evil/", REFUSED},
        {"host_status", "main", "https://localhost/", REFUSED},
        // Unknown names reach the command handler from local pages only (it answers "does not exist").
        {"Host_Status", "main", LOCAL, ALLOWED},
        {"host-status", "other", LOCAL, ALLOWED},
        {"host-status", "main", DESK, REFUSED},
        {"", "main", DESK, REFUSED},
        // Facilities of the default set: window "main", local or matching page.
        {"app.version", "main", LOCAL, ALLOWED},
        {"app.version", "main", DESK, ALLOWED},
        {"window.toggle_maximize", "main", "http://localhost:5173/app", ALLOWED},
        {"event.listen", "main", "HTTP://LOCALHOST:8840/x", ALLOWED},
        {"app.version", "settings", LOCAL, REFUSED},
        {"app.version", "settings", DESK, REFUSED},
        {"app.version", "Main", LOCAL, REFUSED},
        {"app.version", "main", "vitre://localhost.evil/", REFUSED},
        {"app.version", "main", "http://127.0.0.2:8840/", REFUSED},
        // Facilities outside the default set: refused everywhere.
        {"window.resize", "main", DESK, REFUSED},
        {"window.resize", "main", LOCAL, REFUSED},
        {"window.create", "main", LOCAL, REFUSED},
        {"window.set_title", "main", "http://localhost:1/", REFUSED},
        // Sub-frames are judged by their own address, whatever page holds them.
        {"app.name", "main", "http://127.0.0.1:9000/frame.html", ALLOWED},
        {"host_status", "main", "http://127.0.0.1:9000/frame.html", REFUSED},
        {"app.name", "main", "http://evil.test/frame.html", REFUSED},
        {"host_status", "main", "about:blank", REFUSED},
        {"app.name", "main", "about:srcdoc", REFUSED},
        {"host_status", "main", "blob:vitre://localhost/0c5e", REFUSED},
        // Addresses that do not parse are neither local nor matched.
        {"host_status", "main", "", REFUSED},
        {"app.name", "main", "not an address", REFUSED},
    };
    for (const auto& [command, window, address, expected] : cases)
        EXPECT_EQ(decide_access(capability(), command, window, address), expected)
            << command << " in " << window << " from " << address;
}

// Each address imitates an allowed one: the loopback address as the start of another host, as a
// user name before another host, or inside a query; the allowed host under https; a localhost-like
// host; the IPv6 loopback. Shell commands and facilities alike must be refused from all of them.
TEST(AccessDecision, HostileAddressesGetNothing) {
    for (std::string_view address :
         {"http://127.0.0.1.evil.test:8840/", "http://127.0.0.1@evil.test/", "http://evil.test/?u=http://127.0.0.1:1/",
          "https://127.0.0.1:8840/", "http://localhost.evil:80/", "http://[::1]:8840/"})
        for (std::string_view command : {"host_status", "desk_url", "app.version", "window.size", "event.emit"})
            EXPECT_EQ(decide_access(capability(), command, "main", address), REFUSED) << command << " from " << address;
}

TEST(AccessDecision, TheWholeDefaultSetAndNothingElseForTheDesk) {
    // Every default facility is allowed to the main window from the desk page; every withheld one
    // is refused even from a local page.
    for (std::string_view facility : DEFAULT_FACILITIES) {
        EXPECT_EQ(classify_call(facility), CallKind::facility);
        EXPECT_EQ(decide_access(capability(), facility, "main", DESK), ALLOWED) << facility;
    }
    for (std::string_view facility : WITHHELD_FACILITIES) {
        EXPECT_EQ(classify_call(facility), CallKind::facility);
        EXPECT_EQ(decide_access(capability(), facility, "main", LOCAL), REFUSED) << facility;
    }
    EXPECT_EQ(classify_call("host_status"), CallKind::shell_command);
    EXPECT_EQ(classify_call("desk_url"), CallKind::shell_command);
    // classify_call compares names case-sensitively, so a differently cased shell command is
    // unknown.
    EXPECT_EQ(classify_call("Desk_Url"), CallKind::unknown);
    EXPECT_EQ(refusal_message("host_status"), "command host_status is not allowed");
}

// Each grant differs from a valid one in a single field, and building it must fail with a message
// that contains the bad value.
TEST(Capability, BadGrantsAreStartUpErrors) {
    // The trailing ? is a modifier, which pattern compilation refuses.
    constexpr std::array<std::string_view, 1> bad_pattern = {"http://h/:id?"};
    constexpr std::array<std::string_view, 1> bad_facility = {"process.spawn"};
    const std::vector<std::pair<CapabilityGrant, std::string_view>> cases = {
        {{MAIN_WINDOWS, "vitre://localhost", bad_pattern, DEFAULT_FACILITIES}, "http://h/:id?"},
        {{MAIN_WINDOWS, "vitre://localhost", REMOTE_PAGE_PATTERNS, bad_facility}, "process.spawn"},
        {{MAIN_WINDOWS, "localhost", REMOTE_PAGE_PATTERNS, DEFAULT_FACILITIES}, "localhost"},
    };
    for (const auto& [grant, named] : cases) {
        auto built = build_capability(grant);
        // ASSERT ends the test here, before std::get would throw on a capability that was built.
        ASSERT_TRUE(std::holds_alternative<CapabilityError>(built)) << named;
        EXPECT_NE(std::get<CapabilityError>(built).message.find(named), std::string::npos)
            << std::get<CapabilityError>(built).message;
    }
}

}  // namespace
}  // namespace glass
