#pragma once
// Keeps the local transcription host running while the glass runs: probes its port, launches its
// start script, and at exit stops it if it came up during our own wait. Every failure is absorbed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace glass {

inline constexpr std::uint16_t HOST_PORT = 8840;

bool host_up();                               // TCP connect to 127.0.0.1:HOST_PORT within 350 ms
std::optional<std::uint32_t> listening_pid(); // first pid that lsof reports listening on the port
void ensure_host();                           // probe, maybe launch, wait up to 50 probes
void kill_host();                             // terminate the listener if WE_STARTED

// The one flag: set when the port answered during the wait that follows our own launch attempt.
// Created on first use; the mutex is held only for a single read or write.
struct StartedFlag {
    std::mutex mutex;
    bool value = false;
};
StartedFlag& we_started();

// The pieces of ensure_host that the product fixes and the unit tests vary: the build-time source
// folder (whose "../.." is the project root) and the probe and pause of the wait.
struct Supervision {
    std::string source_dir;
    std::function<bool()> probe;
    std::function<void(std::chrono::milliseconds)> pause;
};
Supervision product_supervision();
void ensure_host(const Supervision& supervision);

// The host's root folder as the launch uses it, resolved afresh on every call.
std::string resolve_host_root(const std::string& source_dir);

// Joins two paths with exactly one separator; an empty first part gives the second alone.
std::string join_path(const std::string& base, const std::string& part);

// Reads lsof's "-t" output: the first line as an unsigned 32-bit process id, or none.
std::optional<std::uint32_t> parse_listener_pid(const std::string& output);

}  // namespace glass
