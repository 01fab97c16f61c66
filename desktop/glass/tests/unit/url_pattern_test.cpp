#include "url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace glass {
namespace {

// scheme|username|password|host|port|path|query|fragment, or "failure".
std::string components(std::string_view address) {
    std::optional<Url> url = parse_url(address);
    if (!url) return "failure";
    return url->scheme + '|' + url->username + '|' + url->password + '|' + url->host + '|' + url->port + '|' +
           url->path + '|' + url->query + '|' + url->fragment;
}

TEST(UrlParse, CanonicalizesAsBrowsersDo) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"HTTP://LOCALHOST:8840/x", "http|||localhost|8840|/x||"},
        {"http://127.0.0.1@evil.test/", "http|127.0.0.1||evil.test||/||"},
        {"http://a:b@c:d@h/", "http|a|b%40c%3Ad|h||/||"},
        {"http://evil.test/?u=http://127.0.0.1:1/", "http|||evil.test||/|u=http://127.0.0.1:1/|"},
        {"http://h?x#y?z", "http|||h||/|x|y?z"},
        // IPv4 in the number forms the standard folds, and a host that only starts like one.
        {"http://0x7f.1/", "http|||127.0.0.1||/||"},
        {"http://2130706433:8840/", "http|||127.0.0.1|8840|/||"},
        {"http://0177.0.0.01./", "http|||127.0.0.1||/||"},
        {"http://%31%32%37.0.0.1/", "http|||127.0.0.1||/||"},
        {"http://127.0.0.1.evil.test:8840/", "http|||127.0.0.1.evil.test|8840|/||"},
        {"http://[0:0::1]:8840/", "http|||[::1]|8840|/||"},
        {"http://[::FFFF:127.0.0.1]/", "http|||[::ffff:7f00:1]||/||"},
        {"http://[1:0:0:2:0:0:0:3]/", "http|||[1:0:0:2::3]||/||"},
        // Default ports elided, others kept without leading zeros; an empty port is none.
        {"http://h:80/", "http|||h||/||"},
        {"https://h:443", "https|||h||/||"},
        {"https://h:080/", "https|||h|80|/||"},
        {"http://h:/", "http|||h||/||"},
        // Paths: dot segments, backslashes and slash runs of special schemes, percent-encoding.
        {"http://h/a/./b/../c", "http|||h||/a/c||"},
        {"http://h/%2e%2E/x/.%2E", "http|||h||/||"},
        {"http:\\\\evil.test\\a", "http|||evil.test||/a||"},
        {"http:evil.test", "http|||evil.test||/||"},
        {" \thttp://h/a b?c d#e\nf ", "http|||h||/a%20b|c%20d|ef"},
        // Other schemes keep their host as written.
        {"vitre://localhost", "vitre|||localhost||||"},
        {"VITRE://localhost/splash.html?x#y", "vitre|||localhost||/splash.html|x|y"},
        {"vitre://LocalHost/", "vitre|||LocalHost||/||"},
        {"vitre:///x", "vitre|||||/x||"},
        {"about:blank", "about|||||blank||"},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(components(address), expected) << address;
}

TEST(UrlParse, RefusesWhatIsNotAnAbsoluteAddress) {
    for (std::string_view address :
         {"", "127.0.0.1:8840", "/splash.html", "1http://h/", "http://", "http://u@/", "http://:80/", "vitre://:1/",
          "http://h:8o/", "http://h:65536/", "http://1.2.3.256/", "http://1.2.3.4.5/", "http://08/", "http://[::1/",
          "http://0x100000000/", "http://a.0X1FFFFFFFF/", "http://[1:2:3:4:5:6:7:8:9]/", "http://exa mple/",
          "http://a%00b/", "http://b\xC3\xBC" "cher.test/", "file:///etc/passwd"})
        EXPECT_EQ(components(address), "failure") << address;
}

bool matches(std::string_view pattern, std::string_view address) {
    auto parsed = parse_url_pattern(pattern);
    if (auto* error = std::get_if<PatternError>(&parsed)) {
        ADD_FAILURE() << error->message;
        return false;
    }
    std::optional<Url> url = parse_url(address);
    return url && std::get<UrlPattern>(parsed).matches(*url);
}

