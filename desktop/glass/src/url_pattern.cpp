/*
 * Parses address strings into canonical components after the URL standard, leaving out "file" and
 * refusing non-ASCII domains. It also compiles URL Pattern constructor strings into per-component
 * matchers. parse_url_pattern tokenizes the pattern leniently, ConstructorParser cuts it into
 * eight component texts, and compile_component turns each text into literal, segment and any
 * pieces. Every literal run passes through canonical_literal so that it compares with the same
 * component of a parsed address. UrlPattern::matches runs ComponentMatch on each parsed component,
 * and a pattern matches only when all eight components do.
 */
#include "url_pattern.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace glass {
namespace {

// ---- Characters --------------------------------------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Only meaningful after is_hex has passed. For example, 'C' is lowered to 'c' and gives 2 + 10 =
// 12.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// The percent-encode sets of the URL standard, each a superset of the one before it except
// `fragment`, which adds to `c0_control` only.
enum class Encode { c0_control, fragment, query, special_query, path, userinfo };

bool needs_encoding(unsigned char c, Encode set) {
    // Controls, DEL and every byte of a multibyte UTF-8 sequence are escaped in every set.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Encode::c0_control:
            return false;
        case Encode::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Encode::query:
        case Encode::special_query:
        case Encode::path:
        case Encode::userinfo:
            break;
    }
    // From here each case adds characters. query stops after these five, special_query adds only
    // the apostrophe, path adds five more, and userinfo adds the rest.
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    if (set == Encode::query) return false;
    if (set == Encode::special_query) return c == '\'';
    if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
    if (set == Encode::path) return false;
    return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
           c == '|';
}

// Each escaped byte becomes '%' and two upper-case hex digits, one byte at a time. A space gives
// "%20", and the two bytes of a UTF-8 'é' give "%C3%A9".
void append_encoded(std::string& out, std::string_view text, Encode set) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::string encoded(std::string_view text, Encode set) {
    std::string out;
    append_encoded(out, text, set);
    return out;
}

// ---- Schemes and ports ---------------------------------------------------------------------------

