#include "page_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "fixtures/test_bundle.h"
#include "page_policy.h"

namespace glass {
// Defined in generated code; the markers and hashes checked below depend on the fixture pages it
// was built from.
const Bundle& fixture_bundle();  // generated from tests/unit/fixtures/pages
}

namespace {

using glass::PageFailure;
using glass::PageResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// The fixture's hashes: of its app.js, and of the inline script of its splash.html.
constexpr std::string_view APP_JS_HASH = "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='";
constexpr std::string_view SPLASH_HASH = "'sha256-hAI2TWOzx19IxBYfkJhPN7n9Z8DpBZOuioNpcjNhxrs='";

// The policy's first four directives, which no response changes.
constexpr std::string_view FIXED_DIRECTIVES =
    "default-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* http://localhost:* data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* http://localhost:*; "
    "img-src 'self' data: blob: http://127.0.0.1:*; "
    "media-src 'self' blob: data: http://127.0.0.1:*; ";

// Defaults give the production setup. Overriding bundle, policy or entropy changes just that one
// input.
PageResponse serve(std::string_view url, const glass::Bundle& bundle = glass::fixture_bundle(),
                   std::optional<std::string_view> policy = glass::PAGE_POLICY,
                   glass::EntropySource entropy = glass::os_entropy) {
    // The result is a variant: PageResponse on success, PageFailure otherwise.
    auto result = glass::answer_page_request(url, bundle, policy, entropy);
    if (auto* failure = std::get_if<PageFailure>(&result)) {
        ADD_FAILURE() << url << ": " << failure->message;
        // Returning an empty response lets later expectations fail on their own, without crashing
        // the test.
        return {};
    }
    return std::get<PageResponse>(std::move(result));
}

std::vector<std::string> nonces_in(const std::string& text) {
    // Captures only decimal nonces, so a nonce written in any other form goes uncounted and trips
    // the size assertions.
    static const std::regex nonce_attribute(R"(nonce="(\d+)\")");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(text.begin(), text.end(), nonce_attribute), end; it != end; ++it) {
        nonces.push_back((*it)[1]);
    }
    return nonces;
}

struct Resolution {
    std::string_view url;
    std::string_view marker;  // a text only the expected entry holds
    std::string_view content_type;
};

