#pragma once
// Keeps the local transcription host running while the glass runs: probes its port, launches its
// start script, and at exit stops it if it came up during our own wait. Every failure is absorbed.
#include <cstdint>
#include <optional>

namespace glass {

inline constexpr std::uint16_t HOST_PORT = 8840;

bool host_up();                               // TCP connect to 127.0.0.1:HOST_PORT within 350 ms
std::optional<std::uint32_t> listening_pid(); // first pid that lsof reports listening on the port
void ensure_host();                           // probe, maybe launch, wait up to 50 probes
void kill_host();                             // terminate the listener if WE_STARTED

}  // namespace glass