// The special schemes with their default ports; "file" is special too but has no port.
struct SpecialScheme {
    std::string_view name;
    std::string_view default_port;
};
constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES = {{
    {"ftp", "21"}, {"file", ""}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};

// A linear search over six entries. The scheme must already be lower case, and the pointer refers
// into the static table.
const SpecialScheme* special_scheme(std::string_view scheme) {
    for (const auto& s : SPECIAL_SCHEMES)
        if (s.name == scheme) return &s;
    return nullptr;
}

// A port as the URL standard keeps it: decimal without leading zeros, empty when it is the
// scheme's default. None for anything but ASCII digits or a number above 65535.
std::optional<std::string> canonical_port(std::string_view digits, std::string_view scheme) {
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        // The bound is checked after every digit, so the 32-bit value never wraps even on a long
        // run of digits.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    // "host:" with nothing after the colon keeps an empty port, the same as no port.
    if (digits.empty()) return std::string();
    // to_string drops leading zeros. "0080" with scheme "http" becomes "80", equals the default,
    // and so comes out empty.
    std::string port = std::to_string(value);
    const SpecialScheme* special = special_scheme(scheme);
    if (special && special->default_port == port) return std::string();
    return port;
}

// ---- Hosts --------------------------------------------------------------------------------------

bool is_forbidden_host_char(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_char(char c) {
    auto u = static_cast<unsigned char>(c);
    // Domains also refuse C0 controls, DEL and '%'. The check runs after percent-decoding, so
    // "%2F" turns into '/' and is refused.
    return is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// An IPv4 address part: decimal, "0x" hexadecimal or "0" octal. Numbers beyond 32 bits are refused
// here: no IPv4 address can hold them.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // A bare "0" stays decimal, "010" reads as octal 8, and "09" is refused because 9 is not an
    // octal digit. "0x" with no digits after it gives 0.
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (radix == 16 && is_hex(c)) digit = static_cast<unsigned>(hex_value(c));
        else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) digit = static_cast<unsigned>(c - '0');
        else return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return value;
}

// The parts of a dotted host, one empty last part dropped as the URL standard does; none when
// there are more than four.
struct Ipv4Parts {
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
};

std::optional<Ipv4Parts> split_ipv4(std::string_view host) {
    // Only one trailing dot is dropped, so "1.2.3.4." splits into four parts. Empty inner parts
    // are kept here, and ipv4_number refuses them later.
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    Ipv4Parts split;
    for (;;) {
        if (split.count == 4) return std::nullopt;
        std::size_t dot = host.find('.');
        split.parts[split.count++] = host.substr(0, dot);
        if (dot == std::string_view::npos) return split;
        host.remove_prefix(dot + 1);
    }
}

// A domain whose last label is a number, in decimal, octal or "0x" form and however large, is read
// as an IPv4 address (or refused), never as a name.
bool ends_in_number(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    // When there is no dot, rfind gives npos, and npos + 1 wraps to 0, so the whole host is the
    // last label.
    std::string_view last = host.substr(host.rfind('.') + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x' &&
           std::all_of(last.begin() + 2, last.end(), is_hex);
}

// The leading parts each give one byte from the top down, and the last part fills all the
// remaining low bytes. "127.1" gives 127 << 24 plus 1, which is 127.0.0.1. "1.2.3" gives 1.2.0.3.
std::optional<std::string> parse_ipv4(std::string_view host) {
    std::optional<Ipv4Parts> split = split_ipv4(host);
    if (!split) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < split->count; ++i) {
        std::optional<std::uint64_t> number = ipv4_number(split->parts[i]);
        if (!number) return std::nullopt;
        if (i + 1 < split->count) {
            if (*number > 255) return std::nullopt;
            address |= *number << (8 * (3 - i));
        } else {
            // The last part must fit in 8 * (5 - count) bits. That is 32 bits for a single part
            // such as "0x7f000001", and 8 bits when there are four parts.
            if (*number >= (std::uint64_t{1} << (8 * (5 - split->count)))) return std::nullopt;
            address += *number;
        }
    }
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// The text between the brackets; gives the compressed form, brackets included.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    // A leading "::" sets compress to 1, which marks where the zero run goes. A single leading ':'
    // is refused.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is refused, because the zero run could then be split two ways.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read. A fifth digit falls through to the character check
        // below and is refused.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {  // an embedded IPv4 address fills the last two pieces
            if (length == 0 || piece > 6) return std::nullopt;
            // The digits just read were the first decimal number of the embedded address, so the
            // parser steps back to read them again in decimal.
            p -= length;
            int numbers_seen = 0;
            while (p < in.size()) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p))) return std::nullopt;
                int number = -1;
                while (is_digit(at(p))) {
                    // A number that already started with '0' cannot take more digits, so "01" is
                    // refused.
                    if (number == 0) return std::nullopt;
                    number = (number < 0 ? 0 : number * 10) + (at(p) - '0');
                    if (number > 255) return std::nullopt;
                    ++p;
                }
                // Two numbers go into each piece, high byte first, so "1.2" gives 0x0102.
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + number);
                if (++numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            // A ':' that ends the input, as in "1:2:", is refused. Any other character that is not
            // ':' is refused too.
            if (++p == in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        // The pieces after the "::" are moved to the end. For "1::2", pieces [1,2,0,…] become
        // [1,0,0,0,0,0,0,2].
        for (std::size_t i = 7; i != 0 && swaps > 0; --i, --swaps) std::swap(pieces[i], pieces[*compress + swaps - 1]);
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is written "::".
    std::size_t run_start = 8, run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == run_start) {
            // Inside the address the previous piece has already written its ':', so one more ':'
            // makes the "::". For "1::2" the output is "1:", ":", "2".
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (pieces[i] >> shift) & 0xF;
            // Leading zero nibbles are skipped, but the last nibble is always written, so a zero
            // piece prints as "0".
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            out += HEX[digit];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' that is not followed by two hex digits is kept as it is. "%41" decodes to "A",
        // while "%4" and "%zz" stay unchanged.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A host of a special scheme: an IPv6 address in brackets, an IPv4 address, or an ASCII domain in
// lower case. Domains beyond ASCII would need IDNA and are refused.
std::optional<std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Percent-decoding comes before the character checks and lower-casing. So "EXAMPLE.com"
    // becomes "example.com", and "1.2.3" is read as IPv4 through ends_in_number.
    std::string domain = percent_decoded(input);
    if (domain.empty()) return std::nullopt;
    for (char& c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_char(c)) return std::nullopt;
        c = lower(c);
    }
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// A host of any other scheme is kept as written, apart from percent-encoding.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Unlike a special host, an opaque host is not decoded, and '%' is allowed. Only bytes outside
    // printable ASCII are escaped.
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_char)) return std::nullopt;
    return encoded(input, Encode::c0_control);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    return special ? parse_special_host(input) : parse_opaque_host(input);
}