TEST(UrlPatternMatch, LoopbackPatternsAdmitTheirHostOnAnyPortAndPath) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        {"http://127.0.0.1:*/*", "http://127.0.0.1:8840/", true},
        {"http://127.0.0.1:*/*", "http://127.0.0.1/", true},  // the default port is "", which "*" matches
        {"http://127.0.0.1:*/*", "http://127.0.0.1:1/a/b?q=1#f", true},
        {"http://127.0.0.1:*/*", "http://2130706433:8840/", true},
        {"http://127.0.0.1:*/*", "http://user:pw@127.0.0.1:8840/", true},  // user name and password left open
        {"http://127.0.0.1:*/*", "http://127.0.0.1.evil.test:8840/", false},
        {"http://127.0.0.1:*/*", "http://127.0.0.1@evil.test/", false},
        {"http://127.0.0.1:*/*", "http://evil.test/?u=http://127.0.0.1:1/", false},
        {"http://127.0.0.1:*/*", "http://evil.test/#http://127.0.0.1:1/", false},
        {"http://127.0.0.1:*/*", "http://evil.test\\@127.0.0.1:8840/", false},
        {"http://127.0.0.1:*/*", "https://127.0.0.1:8840/", false},
        {"http://127.0.0.1:*/*", "ws://127.0.0.1:8840/", false},
        {"http://127.0.0.1:*/*", "http://127.0.0.2:8840/", false},
        {"http://127.0.0.1:*/*", "http://[::1]:8840/", false},
        {"http://127.0.0.1:*/*", "http://127.0.0.1:99999/", false},  // does not parse
        {"http://localhost:*/*", "HTTP://LOCALHOST:8840/x", true},
        {"http://localhost:*/*", "http://localhost:5173/app/index.html", true},
        {"http://localhost:*/*", "http://localhost/", true},
        {"http://localhost:*/*", "http://localhost.evil:80/", false},
        {"http://localhost:*/*", "http://evil.localhost:8840/", false},
        {"http://localhost:*/*", "http://localhost.:8840/", false},
        {"http://localhost:*/*", "http://[::1]:8840/", false},
        {"http://localhost:*/*", "vitre://localhost/", false},
    };
    for (const auto& [pattern, address, expected] : cases)
        EXPECT_EQ(matches(pattern, address), expected) << pattern << " ~ " << address;
}

TEST(UrlPatternMatch, ComponentsFollowTheConstructorStringRules) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        // A host without a port means the default port only; a left-out path means any path.
        {"http://example.com", "http://example.com:80/any/path?q", true},
        {"http://example.com", "http://example.com:8080/", false},
        {"http://example.com:80/*", "http://example.com/", true},
        // `:name` spans one path segment or one host label, at least one character.
        {"http://h/users/:id", "http://h/users/42", true},
        {"http://h/users/:id", "http://h/users/42/x", false},
        {"http://h/users/:id", "http://h/users/", false},
        {"http://:sub.example.com/*", "http://a.example.com/", true},
        {"http://:sub.example.com/*", "http://a.b.example.com/", false},
        {"https://*.example.com/*", "https://a.b.example.com/x", true},
        {"https://*.example.com/*", "https://example.com/", false},
        // Path literals compare with the canonical path, not the text the page was opened with.
        {"http://h/a/*", "http://h/a/b", true},
        {"http://h/a/*", "http://h/ab", false},
        {"http://h/a/*", "http://h/a/../b", false},
        {"http://h/A%20b", "http://h/A b", true},
        {"http://h/a\\*b", "http://h/a*b", true},
        {"http://h/a\\*b", "http://h/axb", false},
        // Search and hash: left out means anything, written means exactly that.
        {"http://h/p?x=1", "http://h/p?x=1#f", true},
        {"http://h/p?x=1", "http://h/p?x=2", false},
        {"http://h/p?x=1", "http://h/p", false},
        {"http://h/p#top", "http://h/p#top", true},
        {"http://h/p#top", "http://h/p?q#top", false},  // a written hash closes the search as empty
        // Other schemes: the host is compared as written, the path as plain text.
        {"vitre://localhost/*", "vitre://localhost/splash.html", true},
        {"vitre://localhost/*", "vitre://localhost.evil/splash.html", false},
        {"http://[\\:\\:1]:*/*", "http://[0::1]:8840/", true},
    };
    for (const auto& [pattern, address, expected] : cases)
        EXPECT_EQ(matches(pattern, address), expected) << pattern << " ~ " << address;
}

TEST(UrlPatternMatch, ManyWildcardsAgainstALongAddressAnswer) {
    // Plain backtracking tries every way to share the address among the wildcards: this one
    // would not finish.
    std::string pattern = "http://h/";
    for (int i = 0; i < 24; ++i) pattern += "*a";
    pattern += "*b";
    const std::string address = "http://h/" + std::string(400, 'a');
    EXPECT_FALSE(matches(pattern, address));
    EXPECT_TRUE(matches(pattern, address + "b"));
}

TEST(UrlPatternParse, BadPatternsAreErrorsNamingThePattern) {
    for (std::string_view pattern :
         {"/relative/*", "127.0.0.1:*/*", "http://h/(a|b)", "http://h/{a}?", "http://h/:id?", "http://h/*+",
          "http://h/:a/:a", "http://h:99999/*", "http://h:8o/*", "http://exa mple/*", "http://h/\\", "http://h/:",
          "http://[::1]/*"}) {
        auto parsed = parse_url_pattern(pattern);
        ASSERT_TRUE(std::holds_alternative<PatternError>(parsed)) << pattern;
        EXPECT_NE(std::get<PatternError>(parsed).message.find(pattern), std::string::npos)
            << std::get<PatternError>(parsed).message;
    }
}

}  // namespace
}  // namespace glass
