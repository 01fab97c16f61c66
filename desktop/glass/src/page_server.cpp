/*
 * Serves one page-scheme request from the bundle, keeping no state between calls.
 * answer_page_request turns the URL into a bundle key through request_path and path_key, tries
 * four candidate keys, and takes the content type from the one that resolved. For an HTML page
 * with a policy it repairs the text's UTF-8, parses the policy into directives, and fills script
 * then style placeholders with fresh nonces. It narrows the matching directives with those nonces
 * and the page's hashes and renders them back into one header value. An entropy failure at either
 * fill gives a PageFailure instead of a response.
 */
#include "page_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace glass {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__SCRIPT_NONCE__";
constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__STYLE_NONCE__";
constexpr std::string_view ENTROPY_FAILURE = "failed to get random bytes";

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subsequence (as browsers decode).
std::string valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        size_t trailing = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the next byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        // end walks the trailing bytes and, on a break, stays on the failing byte, which is then
        // read again as a new lead. E.g. E2 28 gives U+FFFD then "(", and E0 80 gives two U+FFFD
        // because 80 is below E0's low bound A0.
        size_t end = i + 1;
        bool complete = true;
        for (size_t n = 0; n < trailing; ++n, ++end) {
            if (end >= in.size()) {
                complete = false;
                break;
            }
            auto byte = static_cast<unsigned char>(in[end]);
            if (byte < low || byte > high) {
                complete = false;
                break;
            }
            low = 0x80;
            high = 0xBF;
        }
        if (complete) {
            out.append(in.substr(i, end - i));
        } else {
            out += REPLACEMENT_CHARACTER;
        }
        i = end;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after "%": "%2Fa" becomes "/a", while "%G1" and a final "%4"
        // stay as written. Decoded bytes may form invalid UTF-8, which path_key repairs.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The URL's path on the page origin, without query and fragment; empty for any other origin.
std::string_view request_path(std::string_view url) {
    size_t colon = url.find(':');
    // The scheme matches in any letter case; the host below must equal PAGE_HOST exactly.
    if (colon == std::string_view::npos || !equals_nocase(url.substr(0, colon), PAGE_SCHEME)) return {};
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    size_t path_start = rest.find_first_of("/?#");
    if (rest.substr(0, path_start) != PAGE_HOST || path_start == std::string_view::npos) return {};
    std::string_view path = rest.substr(path_start);
    return path.substr(0, path.find_first_of("?#"));
}

std::string path_key(std::string_view path) {
    // E.g. "/docs/" gives "/docs", "/%41.js" gives "/A.js", and "" or "/" give "/index.html"; one
    // trailing and one leading slash are dropped.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = valid_utf8(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) rest = "index.html";
    return "/" + std::string(rest);
}

std::string_view content_type_of(std::string_view key) {
    // Judged on the key that resolved, so "/about" served from "/about.html" is text/html.
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    constexpr std::string_view blanks = " \t\r\n\f";
    while (!policy.empty()) {
        size_t semicolon = policy.find(';');
        std::string_view piece = policy.substr(0, semicolon);
        policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);

        size_t first = piece.find_first_not_of(blanks);
        if (first == std::string_view::npos) continue;
        // Trims blanks at both ends; inside, words split on spaces only. The trimmed piece starts
        // with a non-blank, so words is never empty at push_back. Empty pieces, as after a final
        // ";", are skipped.
        piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);

        std::vector<std::string> words;
        for (size_t at = 0; at <= piece.size();) {
            size_t space = std::min(piece.find(' ', at), piece.size());
            if (space > at) words.emplace_back(piece.substr(at, space - at));
            at = space + 1;
        }
        directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    }
    return directives;
}

std::string render_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& directive : directives) {
        // Separators are rewritten as "; " and single spaces, so the header's spacing can differ
        // from the policy text even for untouched directives.
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const std::string& source : directive.sources) out += " " + source;
    }
    return out;
}