// ---- Paths --------------------------------------------------------------------------------------

bool equals_folded(std::string_view s, std::string_view lower_case) {
    // The second argument must already be lower case, because only the first one is folded.
    return s.size() == lower_case.size() &&
           std::equal(s.begin(), s.end(), lower_case.begin(), [](char a, char b) { return lower(a) == b; });
}

bool is_single_dot(std::string_view s) { return s == "." || equals_folded(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    // Percent-encoded dots count too, in either case: ".%2E" is a double-dot segment.
    return s == ".." || equals_folded(s, ".%2e") || equals_folded(s, "%2e.") || equals_folded(s, "%2e%2e");
}

// Appends a hierarchical path given without its leading separator: one "/" and percent-encoded
// segment per segment, "." and ".." resolved. Special schemes also separate at '\'.
void append_path(std::string& out, std::string_view rest, bool special) {
    for (;;) {
        std::size_t end = special ? rest.find_first_of("/\\") : rest.find('/');
        bool last = end == std::string_view::npos;
        std::string_view segment = rest.substr(0, end);
        if (is_double_dot(segment)) {
            // A ".." removes the last "/segment". On an empty path it leaves the path empty.
            out.resize(out.empty() ? 0 : out.rfind('/'));
            // A ".." or "." at the end leaves a trailing '/'. "a/b/.." gives "/a/", and "a/b/../c"
            // gives "/a/c".
            if (last) out += '/';
        } else if (is_single_dot(segment)) {
            if (last) out += '/';
        } else {
            out += '/';
            append_encoded(out, segment, Encode::path);
        }
        if (last) break;
        rest.remove_prefix(end + 1);
    }
}

// ---- Addresses ----------------------------------------------------------------------------------

std::optional<Url> parse_clean_url(std::string_view in) {
    Url url;
    std::size_t colon = in.find(':');
    // A scheme needs at least one character before the colon, and that first character must be a
    // letter.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(in[0])) return std::nullopt;
    if (!std::all_of(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
        return std::nullopt;
    url.scheme.assign(in.substr(0, colon));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
    // "file" addresses are refused outright rather than parsed with their own rules.
    if (url.scheme == "file") return std::nullopt;
    const bool special = special_scheme(url.scheme) != nullptr;
    std::string_view rest = in.substr(colon + 1);

    // Fragment, then query, come off the end first: neither can hold the other's start.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        append_encoded(url.fragment, rest.substr(hash + 1), Encode::fragment);
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        // Special schemes also escape the apostrophe in the query.
        append_encoded(url.query, rest.substr(question + 1), special ? Encode::special_query : Encode::query);
        rest = rest.substr(0, question);
    }

    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special) {
        // Any run of slashes, even none, leads into the authority.
        while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        has_authority = true;
    } else if (!rest.starts_with("/")) {
        // Anything after a non-special "scheme:" that does not start with '/' is kept as one
        // opaque path, with only controls and non-ASCII bytes escaped.
        append_encoded(url.path, rest, Encode::c0_control);  // an opaque path, as "about:blank"
        return url;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);

        // The last '@' splits off the credentials, so an '@' inside a password stays in the
        // password and is escaped to "%40".
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view credentials = authority.substr(0, at);
            std::size_t split = credentials.find(':');
            append_encoded(url.username, credentials.substr(0, split), Encode::userinfo);
            if (split != std::string_view::npos)
                append_encoded(url.password, credentials.substr(split + 1), Encode::userinfo);
            authority.remove_prefix(at + 1);
            if (authority.empty()) return std::nullopt;
        }

        std::size_t port_start = std::string_view::npos;
        bool in_brackets = false;
        // A colon inside brackets belongs to an IPv6 address. Only the first colon outside
        // brackets starts the port.
        for (std::size_t i = 0; i < authority.size() && port_start == std::string_view::npos; ++i) {
            if (authority[i] == '[') in_brackets = true;
            else if (authority[i] == ']') in_brackets = false;
            else if (authority[i] == ':' && !in_brackets) port_start = i;
        }
        std::string_view host = authority.substr(0, port_start);
        // A special scheme needs a host. A non-special scheme may leave the host empty only when
        // no port follows.
        if (host.empty() && (special || port_start != std::string_view::npos)) return std::nullopt;
        if (!host.empty()) {
            std::optional<std::string> parsed = parse_host(host, special);
            if (!parsed) return std::nullopt;
            url.host = std::move(*parsed);
        }
        if (port_start != std::string_view::npos) {
            std::optional<std::string> port = canonical_port(authority.substr(port_start + 1), url.scheme);
            if (!port) return std::nullopt;
            url.port = std::move(*port);
        }
        if (rest.empty() && !special) return url;  // "vitre://host": empty path
    }
    // append_path writes its own '/' before each segment, so the leading separator is dropped
    // here.
    if (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    append_path(url.path, rest, special);
    return url;
}

