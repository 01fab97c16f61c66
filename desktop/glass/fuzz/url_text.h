#pragma once
// An address written back from its parsed components, as a browser serializes it, so that the
// fuzz target can check that parsing is idempotent and the differential check can compare texts.
#include <string>

#include "url_pattern.h"

namespace glass::fuzzing {

inline std::string url_text(const Url& url) {
    std::string out = url.scheme + ':';
    if (!url.host.empty()) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ':' + url.password;
            out += '@';
        }
        out += url.host;
        if (!url.port.empty()) out += ':' + url.port;
    } else if (url.path.starts_with("//")) {
        out += "/.";  // without a host, "//" would start one
    }
    out += url.path;
    if (!url.query.empty()) out += '?' + url.query;
    if (!url.fragment.empty()) out += '#' + url.fragment;
    // An opaque path's trailing spaces survive only before a "?" or "#" (an empty fragment here:
    // the parsed form does not tell an empty fragment from none).
    else if (url.query.empty() && url.host.empty() && !url.path.starts_with('/') && url.path.ends_with(' '))
        out += '#';
    return out;
}

}  // namespace glass::fuzzing
