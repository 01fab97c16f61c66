/*
 * Starts the program: it registers host setup and the command handler on the shell builder, builds
 * the configuration context on a thread of its own, then builds the application and runs its event
 * loop. Every path ends in std::exit: with 101 when the context or the application cannot be
 * built, otherwise with the loop's status. The host is killed on the loop's exit event.
 */
#include "app.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

#include "commands.h"
#include "config.h"
#include "host_supervisor.h"
#include "shell/window_shell.h"

namespace glass {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr int START_FAILURE = 101;

struct ContextBuild {
    std::optional<Context> context;
    std::string error;
};

// An exception escaping a pthread start routine would end the process, so it is caught here. Its
// text goes back through the shared ContextBuild, which the caller reads only after the join.
void* build_context_thread(void* arg) {
    auto& build = *static_cast<ContextBuild*>(arg);
    try {
        build.context = build_context();
    } catch (const std::exception& e) {
        build.error = e.what();
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, which we wait for.
Context context_or_exit() {
    ContextBuild build;
    pthread_attr_t attributes;
    pthread_t thread;
    const bool started = pthread_attr_init(&attributes) == 0 &&
                         pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK) == 0 &&
                         pthread_create(&thread, &attributes, build_context_thread, &build) == 0;
    pthread_attr_destroy(&attributes);
    // Without a started thread the context stays empty, so the check below exits with this
    // message.
    if (!started) {
        build.error = "cannot start the thread that builds it";
    } else {
        pthread_join(thread, nullptr);
    }
    if (!build.context) {
        std::cerr << "error while building the configuration context: " << build.error << "\n";
        std::exit(START_FAILURE);
    }
    return std::move(*build.context);
}

}  // namespace

void run() {
    shell::Builder builder;
    // Both callbacks are registered before build, which consumes the builder.
    builder.setup([] { ensure_host(); }).command_handler(handle_command);

    const Context context = context_or_exit();
    auto built = std::move(builder).build(context);
    if (const auto* failure = std::get_if<shell::BuildError>(&built)) {
        std::cerr << "error while building transcriber: " << failure->description << "\n";
        std::exit(START_FAILURE);
    }
    const int status = std::get<std::unique_ptr<shell::Application>>(built)->run(
        [](shell::RunEvent event) {
            // Only the exit event stops the host; other run events are ignored.
            if (event == shell::RunEvent::exit) kill_host();
        });
    std::exit(status);
}

}  // namespace glass