// ---- Pattern tokens -----------------------------------------------------------------------------

enum class TokenType { name, character, escaped, invalid, asterisk, modifier, end };

struct Token {
    TokenType type;
    std::size_t index;       // where the token starts in the pattern
    std::string_view value;  // a name without its ':'; an escaped character without its '\'
};

bool is_name_start(char c) { return is_alpha(c) || c == '$' || c == '_'; }
bool is_name_part(char c) { return is_name_start(c) || is_digit(c); }

// Strict tokenizing (for a component) refuses what lenient tokenizing (for the whole constructor
// string) passes on as an invalid character.
std::variant<std::vector<Token>, std::string> tokenize(std::string_view in, bool strict) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == '(' || c == '{' || c == '}')
            return std::string("groups and regular expressions are not supported");
        if (c == '*') {
            tokens.push_back({TokenType::asterisk, i, in.substr(i, 1)});
            ++i;
        } else if (c == '+' || c == '?') {
            tokens.push_back({TokenType::modifier, i, in.substr(i, 1)});
            ++i;
        } else if (c == '\\') {
            if (i + 1 == in.size()) {
                if (strict) return std::string("a trailing '\\' escapes nothing");
                tokens.push_back({TokenType::invalid, i, in.substr(i, 1)});
                ++i;
            } else {
                tokens.push_back({TokenType::escaped, i, in.substr(i + 1, 1)});
                i += 2;
            }
        } else if (c == ':') {
            std::size_t end = i + 1;
            // A name starts with a letter, '$' or '_'. ":id" gives a name token "id", while ":1"
            // has no name.
            if (end < in.size() && is_name_start(in[end]))
                while (end < in.size() && is_name_part(in[end])) ++end;
            if (end == i + 1) {
                if (strict) return std::string("':' needs a group name");
                tokens.push_back({TokenType::invalid, i, in.substr(i, 1)});
            } else {
                tokens.push_back({TokenType::name, i, in.substr(i + 1, end - i - 1)});
            }
            i = end;
        } else {
            tokens.push_back({TokenType::character, i, in.substr(i, 1)});
            ++i;
        }
    }
    tokens.push_back({TokenType::end, in.size(), {}});
    return tokens;
}

// ---- Components ---------------------------------------------------------------------------------

enum Part { PROTOCOL, USERNAME, PASSWORD, HOSTNAME, PORT, PATHNAME, SEARCH, HASH, PART_COUNT };
constexpr std::array<std::string_view, PART_COUNT> PART_NAMES = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// What the rest of the pattern tells about reading one component's literal text.
struct ComponentContext {
    std::string_view protocol;       // the protocol's pattern text: a special scheme there makes
                                     // hosts and ports read as that scheme's
    bool hierarchical_path = false;  // the pathname is a special scheme's path of '/' segments
    bool ipv6_host = false;          // the hostname is written as a bracketed IPv6 address
};