TEST(PageServer, ResolvesPathsToEntries) {
    // Query and fragment are cut off before lookup, and '#' ends the path even when '?' follows
    // it. Percent escapes are decoded, "%C3%A9" as UTF-8. A trailing slash is dropped. A bare name
    // also resolves to its ".html" entry. Matching is case-sensitive, so "Splash.html" misses. Any
    // path with no entry, including a malformed escape like "100%", falls back to the index page.
    const Resolution cases[] = {
        {"vitre://localhost", "<title>Desk</title>", "text/html"},
        {"vitre://localhost/", "<title>Desk</title>", "text/html"},
        {"vitre://localhost/splash.html", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/splash", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/splash.html?attempt=2#top", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/splash#top?no", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/splash%2Ehtml", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/splash.html/", "<title>Splash</title>", "text/html"},
        {"vitre://localhost/api/health", "<title>Desk</title>", "text/html"},
        {"vitre://localhost/Splash.html", "<title>Desk</title>", "text/html"},
        {"vitre://localhost/docs/guide", "<title>Guide</title>", "text/html"},
        {"vitre://localhost/docs/guide/", "<title>Guide</title>", "text/html"},
        {"vitre://localhost/caf%C3%A9", "<p>Café</p>", "text/html"},
        {"vitre://localhost/app.js", "export const answer", "text/javascript"},
        {"vitre://localhost/app.css?v=1", "body { margin: 0; }", "text/css"},
        {"vitre://localhost/docs/data.bin", "binary", "application/octet-stream"},
        {"vitre://localhost/100%", "<title>Desk</title>", "text/html"},
        // another host, a port or another scheme is not the page origin: the empty path
        {"vitre://elsewhere/app.js", "<title>Desk</title>", "text/html"},
        {"vitre://localhost:8840/app.js", "<title>Desk</title>", "text/html"},
        {"http://localhost/app.js", "<title>Desk</title>", "text/html"},
    };
    // Content type follows the resolved entry's extension, and ".bin" gets the generic
    // octet-stream type.
    for (const auto& c : cases) {
        PageResponse response = serve(c.url);
        EXPECT_EQ(response.status, 200) << c.url;
        EXPECT_THAT(response.body, HasSubstr(c.marker)) << c.url;
        EXPECT_EQ(response.content_type, c.content_type) << c.url;
    }
}

TEST(PageServer, SplashGetsItsNonceAndTheScriptHashes) {
    PageResponse response = serve("vitre://localhost/splash");
    auto nonces = nonces_in(response.body);
    ASSERT_EQ(nonces.size(), 1u);
    EXPECT_THAT(response.body, Not(HasSubstr("_NONCE__")));
    // Only the placeholder is replaced. The style nonce joins style-src, while script-src gains
    // app.js's hash followed by the hash of splash's inline script.
    EXPECT_EQ(response.security_policy, std::string(FIXED_DIRECTIVES) +
                                            "style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] +
                                            "'; script-src 'self' 'unsafe-inline' " +
                                            std::string(APP_JS_HASH) + " " + std::string(SPLASH_HASH));
}

// A page with no placeholders still gets the bundle's app.js hash, and style-src stays as the
// policy wrote it.
TEST(PageServer, DeskPageGetsTheAppJsHashAndAnUnchangedStyleSource) {
    std::string expected = std::string(FIXED_DIRECTIVES) +
                           "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' " +
                           std::string(APP_JS_HASH);
    EXPECT_EQ(serve("vitre://localhost/index.html").security_policy, expected);
    // /api/health falls back to the index page, so it gets the same policy as index.html.
    EXPECT_EQ(serve("vitre://localhost/api/health").security_policy, expected);
}

TEST(PageServer, EveryLoadAndEveryPlaceholderGetsItsOwnNonce) {
    PageResponse first = serve("vitre://localhost/splash.html");
    PageResponse second = serve("vitre://localhost/splash.html");
    auto first_nonce = nonces_in(first.body), second_nonce = nonces_in(second.body);
    ASSERT_EQ(first_nonce.size(), 1u);
    ASSERT_EQ(second_nonce.size(), 1u);
    // Each load draws its own nonce, and each policy holds only the nonce of its own body.
    EXPECT_NE(first_nonce[0], second_nonce[0]);
    EXPECT_THAT(*first.security_policy, HasSubstr("'nonce-" + first_nonce[0] + "'"));
    EXPECT_THAT(*first.security_policy, Not(HasSubstr("'nonce-" + second_nonce[0] + "'")));
    EXPECT_THAT(*second.security_policy, HasSubstr("'nonce-" + second_nonce[0] + "'"));
    EXPECT_THAT(*second.security_policy, Not(HasSubstr("'nonce-" + first_nonce[0] + "'")));

    // nonces.html: one style placeholder, then two script placeholders, each with its own nonce,
    // listed in page order
    PageResponse page = serve("vitre://localhost/nonces.html");
    // Nonces are read in page order: the first belongs to the style placeholder, the next two to
    // the script placeholders.
    auto nonces = nonces_in(page.body);
    ASSERT_EQ(nonces.size(), 3u);
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
    // Script nonces come before the app.js hash within script-src.
    EXPECT_EQ(page.security_policy, std::string(FIXED_DIRECTIVES) +
                                        "style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] +
                                        "'; script-src 'self' 'unsafe-inline' 'nonce-" + nonces[1] +
                                        "' 'nonce-" + nonces[2] + "' " + std::string(APP_JS_HASH));
}

TEST(PageServer, NonPagesHaveNoSecurityPolicy) {
    for (std::string_view url : {"vitre://localhost/app.js", "vitre://localhost/app.css"}) {
        PageResponse response = serve(url);
        EXPECT_FALSE(response.security_policy) << url;
        // A non-page answer carries exactly one header, Content-Type.
        ASSERT_EQ(response.headers().size(), 1u) << url;
        EXPECT_EQ(response.headers()[0].first, "Content-Type");
        EXPECT_EQ(response.headers()[0].second, response.content_type);
    }
    // For a page, Content-Type comes first and Content-Security-Policy second.
    PageResponse page = serve("vitre://localhost/");
    auto headers = page.headers();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], std::make_pair(std::string_view("Content-Type"), std::string_view("text/html")));
    EXPECT_EQ(headers[1].first, "Content-Security-Policy");
    EXPECT_EQ(headers[1].second, *page.security_policy);
}

