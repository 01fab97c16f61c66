// The reader of lsof's listening-process output on any bytes: no crash, and a process id it
// reads is one that reads back the same from its own decimal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_supervisor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string output(reinterpret_cast<const char*>(data), size);
    std::optional<std::uint32_t> pid = glass::parse_listener_pid(output);
    if (pid && glass::parse_listener_pid(std::to_string(*pid) + "\n") != pid) std::abort();
    return 0;
}