// Puts literal pattern text into the canonical form of its component, so that it compares with
// that component of a parsed address. None when the text cannot stand in that component.
std::optional<std::string> canonical_literal(std::string_view text, Part part, const ComponentContext& context) {
    // An empty literal is valid in every component and stays empty.
    if (text.empty()) return std::string();
    const bool special_protocol = special_scheme(context.protocol) != nullptr;
    switch (part) {
        case PROTOCOL: {
            if (!is_alpha(text.front()) || !std::all_of(text.begin(), text.end(), is_scheme_char)) return std::nullopt;
            std::string out(text);
            std::transform(out.begin(), out.end(), out.begin(), lower);
            return out;
        }
        case USERNAME:
        case PASSWORD:
            return encoded(text, Encode::userinfo);
        case HOSTNAME:
            // A bracketed host literal is only lower-cased and checked for IPv6 characters. It is
            // not compressed, because it may be only a part of the address between wildcards.
            if (context.ipv6_host) {
                std::string out;
                for (char c : text) {
                    if (!is_hex(c) && c != '[' && c != ']' && c != ':') return std::nullopt;
                    out += lower(c);
                }
                return out;
            }
            // The host and the port read context.protocol as raw text. Only a pattern whose
            // protocol is spelled as a special scheme name gets special host and port handling.
            return parse_host(text, special_protocol);
        case PORT:
            return canonical_port(text, context.protocol);
        case PATHNAME: {
            // In a non-special path, "." and ".." stay literal.
            if (!context.hierarchical_path) return encoded(text, Encode::c0_control);
            if (text.front() == '/') {
                std::string path;
                append_path(path, text.substr(1), true);
                return path;
            }
            // Text that starts inside a segment is read behind a stand-in "/-", so that its first
            // segment is never taken for a dot segment, and the stand-in dropped again.
            std::string path;
            append_path(path, "-" + std::string(text), true);
            // For example, a literal "." after a wildcard becomes "-.", which gives "/-.", and
            // cutting two characters leaves "." instead of resolving it away. The '-' also keeps a
            // first ".." from removing anything.
            return path.substr(std::min<std::size_t>(2, path.size()));
        }
        case SEARCH:
            return encoded(text, special_protocol ? Encode::special_query : Encode::query);
        case HASH:
            return encoded(text, Encode::fragment);
        case PART_COUNT:
            break;
    }
    return std::nullopt;
}

// Compiles one component's pattern text into literal pieces and wildcards, following the URL
// Pattern standard's pattern-string parser.
std::variant<UrlPattern::Component, std::string> compile_component(std::string_view text, Part part,
                                                                   const ComponentContext& context) {
    auto tokenized = tokenize(text, true);
    if (auto* error = std::get_if<std::string>(&tokenized)) return *error;
    const std::vector<Token>& tokens = std::get<std::vector<Token>>(tokenized);

    // A segment of a special scheme's path, or a label of a host, is what a `:name` group spans;
    // a path's '/' before a wildcard belongs to the wildcard.
    const bool segmented_path = part == PATHNAME && context.hierarchical_path;
    UrlPattern::Component component;
    // A segment piece never spans its delimiter. For a hostname it stops at '.', and for a special
    // path it stops at '/'. Other components have no delimiter.
    component.delimiter = part == HOSTNAME ? '.' : segmented_path ? '/' : '\0';
    const char prefix_char = segmented_path ? '/' : '\0';

    std::string pending;
    std::vector<std::string_view> names;
    // Each literal run is canonicalized on its own and then merged into a preceding literal piece.
    // So "/a/:id" compiles to literal "/a/" followed by one segment piece, which matches "/a/42"
    // but not "/a/4/2".
    auto flush = [&](std::string_view literal) -> std::optional<std::string> {
        if (literal.empty()) return std::nullopt;
        std::optional<std::string> canonical = canonical_literal(literal, part, context);
        if (!canonical) return "'" + std::string(literal) + "' is not a valid " + std::string(PART_NAMES[part]);
        auto& pieces = component.pieces;
        if (!pieces.empty() && pieces.back().kind == UrlPattern::Piece::Kind::literal) pieces.back().text += *canonical;
        else pieces.push_back({UrlPattern::Piece::Kind::literal, std::move(*canonical)});
        return std::nullopt;
    };

    std::size_t i = 0;
    // take moves forward only on a match. The final end token can never be taken by the types
    // asked for here, so i stays within the tokens.
    auto take = [&](TokenType type) -> const Token* { return tokens[i].type == type ? &tokens[i++] : nullptr; };
    for (;;) {
        const Token* character = take(TokenType::character);
        const Token* name = take(TokenType::name);
        const Token* wildcard = name ? nullptr : take(TokenType::asterisk);
        if (name || wildcard) {
            std::string_view prefix = character ? character->value : std::string_view();
            // A character before a group becomes its prefix only when it is the path's '/'. Any
            // other character joins the pending literal run.
            if (!prefix.empty() && prefix.front() != prefix_char) {
                pending += prefix;
                prefix = {};
            }
            if (auto error = flush(pending)) return *error;
            pending.clear();
            // A '+', '?' or a second '*' right after a group would be a modifier, and is refused
            // rather than read as a literal.
            if (tokens[i].type == TokenType::modifier || tokens[i].type == TokenType::asterisk)
                return std::string("modifiers are not supported");
            if (name) {
                if (std::find(names.begin(), names.end(), name->value) != names.end())
                    return "the group name '" + std::string(name->value) + "' is used twice";
                names.push_back(name->value);
            }
            if (auto error = flush(prefix)) return *error;
            component.pieces.push_back({name ? UrlPattern::Piece::Kind::segment : UrlPattern::Piece::Kind::any, {}});
            continue;
        }
        const Token* literal = character ? character : take(TokenType::escaped);
        if (literal) {
            pending += literal->value;
            continue;
        }
        if (auto error = flush(pending)) return *error;
        // Whatever is left and is not the end, such as an invalid token or a lone modifier, stops
        // compilation.
        if (tokens[i].type != TokenType::end) return "unexpected '" + std::string(tokens[i].value) + "'";
        return component;
    }
}

