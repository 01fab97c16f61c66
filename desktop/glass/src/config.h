#pragma once
// The configuration context: one read-only record built once at start from constants compiled
// into the program. The window shell reads it; the glass's own logic only passes it on.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "access.h"
#include "bundle.h"
#include "url_pattern.h"
#include "window_icon_pixels.h"

namespace glass {

// A semantic version (major.minor.patch, optional pre-release and build metadata).
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

// None when `text` is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
    std::string_view product_name;
    std::string_view version_text;
    SemanticVersion version;
    std::string_view identifier;  // reverse-domain; also the platform application id
};

struct WindowSize {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSize&) const = default;
};

// The one window the program opens. Settings the platform has no counterpart for are carried
// all the same, so the record says the whole of what the window is.
struct WindowConfig {
    std::string_view label;
    std::string_view start_page;  // a page of the bundle, on the page origin
    std::string_view title;       // fixed: the window never follows the page's title
    WindowSize inner_size;
    WindowSize min_inner_size;
    std::optional<WindowSize> max_inner_size;
    bool centered = false;  // no position given: the system places the window
    bool created_at_start = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool drops_handled_by_shell = true;  // dropped files never reach the page
    bool zoom_hotkeys = false;
    bool link_previews = true;
    bool scripts = true;
    bool private_browsing = false;
    bool developer_tools = false;
};

// The packaging icons, relative to the glass's source folder, in the order the packager takes
// them. The window icon is the first PNG of the list, decoded at build time (window_icon_pixels.h).
inline constexpr std::array<std::string_view, 4> ICON_SET = {
    "icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.png"};

struct Context {
    Identity identity;
    WindowConfig main_window;
    Url development_address;  // where a development build loads its pages from; unused here
    std::string_view page_policy;
    Capability capability;  // which pages of which window may call what
    const Bundle* bundle = nullptr;
    std::span<const unsigned char, WINDOW_ICON_BYTES> window_icon;
    std::span<const std::string_view> icon_set;  // for packaging only
};

// A constant of the context that does not parse: the program cannot start.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the program's context; throws ConfigError.
Context build_context();

}  // namespace glass
