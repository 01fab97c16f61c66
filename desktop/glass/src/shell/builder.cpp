/*
 * Stores the setup hook and command handler, each setter returning the builder for chaining.
 */
#include "window_shell.h"

namespace glass::shell {

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

}  // namespace glass::shell