// Anchored at both ends. A (piece, position) pair that failed once fails again, so it is
// remembered: matching takes at most pieces × length² steps, however many wildcards a pattern
// has, where plain backtracking would take exponential time on a long address.
class ComponentMatch {
public:
    // failed_ has one flag per pair of piece index and position, including the positions one past
    // the last piece and one past the last character. Only failures are stored, because a success
    // returns straight to the caller.
    ComponentMatch(const UrlPattern::Component& component, std::string_view value)
        : component_(component), value_(value), failed_((component.pieces.size() + 1) * (value.size() + 1)) {}

    bool from(std::size_t i, std::size_t at) {
        // The match is anchored at both ends: using up all the pieces counts only when the whole
        // value has been consumed.
        if (i == component_.pieces.size()) return at == value_.size();
        std::vector<bool>::reference failed = failed_[i * (value_.size() + 1) + at];
        if (failed) return false;
        const bool matched = try_piece(i, at);
        failed = !matched;
        return matched;
    }

private:
    bool try_piece(std::size_t i, std::size_t at) {
        const UrlPattern::Piece& piece = component_.pieces[i];
        std::string_view rest = value_.substr(at);
        switch (piece.kind) {
            case UrlPattern::Piece::Kind::literal:
                return rest.starts_with(piece.text) && from(i + 1, at + piece.text.size());
            case UrlPattern::Piece::Kind::any:
                // A trailing any piece matches whatever remains. Elsewhere, any tries every
                // length, shortest first, including zero.
                if (i + 1 == component_.pieces.size()) return true;
                for (std::size_t n = 0; n <= rest.size(); ++n)
                    if (from(i + 1, at + n)) return true;
                return false;
            case UrlPattern::Piece::Kind::segment:
                for (std::size_t n = 1; n <= rest.size(); ++n) {
                    // A segment needs at least one character. Once it would swallow the delimiter,
                    // every longer span would too, so the search stops.
                    if (component_.delimiter != '\0' && rest[n - 1] == component_.delimiter) return false;
                    if (from(i + 1, at + n)) return true;
                }
                return false;
        }
        return false;
    }

    const UrlPattern::Component& component_;
    std::string_view value_;
    std::vector<bool> failed_;
};

bool component_matches(const UrlPattern::Component& component, std::string_view value) {
    return ComponentMatch(component, value).from(0, 0);
}

// The result is true when the compiled protocol can match any of the six names. For example,
// "http*" and "*" both count as special.
bool matches_special_scheme(const UrlPattern::Component& protocol) {
    return std::any_of(SPECIAL_SCHEMES.begin(), SPECIAL_SCHEMES.end(),
                       [&](const SpecialScheme& s) { return component_matches(protocol, s.name); });
}

// ---- The constructor string ---------------------------------------------------------------------

using PatternTexts = std::array<std::optional<std::string>, PART_COUNT>;

class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    // Splits the pattern into component pattern texts, following the URL Pattern standard's
    // constructor string parser.
    std::variant<PatternTexts, std::string> parse();

