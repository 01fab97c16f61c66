/*
 * Turns a written capability grant into a compiled Capability and decides, for each bridged call,
 * whether it may go on. classify_call sorts a name by the constant lists in the header;
 * build_capability checks and compiles the grant; decide_access reads only that compiled form with
 * the call's command, window label and page address. A page is local when its scheme and host
 * equal the origin's, so its port and path are not compared.
 */
#include "access.h"

#include <algorithm>

namespace glass {
namespace {

// A linear search over any range whose elements compare with a string_view: the constant name
// arrays or the capability's vectors of strings.
template <typename Names>
bool contains(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_local(const Capability& capability, const Url& page) {
    return page.scheme == capability.local_scheme && page.host == capability.local_host;
}

}  // namespace

CallKind classify_call(std::string_view name) {
    if (contains(SHELL_COMMANDS, name)) return CallKind::shell_command;
    if (contains(DEFAULT_FACILITIES, name) || contains(WITHHELD_FACILITIES, name)) return CallKind::facility;
    return CallKind::unknown;
}

// Window labels are copied unchecked. The first bad origin, pattern or facility returns its error,
// so no partly compiled capability ever comes back.
std::variant<Capability, CapabilityError> build_capability(const CapabilityGrant& grant) {
    Capability capability;
    capability.windows.assign(grant.windows.begin(), grant.windows.end());

    std::optional<Url> origin = parse_url(grant.local_origin);
    // An address that parses but has no host is refused too, since locality is judged by host.
    if (!origin || origin->host.empty())
        return CapabilityError{"local origin \"" + std::string(grant.local_origin) + "\" is not an address with a host"};
    capability.local_scheme = std::move(origin->scheme);
    capability.local_host = std::move(origin->host);

    for (std::string_view text : grant.remote_patterns) {
        auto pattern = parse_url_pattern(text);
        if (auto* error = std::get_if<PatternError>(&pattern)) return CapabilityError{error->message};
        capability.remote_patterns.push_back(std::move(std::get<UrlPattern>(pattern)));
    }

    for (std::string_view facility : grant.facilities) {
        // A withheld facility passes this check, because classify_call counts it as a facility;
        // only a name in neither facility list fails.
        if (classify_call(facility) != CallKind::facility)
            return CapabilityError{"\"" + std::string(facility) + "\" is not a facility of the window shell"};
        capability.facilities.emplace_back(facility);
    }
    return capability;
}

Access decide_access(const Capability& capability, std::string_view command, std::string_view window_label,
                     std::string_view page_address) {
    // Shell commands and unknown names share one path: the window and grant checks below apply
    // only to facilities.
    const bool facility = classify_call(command) == CallKind::facility;
    // Window and grant first: they refuse without reading the address.
    if (facility && (!contains(capability.windows, window_label) || !contains(capability.facilities, command)))
        return Access::refused;

    std::optional<Url> page = parse_url(page_address);
    if (!page) return Access::refused;
    if (is_local(capability, *page)) return Access::allowed;
    if (!facility) return Access::refused;
    for (const UrlPattern& pattern : capability.remote_patterns)
        if (pattern.matches(*page)) return Access::allowed;
    return Access::refused;
}

std::string refusal_message(std::string_view command) {
    return "command " + std::string(command) + " is not allowed";
}

}  // namespace glass
