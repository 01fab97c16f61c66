#pragma once
// Answers requests on the page scheme ("vitre://localhost/...") from the embedded page bundle:
// resolves the path to an entry, decompresses it, and gives every HTML page fresh nonces and its
// own Content-Security-Policy header.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bundle.h"

namespace glass {

// The page origin: scheme and host; it has no port.
inline constexpr std::string_view PAGE_SCHEME = "vitre";
inline constexpr std::string_view PAGE_HOST = "localhost";

// Fills all of `bytes` from an entropy source; false when it cannot.
using EntropySource = bool (*)(std::span<unsigned char> bytes);

// The operating system's entropy source (getentropy).
bool os_entropy(std::span<unsigned char> bytes);

struct PageResponse {
    int status = 200;          // 200, or 500 when no entry resolves (body "asset not found: <path>")
    std::string content_type;  // "text/html", "text/javascript", "text/css", "text/plain", ...
    std::optional<std::string> security_policy;  // Content-Security-Policy value; pages only
    std::string body;

    // The response headers: "Content-Type" always (WebKit's nosniff check reads it from the
    // headers, not from the response's content type), "Content-Security-Policy" for pages.
    // The views point into this response.
    std::vector<std::pair<std::string_view, std::string_view>> headers() const;
};

// The request cannot be answered with a page (the entropy source failed); fail the request with
// this message. The message has already been written to standard error.
struct PageFailure {
    std::string message;
};

// Answers one request on the page scheme. `url` is the request's full URI as the webview gives
// it (e.g. "vitre://localhost/splash.html?x#y"); only its path on the page origin counts, and a
// URI of any other host resolves as the empty path, i.e. to "/index.html".
//
// The path resolves to the first bundle entry, that exists and decompresses, of: the path's key,
// key + ".html", key + "/index.html", "/index.html"; without any, the answer is status 500. An
// HTML page gets a fresh nonce in place of every __SCRIPT_NONCE__ and __STYLE_NONCE__, and, when
// `policy` is given, that policy with its "script-src" and "style-src" narrowed to this response's
// nonces and the page's hashes. Other entries are answered unchanged and without a policy.
//
// Safe to call from any number of threads at once: it keeps no state between calls.
std::variant<PageResponse, PageFailure> answer_page_request(std::string_view url, const Bundle& bundle,
                                                            std::optional<std::string_view> policy,
                                                            EntropySource entropy = os_entropy);

}  // namespace glass