private:
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    // Reads past the end are clamped to the end token, so two-token lookahead such as "://" stays
    // in bounds.
    const Token& token_at(std::size_t i) const { return tokens_[std::min(i, tokens_.size() - 1)]; }
    bool is_plain_char(std::size_t i, char value) const {
        const Token& t = token_at(i);
        return t.value.size() == 1 && t.value[0] == value &&
               (t.type == TokenType::character || t.type == TokenType::escaped || t.type == TokenType::invalid);
    }
    // A '?' token that follows a name or a '*' is left alone here, because compile_component reads
    // it as a modifier.
    bool is_search_prefix() const {
        if (is_plain_char(index_, '?')) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        TokenType previous = tokens_[index_ - 1].type;
        return previous != TokenType::name && previous != TokenType::asterisk;
    }
    bool is_hash_prefix() const { return is_plain_char(index_, '#'); }

    std::string component_text() const {
        std::size_t start = token_at(component_start_).index;
        // The text is cut from the input between token indexes, not rebuilt from tokens, so
        // escapes and names keep their exact spelling.
        return std::string(input_.substr(start, tokens_[index_].index - start));
    }
    void rewind() {
        index_ = component_start_;
        // With increment_ 0, the loop's step leaves index_ at the component's start, so the same
        // tokens are scanned again in the new state.
        increment_ = 0;
    }
    void rewind_to(State state) {
        rewind();
        state_ = state;
    }
    void change_state(State next, std::size_t skip);
    std::optional<std::string> note_protocol_specialness();

    std::string_view input_;
    std::vector<Token> tokens_;
    PatternTexts result_;
    State state_ = State::init;
    std::size_t index_ = 0;
    std::size_t increment_ = 1;
    std::size_t component_start_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
};