// With no policy, placeholders are left unreplaced, so the body equals the stored entry byte for
// byte.
TEST(PageServer, WithoutAPolicyPagesAreServedUnchanged) {
    PageResponse response = serve("vitre://localhost/splash.html", glass::fixture_bundle(), std::nullopt);
    EXPECT_EQ(response.body, glass::fixture_bundle().lookup("/splash.html"));
    EXPECT_FALSE(response.security_policy);
}

// Directives keep their positions, while missing ones are appended, script-src before style-src.
// The first case shows creation. In the second, extra whitespace and empty directives are dropped,
// and the existing script-src is extended with 'self' and the hashes. 'self' is added once: the
// existing style-src, which already had it, gains only the nonce.
TEST(PageServer, DirectivesAreCreatedOrExtendedAsNeeded) {
    struct Case {
        std::string_view policy;
        std::string expected;  // with N for the style nonce
    } cases[] = {
        {"default-src 'none'", "default-src 'none'; script-src 'self' " + std::string(APP_JS_HASH) + " " +
                                   std::string(SPLASH_HASH) + "; style-src 'self' 'nonce-N'"},
        {" script-src  'none' ;;style-src 'self'; ", "script-src 'none' 'self' " + std::string(APP_JS_HASH) +
                                                         " " + std::string(SPLASH_HASH) +
                                                         "; style-src 'self' 'nonce-N'"},
    };
    for (auto& c : cases) {
        PageResponse response = serve("vitre://localhost/splash.html", glass::fixture_bundle(), c.policy);
        auto nonces = nonces_in(response.body);
        ASSERT_EQ(nonces.size(), 1u);
        // 7 is the length of "nonce-N".
        c.expected.replace(c.expected.find("nonce-N"), 7, "nonce-" + nonces[0]);
        EXPECT_EQ(response.security_policy, c.expected) << c.policy;
    }
}

// When a page has nothing to add, the policy comes back as the exact input text, without
// whitespace normalisation.
TEST(PageServer, NothingToAddLeavesThePolicyAsItIs) {
    glass::testing::TestBundle bundle;
    bundle.add("/index.html", "<p>no scripts</p>");
    EXPECT_EQ(serve("vitre://localhost/", bundle.view()).security_policy, std::string(glass::PAGE_POLICY));
}

TEST(PageServer, DamagedEntryFallsToTheNextCandidate) {
    glass::testing::TestBundle bundle;
    // An entry stored raw with these bytes cannot be served, so lookup moves to the next
    // candidate.
    bundle.add_raw("/page", {0xde, 0xad, 0xbe, 0xef})
        .add("/page.html", "<title>Page</title>")
        .add_raw("/broken.html", {0x01})
        .add("/index.html", "<title>Index</title>");
    auto view = bundle.view();
    // "/page" skips its damaged exact entry and lands on "/page.html".
    EXPECT_EQ(serve("vitre://localhost/page", view).body, "<title>Page</title>");
    // "/broken.html" has no further candidate of its own, so it ends at the index page.
    EXPECT_EQ(serve("vitre://localhost/broken.html", view).body, "<title>Index</title>");
}

// Here even the index page is damaged, so no candidate remains at all.
TEST(PageServer, NothingResolvesAnswers500) {
    glass::testing::TestBundle bundle;
    bundle.add("/app.js", "x").add_raw("/index.html", {0xff, 0xff});
    for (std::string_view path : {"/nothing%20here", "/", ""}) {
        PageResponse response = serve("vitre://localhost" + std::string(path) + "?q#f", bundle.view());
        EXPECT_EQ(response.status, 500) << path;
        EXPECT_EQ(response.content_type, "text/plain");
        // The message shows the path still escaped ("%20" kept), without query or fragment. For an
        // empty URL path the message ends after the colon.
        EXPECT_EQ(response.body, "asset not found: " + std::string(path));
        EXPECT_FALSE(response.security_policy);
    }
}

