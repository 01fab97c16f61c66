#pragma once
// The two commands that pages may call: the desk's address and the host's state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glass {

// The host's state as the supervisor sees it; the two readings are independent.
struct HostStatus {
    bool up = false;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> pid;
};

// Compact JSON with the keys "up", "port", "pid" in that order; an absent pid is null.
std::string to_json(const HostStatus& status);

std::string desk_url();    // "http://127.0.0.1:8840", no trailing slash
HostStatus host_status();  // probes the port, then asks lsof for the listener

// Answers a command by its exact name with a JSON text. Arguments are ignored. A name the shell
// does not know is declined (none): the window shell then tells the caller it does not exist.
std::optional<std::string> handle_command(std::string_view name, std::string_view args_json);

}  // namespace glass
