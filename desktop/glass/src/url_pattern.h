#pragma once
// Page addresses read the way a browser's URL parser reads them, and the URL patterns that the
// page permissions are written in: compiled once, then matched against a parsed address component
// by component, never against the address text as a whole.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glass {

// An absolute address in the canonical form a browser serializes it in: scheme in lower case;
// for http, https, ws, wss and ftp the host in lower case, an IPv4 host in dotted decimal (whatever
// number form it was written in), the scheme's default port left out; IPv6 hosts in brackets and
// compressed; user name and password split off the host; dot segments of the path resolved; path,
// query and fragment percent-encoded. Absent components are empty; query and fragment come without
// their "?" and "#".
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

// Reads an absolute address. Other schemes than the special ones above keep their host as written
// (an opaque host). Refused: relative addresses, "file" addresses, hosts with characters outside
// ASCII (they would need IDNA) and anything the URL standard rejects.
std::optional<Url> parse_url(std::string_view input);

struct PatternError {
    std::string message;
};

// A pattern in the constructor-string syntax of the URL Pattern standard, e.g.
// "http://127.0.0.1:*/*". Each component holds literal text, `*` wildcards and `:name` groups; a
// component the text leaves out matches anything, except that a pattern naming a host without a
// port matches only the default port. Literal text is put in the form the address component has:
// with a special scheme, a host in lower case with IPv4 numbers folded and the scheme's default
// port as none. Regular-expression groups, `{}` groups and modifiers are not supported: such a
// pattern is refused when parsed.
class UrlPattern {
public:
    // True when every component of `url` matches the pattern's, each as a whole.
    bool matches(const Url& url) const;

    // One compiled component: literal text and wildcards, in order.
    struct Piece {
        enum class Kind { literal, segment, any } kind;
        std::string text;  // the literal text; empty for wildcards
    };
    struct Component {
        std::vector<Piece> pieces;
        char delimiter = '\0';  // a `:name` group never spans it; '\0': no delimiter
    };

private:
    friend std::variant<UrlPattern, PatternError> parse_url_pattern(std::string_view text);
    explicit UrlPattern(std::array<Component, 8> components) : components_(std::move(components)) {}

    // protocol, username, password, hostname, port, pathname, search, hash
    std::array<Component, 8> components_;
};

// Compiles a pattern; a malformed or unsupported one gives the reason, naming the pattern.
std::variant<UrlPattern, PatternError> parse_url_pattern(std::string_view text);

}  // namespace glass