TEST(PageServer, InvalidUtf8BecomesReplacementCharacters) {
    glass::testing::TestBundle bundle;
    // The first entry's name is the UTF-8 encoding of U+FFFD.
    bundle.add("/\xEF\xBF\xBD.html", "<p>replacement</p>")
        .add("/bad.html",
             "<p>a\xFF"
             "b\xE2\x82"
             "c\xED\xA0\x80"
             "d\xF0\x9F\x98\x80</p>")
        .add("/bad.bin", "\xFF")
        .add("/index.html", "<p>index</p>");
    auto view = bundle.view();
    // A decoded path that is not valid UTF-8 is repaired the same way as bodies, so "%FF" and the
    // truncated "%C3" both name the U+FFFD entry.
    EXPECT_EQ(serve("vitre://localhost/%FF", view).body, "<p>replacement</p>");
    // The truncated two-byte lead "%C3" is a single invalid sequence, so it also becomes one
    // U+FFFD.
    EXPECT_EQ(serve("vitre://localhost/%C3", view).body, "<p>replacement</p>");
    // one U+FFFD per maximal invalid subsequence; the valid four-byte character stays
    EXPECT_EQ(serve("vitre://localhost/bad.html", view).body,
              "<p>a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "d\xF0\x9F\x98\x80</p>");
    // The ".bin" body is returned byte for byte, with no replacement.
    EXPECT_EQ(serve("vitre://localhost/bad.bin", view).body, "\xFF");
}

// All-ones entropy yields the largest unsigned 64-bit value in decimal. All-zero entropy yields
// "0" with no padding.
TEST(PageServer, NonceIsTheEntropyAsDecimal) {
    struct Case {
        glass::EntropySource entropy;
        std::string_view nonce;
    } cases[] = {
        {[](std::span<unsigned char> bytes) {
             std::ranges::fill(bytes, 0xff);
             return true;
         },
         "18446744073709551615"},
        {[](std::span<unsigned char> bytes) {
             std::ranges::fill(bytes, 0);
             return true;
         },
         "0"},
    };
    for (const auto& c : cases) {
        PageResponse response =
            serve("vitre://localhost/splash.html", glass::fixture_bundle(), glass::PAGE_POLICY, c.entropy);
        EXPECT_THAT(response.body, HasSubstr("nonce=\"" + std::string(c.nonce) + "\""));
        EXPECT_THAT(*response.security_policy, HasSubstr("'nonce-" + std::string(c.nonce) + "'"));
    }
}

TEST(PageServer, EntropyFailureServesNoPage) {
    auto failing = [](std::span<unsigned char>) { return false; };
    ::testing::internal::CaptureStderr();
    // The failure is both printed to standard error and returned as a PageFailure, and no partial
    // page is served.
    auto result = glass::answer_page_request("vitre://localhost/splash.html", glass::fixture_bundle(),
                                             glass::PAGE_POLICY, failing);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to get random bytes\n");
    ASSERT_TRUE(std::holds_alternative<PageFailure>(result));
    EXPECT_EQ(std::get<PageFailure>(result).message, "failed to get random bytes");

    // what needs no nonce is still served
    EXPECT_EQ(serve("vitre://localhost/app.js", glass::fixture_bundle(), glass::PAGE_POLICY, failing).status,
              200);
    // The index page has no placeholder, so it never draws entropy.
    EXPECT_EQ(
        serve("vitre://localhost/index.html", glass::fixture_bundle(), glass::PAGE_POLICY, failing).status,
        200);
}

// Four threads make 200 loads each. Each thread writes only its own counter, so the counts need no
// locking.
TEST(PageServer, AnswersThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int& count : mismatches) {
        threads.emplace_back([&count] {
            for (int n = 0; n < 200; ++n) {
                auto result = glass::answer_page_request("vitre://localhost/splash.html",
                                                         glass::fixture_bundle(), glass::PAGE_POLICY);
                const auto& response = std::get<PageResponse>(result);
                auto nonces = nonces_in(response.body);
                // A mismatch is a body without exactly one nonce, or a policy lacking that body's
                // nonce, which would point to nonces crossing between concurrent loads.
                if (nonces.size() != 1 ||
                    response.security_policy->find("'nonce-" + nonces[0] + "'") == std::string::npos) {
                    ++count;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Any nonzero entry shows which thread saw a mismatch.
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