// Adds 'self' (unless there), the nonces and then the hashes to one directive; a directive with
// nothing to add stays exactly as it was.
void narrow(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto directive = std::find_if(directives.begin(), directives.end(),
                                  [&](const Directive& d) { return d.name == name; });
    if (directive == directives.end())
        directive = directives.insert(directives.end(), Directive{std::string(name), {}});
    // E.g. "script-src 'self' 'unsafe-inline'" with nonce 42 and one hash becomes "script-src
    // 'self' 'unsafe-inline' 'nonce-42' <hash>"; a missing directive is appended last. Under CSP,
    // a nonce or hash in the list makes browsers ignore 'unsafe-inline'.
    auto& sources = directive->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (std::string_view hash : hashes) sources.emplace_back(hash);
}

// Replaces every placeholder, left to right, by its own fresh nonce; the nonces in order, or
// nothing when the entropy source fails.
std::optional<std::vector<std::string>> fill_nonces(std::string& text, std::string_view placeholder,
                                                    EntropySource entropy) {
    std::vector<std::string> nonces;
    // The next search starts after the inserted nonce, so a nonce is never matched again as part
    // of a placeholder.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        std::array<unsigned char, sizeof(std::uint64_t)> bytes;
        // The first failure aborts; text may already be partly filled, but the caller then
        // discards it.
        if (!entropy(bytes)) return std::nullopt;
        std::uint64_t value;
        // Eight random bytes read in host byte order and written in decimal, so a nonce has 1 to
        // 20 digits.
        std::memcpy(&value, bytes.data(), sizeof value);
        nonces.push_back(std::to_string(value));
        text.replace(at, placeholder.size(), nonces.back());
        at += nonces.back().size();
    }
    return nonces;
}

std::vector<std::string_view> hashes_of_kind(const std::vector<ContentHash>& hashes, HashKind kind) {
    std::vector<std::string_view> sources;
    for (const ContentHash& hash : hashes) {
        if (hash.kind == kind) sources.push_back(hash.source);
    }
    return sources;
}

std::variant<PageResponse, PageFailure> entropy_failure() {
    std::cerr << ENTROPY_FAILURE << "\n";
    return PageFailure{std::string(ENTROPY_FAILURE)};
}

}  // namespace

// getentropy fills the whole span in one call and refuses requests over 256 bytes; this file asks
// for 8 at a time.
bool os_entropy(std::span<unsigned char> bytes) { return getentropy(bytes.data(), bytes.size()) == 0; }

std::vector<std::pair<std::string_view, std::string_view>> PageResponse::headers() const {
    std::vector<std::pair<std::string_view, std::string_view>> list{{"Content-Type", content_type}};
    if (security_policy) list.emplace_back("Content-Security-Policy", *security_policy);
    return list;
}

std::variant<PageResponse, PageFailure> answer_page_request(std::string_view url, const Bundle& bundle,
                                                            std::optional<std::string_view> policy,
                                                            EntropySource entropy) {
    std::string_view path = request_path(url);
    std::string key = path_key(path);

    std::optional<std::string> bytes;
    // E.g. key "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the
    // first the bundle yields replaces key, so content type and hashes follow that entry.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        bytes = bundle.lookup(candidate);
        if (bytes) {
            key = std::move(candidate);
            break;
        }
    }
    // The message quotes the raw request path, before percent-decoding.
    if (!bytes) return PageResponse{500, "text/plain", std::nullopt, "asset not found: " + std::string(path)};

    PageResponse response{200, std::string(content_type_of(key)), std::nullopt, std::move(*bytes)};
    // Without a policy an HTML page is also returned as stored, with its placeholders left
    // unfilled.
    if (!key.ends_with(".html") || !policy) return response;

    std::string text = valid_utf8(response.body);
    std::vector<Directive> directives = parse_policy(*policy);
    std::vector<ContentHash> hashes = bundle.page_hashes(key);

    // Script placeholders are filled first; if their entropy fails, the style ones are never
    // tried.
    auto script_nonces = fill_nonces(text, SCRIPT_NONCE_PLACEHOLDER, entropy);
    if (!script_nonces) return entropy_failure();
    narrow(directives, "script-src", *script_nonces, hashes_of_kind(hashes, HashKind::script));

    auto style_nonces = fill_nonces(text, STYLE_NONCE_PLACEHOLDER, entropy);
    if (!style_nonces) return entropy_failure();
    narrow(directives, "style-src", *style_nonces, hashes_of_kind(hashes, HashKind::style));

    response.body = std::move(text);
    response.security_policy = render_policy(directives);
    return response;
}

}  // namespace glass