void ConstructorParser::change_state(State next, std::size_t skip) {
    // Indexed by State in declaration order. init, authority and done are not components and have
    // no text to keep.
    static constexpr Part PART_OF[] = {PART_COUNT, PROTOCOL, PART_COUNT, USERNAME, PASSWORD, HOSTNAME,
                                       PORT,       PATHNAME, SEARCH,     HASH,     PART_COUNT};
    Part current = PART_OF[static_cast<int>(state_)];
    // The component being left keeps its text, which runs up to the current token and excludes the
    // separator.
    if (current != PART_COUNT) result_[current] = component_text();
    if (state_ != State::init && next != State::done) {
        // An authority that stops short still has a host, and a special scheme's path is "/".
        bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                           state_ == State::password;
        bool before_path = before_host || state_ == State::hostname || state_ == State::port;
        if (before_host && (next == State::port || next == State::pathname || next == State::search ||
                            next == State::hash) &&
            !result_[HOSTNAME])
            result_[HOSTNAME] = "";
        if (before_path && (next == State::search || next == State::hash) && !result_[PATHNAME])
            result_[PATHNAME] = protocol_is_special_ ? "/" : "";
        if ((before_path || state_ == State::pathname) && next == State::hash && !result_[SEARCH])
            result_[SEARCH] = "";
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    // skip steps over the separator tokens, so the next component starts after them. A skip of 0
    // keeps a '/' inside the path text.
    increment_ = 0;
}

std::optional<std::string> ConstructorParser::note_protocol_specialness() {
    // The protocol text seen so far is compiled on its own. Its errors surface here, and the
    // result decides between authority and path.
    auto compiled = compile_component(component_text(), PROTOCOL, ComponentContext{});
    if (auto* error = std::get_if<std::string>(&compiled)) return std::string(PART_NAMES[PROTOCOL]) + ": " + *error;
    protocol_is_special_ = matches_special_scheme(std::get<UrlPattern::Component>(compiled));
    return std::nullopt;
}

std::variant<PatternTexts, std::string> ConstructorParser::parse() {
    while (index_ < tokens_.size()) {
        increment_ = 1;
        if (tokens_[index_].type == TokenType::end) {
            if (state_ == State::init) {
                // No scheme: the whole text is a path (which then lacks the scheme it needs).
                rewind();
                // With no ':' anywhere, the whole text becomes a path, search or hash.
                // parse_url_pattern then refuses it because no protocol was named.
                if (is_hash_prefix()) change_state(State::hash, 1);
                else if (is_search_prefix()) change_state(State::search, 1);
                else change_state(State::pathname, 0);
                index_ += increment_;
                continue;
            }
            if (state_ == State::authority) {
                rewind_to(State::hostname);
                index_ += increment_;
                continue;
            }
            change_state(State::done, 0);
            break;
        }
        switch (state_) {
            case State::init:
                // The first ':' rewinds to the start, so the protocol state scans from the
                // beginning again and stops at this same colon.
                if (is_plain_char(index_, ':')) rewind_to(State::protocol);
                break;
            case State::protocol:
                if (is_plain_char(index_, ':')) {
                    if (auto error = note_protocol_specialness()) return *error;
                    State next = State::pathname;
                    std::size_t skip = 1;
                    // "://" moves to the authority and skips three tokens. A special scheme
                    // without "//" also gets an authority, as in "https:example.com". Other
                    // schemes, such as "data:*", go on to a path.
                    if (is_plain_char(index_ + 1, '/') && is_plain_char(index_ + 2, '/')) {
                        next = State::authority;
                        skip = 3;
                    } else if (protocol_is_special_) {
                        next = State::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::authority:
                // The authority is scanned first only to learn whether credentials exist. Either
                // way it is scanned again from its start.
                if (is_plain_char(index_, '@')) rewind_to(State::username);
                else if (is_plain_char(index_, '/') || is_search_prefix() || is_hash_prefix())
                    rewind_to(State::hostname);
                break;
            case State::username:
                if (is_plain_char(index_, ':')) change_state(State::password, 1);
                else if (is_plain_char(index_, '@')) change_state(State::hostname, 1);
                break;
            case State::password:
                if (is_plain_char(index_, '@')) change_state(State::hostname, 1);
                break;
            case State::hostname:
                // The bracket depth keeps the colons of an IPv6 host from starting a port.
                if (is_plain_char(index_, '[')) ++ipv6_depth_;
                else if (is_plain_char(index_, ']')) --ipv6_depth_;
                else if (is_plain_char(index_, ':') && ipv6_depth_ == 0) change_state(State::port, 1);
                else if (is_plain_char(index_, '/')) change_state(State::pathname, 0);
                else if (is_search_prefix()) change_state(State::search, 1);
                else if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::port:
                if (is_plain_char(index_, '/')) change_state(State::pathname, 0);
                else if (is_search_prefix()) change_state(State::search, 1);
                else if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::pathname:
                if (is_search_prefix()) change_state(State::search, 1);
                else if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::search:
                if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::hash:
            case State::done:
                break;
        }
        index_ += increment_;
    }
    // A pattern that names a host but no port means the default port.
    if (result_[HOSTNAME] && !result_[PORT]) result_[PORT] = "";
    return result_;
}


// The raw pattern text may escape the bracket, hence the second form.
bool looks_like_ipv6(std::string_view hostname) {
    return hostname.starts_with("[") || hostname.starts_with("\\[");
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
    // Every byte up to 0x20 is trimmed from both ends. Tabs and line breaks are also removed
    // anywhere inside, and a copy is made only when one is present.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    if (input.find_first_of("\t\n\r") == std::string_view::npos) return parse_clean_url(input);
    std::string cleaned;
    std::copy_if(input.begin(), input.end(), std::back_inserter(cleaned),
                 [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    return parse_clean_url(cleaned);
}

bool UrlPattern::matches(const Url& url) const {
    const std::array<const std::string*, PART_COUNT> values = {
        &url.scheme, &url.username, &url.password, &url.host, &url.port, &url.path, &url.query, &url.fragment};
    // The components are compared in Part order against the address fields listed in the same
    // order, stopping at the first mismatch.
    for (std::size_t part = 0; part < PART_COUNT; ++part)
        if (!component_matches(components_[part], *values[part])) return false;
    return true;
}

std::variant<UrlPattern, PatternError> parse_url_pattern(std::string_view text) {
    auto fail = [text](std::string_view reason) {
        return PatternError{"URL pattern \"" + std::string(text) + "\": " + std::string(reason)};
    };
    auto tokenized = tokenize(text, false);
    if (auto* error = std::get_if<std::string>(&tokenized)) return fail(*error);
    auto split = ConstructorParser(text, std::move(std::get<std::vector<Token>>(tokenized))).parse();
    if (auto* error = std::get_if<std::string>(&split)) return fail(*error);
    PatternTexts& texts = std::get<PatternTexts>(split);
    if (!texts[PROTOCOL]) return fail("it names no scheme");
    for (auto& t : texts)
        if (!t) t = "*";  // left out: anything

    ComponentContext context{*texts[PROTOCOL], false, looks_like_ipv6(*texts[HOSTNAME])};
    std::array<UrlPattern::Component, PART_COUNT> components;
    for (std::size_t part = 0; part < PART_COUNT; ++part) {
        // The protocol is compiled first, at index 0, so it is ready when the pathname is reached.
        // The path's segmenting asks whether the compiled protocol can match any special scheme.
        if (part == PATHNAME) context.hierarchical_path = matches_special_scheme(components[PROTOCOL]);
        auto compiled = compile_component(*texts[part], static_cast<Part>(part), context);
        if (auto* error = std::get_if<std::string>(&compiled))
            return fail(std::string(PART_NAMES[part]) + ": " + *error);
        components[part] = std::move(std::get<UrlPattern::Component>(compiled));
    }
    return UrlPattern(std::move(components));
}

}  // namespace glass
