#pragma once
// Page permissions: the one capability the glass grants, and the access decision made for every
// call that a page sends through the command bridge, before the call reaches a handler.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url_pattern.h"

namespace glass {

// The shell's own commands, answered by the command handler.
inline constexpr std::array<std::string_view, 2> SHELL_COMMANDS = {"desk_url", "host_status"};

// The window shell's default set of facilities: read the application's identity and the shell's
// version, read window and webview state, toggle maximized, and use application events.
inline constexpr std::array<std::string_view, 16> DEFAULT_FACILITIES = {
    "app.name",         "app.version",       "app.identifier", "shell.version",
    "window.size",      "window.position",   "window.focused", "window.visible",
    "window.title",     "window.maximized",  "window.toggle_maximize",
    "webview.size",     "webview.position",  "event.listen",   "event.emit",
    "event.unlisten"};

// Facilities the window shell has that the default set leaves out: no page is ever granted them.
inline constexpr std::array<std::string_view, 5> WITHHELD_FACILITIES = {
    "window.resize", "window.move", "window.close", "window.set_title", "window.create"};

enum class CallKind { shell_command, facility, unknown };

// What a called name is. An unknown name is routed like a shell command: a local page reaches the
// command handler, which answers that the command does not exist.
CallKind classify_call(std::string_view name);

// A grant of page permissions as written down. It has no denials and no scopes.
struct CapabilityGrant {
    std::span<const std::string_view> windows;          // window labels
    std::string_view local_origin;                      // pages on it are local
    std::span<const std::string_view> remote_patterns;  // URL patterns admitting remote pages
    std::span<const std::string_view> facilities;       // facilities granted
};

inline constexpr std::array<std::string_view, 1> MAIN_WINDOWS = {"main"};
inline constexpr std::array<std::string_view, 2> REMOTE_PAGE_PATTERNS = {"http://127.0.0.1:*/*",
                                                                         "http://localhost:*/*"};

// The program's one capability.
inline constexpr CapabilityGrant MAIN_CAPABILITY = {MAIN_WINDOWS, "vitre://localhost", REMOTE_PAGE_PATTERNS,
                                                    DEFAULT_FACILITIES};

// A grant checked and compiled, ready for decisions.
struct Capability {
    std::vector<std::string> windows;
    std::string local_scheme;
    std::string local_host;
    std::vector<UrlPattern> remote_patterns;
    std::vector<std::string> facilities;
};

struct CapabilityError {
    std::string message;
};

// Compiles a grant: a malformed origin or pattern, or a facility the window shell does not have,
// is an error (a start-up failure of the program).
std::variant<Capability, CapabilityError> build_capability(const CapabilityGrant& grant);

enum class Access { allowed, refused };

// Decides one call: `command` as the page named it, the label of the page's window, and the
// calling page's (or sub-frame's) own address.
//  - A name that is not a facility (a shell command, or a name nobody knows) is allowed from a
//    local page, in any window, and refused from any other page.
//  - A facility is allowed when the window is one of the grant's, the facility is granted, and the
//    page is local or its address matches a remote pattern.
// Local means the address's scheme and host are those of the local origin. An address that does
// not parse is neither local nor matched.
Access decide_access(const Capability& capability, std::string_view command, std::string_view window_label,
                     std::string_view page_address);

// The error a refused call fails with, e.g. "command host_status is not allowed".
std::string refusal_message(std::string_view command);

}  // namespace glass
