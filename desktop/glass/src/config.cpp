/*
 * Builds the program's configuration context from constants. The version must parse as a semantic
 * version, the development address as a URL, and the main capability must compile; each failure is
 * thrown as ConfigError. Identity, window settings, page policy, bundle and icons are then put
 * into one Context. Version text is split at the first "+" for build metadata, then at the first
 * "-" for pre-release, and what is left must be exactly three dot-separated numbers.
 */
#include "config.h"

#include <charconv>

#include "page_policy.h"

namespace glass {
namespace {

constexpr std::string_view PRODUCT_NAME = "Corvane Vuvurezidud Pro";
constexpr std::string_view VERSION = "0.1.0";
constexpr std::string_view IDENTIFIER = "com.corvane.vuvurezidud";
constexpr std::string_view DEVELOPMENT_ADDRESS = "http://127.0.0.1:8840/";

// A numeric identifier: digits without a leading zero.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
    // "0" alone is accepted, "07" is not. from_chars rejects a sign, and a value above the uint64
    // range fails with an error.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without a leading zero
// when `numeric_rule` (pre-release) asks for it.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        // With npos as the count, substr takes the rest of the text, so the last part needs no
        // special case.
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        bool digits_only = true;
        for (char c : part) {
            const bool digit = c >= '0' && c <= '9';
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!digit && !alpha) return false;
            digits_only = digits_only && digit;
        }
        // The leading-zero rule applies only to digits-only parts: "01" fails in a pre-release but
        // passes in build metadata, and "0a" passes in both.
        if (numeric_rule && digits_only && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // Build metadata is cut off first, so a "-" inside it, as in "1.0.0+build-5", is not read as
    // the start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto number = numeric_identifier(text.substr(0, dot));
        if (!number) return std::nullopt;
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

Context build_context() {
    const auto version = parse_semantic_version(VERSION);
    // Exceptions thrown here reach build_context_thread, which reports them and exits the program.
    if (!version) throw ConfigError("the version \"" + std::string(VERSION) + "\" is not a semantic version");
    auto development_address = parse_url(DEVELOPMENT_ADDRESS);
    if (!development_address) {
        throw ConfigError("the development address \"" + std::string(DEVELOPMENT_ADDRESS) +
                          "\" is not an absolute URL");
    }
    auto capability = build_capability(MAIN_CAPABILITY);
    if (auto* error = std::get_if<CapabilityError>(&capability)) throw ConfigError(error->message);

    WindowConfig window;
    window.label = "main";
    window.start_page = "splash.html";
    window.title = PRODUCT_NAME;
    window.inner_size = {1280, 820};
    window.min_inner_size = {960, 640};

    return Context{
        Identity{PRODUCT_NAME, VERSION, *version, IDENTIFIER},
        window,
        std::move(*development_address),
        PAGE_POLICY,
        std::move(std::get<Capability>(capability)),
        &embedded_bundle(),
        window_icon_rgba(),
        ICON_SET,
    };
}

}  // namespace glass
