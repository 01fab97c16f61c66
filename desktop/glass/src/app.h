#pragma once
// The glass's spine: wires the window shell to the host supervisor and the shell commands.

namespace glass {

// Builds the configuration context and the application, runs the event loop, and ends the
// process with the loop's exit code; a failure to build either ends it with status 101.
[[noreturn]] void run();

}  // namespace glass
