#pragma once
// The window shell: opens the configured window with its webview, serves the page bundle on the
// page origin, carries page calls to the command handler, and runs the event loop. This interface
// holds no platform type; each platform's back-end lives in its own folder (gtk/).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config.h"

namespace glass::shell {

// What the event loop reports. `exit` is the last one, delivered once the loop has ended and
// before the shell's own clean-up.
enum class RunEvent { ready, window_close_requested, window_destroyed, exit };

// Called once when the application is ready, after the windows created at start exist.
using SetupHook = std::function<void()>;

// Answers a command of the application with a JSON text, or declines a name it does not know.
using CommandHandler =
    std::function<std::optional<std::string>(std::string_view name, std::string_view args_json)>;

using RunEventCallback = std::function<void(RunEvent)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop, handing every run event to `on_event`; gives the loop's exit code
    // once the exit event has been handled and the shell has cleaned up.
    virtual int run(RunEventCallback on_event) = 0;
};

struct BuildError {
    std::string description;
};

class Builder {
public:
    Builder& setup(SetupHook hook);
    Builder& command_handler(CommandHandler handler);
    std::variant<std::unique_ptr<Application>, BuildError> build(const Context& context) &&;

private:
    SetupHook setup_;
    CommandHandler handler_;
};

}  // namespace glass::shell
