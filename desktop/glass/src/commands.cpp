/*
 * Builds the JSON answers of the two shell commands from the supervisor's readings; handle_command
 * dispatches by exact name and declines any other.
 */
#include "commands.h"

#include <nlohmann/json.hpp>

#include "host_supervisor.h"

namespace glass {

std::string to_json(const HostStatus& status) {
    nlohmann::ordered_json json;
    json["up"] = status.up;
    json["port"] = status.port;
    json["pid"] = status.pid ? nlohmann::ordered_json(*status.pid) : nlohmann::ordered_json(nullptr);
    return json.dump();
}

std::string desk_url() { return "http://127.0.0.1:" + std::to_string(HOST_PORT); }

HostStatus host_status() {
    // Up is read before the pid, by separate probes, so the two can disagree.
    const bool up = host_up();
    return HostStatus{up, HOST_PORT, listening_pid()};
}

std::optional<std::string> handle_command(std::string_view name, std::string_view /*args_json*/) {
    if (name == "desk_url") return nlohmann::json(desk_url()).dump();
    if (name == "host_status") return to_json(host_status());
    return std::nullopt;
}

}  // namespace glass
