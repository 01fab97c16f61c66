/*
 * Checks the generated page bundles. Both the program's embedded bundle and a fixture bundle must
 * hold exactly the files of their folders, byte for byte after decompression. Each page's script
 * hashes, in the quoted 'sha256-' form of a Content-Security-Policy source, must list app.js's
 * hash first and then the page's inline scripts. Lookup must take keys exactly as stored, and an
 * entry whose compressed bytes are damaged must read as missing. Hashes are recomputed here with
 * OpenSSL, apart from the generator's code.
 */
#include "bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/test_bundle.h"

namespace glass {
// Defined by the code generated from the fixture folder.
const Bundle& fixture_bundle();  // generated from tests/unit/fixtures/pages
}

namespace {

namespace fs = std::filesystem;
using glass::ContentHash;
using glass::HashKind;
using ::testing::ElementsAre;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files["/" + item.path().lexically_relative(folder).generic_string()] = read_file(item.path());
        }
    }
    return files;
}

// Same keys, and each entry decompresses to the file's bytes; names the first differences only,
// without printing whole files.
void expect_bundle_holds(const glass::Bundle& bundle, const fs::path& folder) {
    auto files = files_below(folder);
    std::vector<std::string> bundle_keys, file_keys;
    for (const auto& entry : bundle.entries) bundle_keys.emplace_back(entry.key);
    for (const auto& file : files) file_keys.push_back(file.first);
    // The file keys come sorted from the map, so sorting the bundle's keys makes the comparison
    // independent of entry order.
    std::sort(bundle_keys.begin(), bundle_keys.end());
    EXPECT_EQ(bundle_keys, file_keys);
    for (const auto& [key, bytes] : files) {
        auto plain = bundle.lookup(key);
        EXPECT_TRUE(plain && *plain == bytes)
            << key << " in the bundle differs from " << folder / key.substr(1);
    }
}

// Computed here with OpenSSL's one-shot digest, apart from the generator's code.
std::string sha256_source(std::string_view text) {
    unsigned char digest[32];
    EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), digest, nullptr);
    // Base64 of 32 bytes is 44 characters, and EVP_EncodeBlock adds a terminating NUL, hence 45.
    // The quoted result is 1 + 7 + 44 + 1 = 53 characters.
    unsigned char base64[45];
    EVP_EncodeBlock(base64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// Script hashes from `openssl dgst -sha256 -binary | base64` of the fixture texts.
constexpr std::string_view FIXTURE_APP_JS = "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='";
constexpr std::string_view FIXTURE_SPLASH_SCRIPT = "'sha256-hAI2TWOzx19IxBYfkJhPN7n9Z8DpBZOuioNpcjNhxrs='";
constexpr std::string_view FIXTURE_FIRST =
    "'sha256-zLkkCRwXnY9Po9RpPpnc0FGgkj110bMQ+s91j2btock='";  // "first();"
constexpr std::string_view FIXTURE_SECOND =
    "'sha256-dGCVYAQKA3St4oajZNnYqanOSQTbzydEw1qtGC2p8B4='";  // "second();"

TEST(Bundle, ProgramBundleHoldsEveryFileOfThePageFolder) {
    // A folder without splash.html fails here with a plain message, not later in the key
    // comparison.
    ASSERT_TRUE(fs::exists(fs::path(GLASS_TEST_PAGE_DIR) / "splash.html"));
    expect_bundle_holds(glass::embedded_bundle(), GLASS_TEST_PAGE_DIR);
}

TEST(Bundle, ProgramBundleAdmitsTheSplashScriptAndTheDeskScript) {
    auto files = files_below(GLASS_TEST_PAGE_DIR);
    std::vector<ContentHash> expected;
    std::vector<std::string> sources;  // keeps the views alive
    // At most two strings are pushed, so no reallocation moves them while views into them sit in
    // expected.
    sources.reserve(2);
    if (files.contains("/app.js")) {
        sources.push_back(sha256_source(files["/app.js"]));
        expected.push_back({HashKind::script, sources.back()});
    }
    const std::string& splash = files["/splash.html"];
    // 8 is the length of "<script>"; the hashed text is what lies between the first "<script>" and
    // the first "</script>".
    size_t start = splash.find("<script>") + 8;
    sources.push_back(sha256_source(splash.substr(start, splash.find("</script>") - start)));
    expected.push_back({HashKind::script, sources.back()});

    EXPECT_EQ(glass::embedded_bundle().page_hashes("/splash.html"), expected);
    for (const ContentHash& hash : expected) EXPECT_EQ(hash.source.size(), 53u);
}

TEST(Bundle, FixtureBundleMatchesItsFolder) {
    expect_bundle_holds(glass::fixture_bundle(), GLASS_TEST_FIXTURE_PAGE_DIR);
}

TEST(Bundle, GlobalHashIsThatOfAppJsAndComesFirst) {
    const auto& bundle = glass::fixture_bundle();
    EXPECT_EQ(sha256_source(*bundle.lookup("/app.js")), FIXTURE_APP_JS);
    // The global list holds app.js's hash alone, and a page's list starts with it, followed by the
    // page's inline scripts in document order.
    EXPECT_THAT(bundle.global_hashes, ElementsAre(ContentHash{HashKind::script, FIXTURE_APP_JS}));
    EXPECT_THAT(bundle.page_hashes("/splash.html"),
                ElementsAre(ContentHash{HashKind::script, FIXTURE_APP_JS},
                            ContentHash{HashKind::script, FIXTURE_SPLASH_SCRIPT}));
    // pages without inline scripts, and keys that are no page, get the global hash only
    for (std::string_view key : {"/index.html", "/nonces.html", "/app.css", "/missing"}) {
        EXPECT_THAT(bundle.page_hashes(key), ElementsAre(ContentHash{HashKind::script, FIXTURE_APP_JS}))
            << key;
    }
}

TEST(Bundle, PageHashesCoverInlineScriptsOnly) {
    // scripts.html: a src script, an upper-case inline script, a commented-out script, a <scripts>
    // element, an inline module with ">" in an attribute and a blank before the end tag's ">",
    // and a src attribute on the tag's second line.
    EXPECT_THAT(glass::fixture_bundle().page_hashes("/scripts.html"),
                ElementsAre(ContentHash{HashKind::script, FIXTURE_APP_JS},
                            ContentHash{HashKind::script, FIXTURE_FIRST},
                            ContentHash{HashKind::script, FIXTURE_SECOND}));
}

TEST(Bundle, LookupComparesKeysExactly) {
    const auto& bundle = glass::fixture_bundle();
    EXPECT_TRUE(bundle.lookup("/docs/guide/index.html"));
    EXPECT_TRUE(bundle.lookup("/café.html"));
    // Keys need the leading slash and the exact case. Folders and "/" are not keys, and no
    // index.html or file extension is filled in.
    for (std::string_view key : {"", "/", "/Index.html", "index.html", "/index.htm", "/docs", "/docs/"}) {
        EXPECT_FALSE(bundle.lookup(key)) << key;
    }
}

TEST(Bundle, DamagedEntryCountsAsMissing) {
    std::vector<unsigned char> good = glass::testing::brotli("body { margin: 0; }");
    // Drops the last two bytes, leaving an incomplete stream; trailing instead adds a zero byte
    // after a complete one.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 2);
    std::vector<unsigned char> trailing = good;
    trailing.push_back(0);
    glass::testing::TestBundle bundle;
    // add_raw stores the bytes as given, so each entry can be damaged on purpose; the empty entry
    // holds no stream at all.
    bundle.add_raw("/good.css", good)
        .add_raw("/garbage.css", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02})
        .add_raw("/truncated.css", truncated)
        .add_raw("/trailing.css", trailing)
        .add_raw("/empty.css", {});

    auto view = bundle.view();
    EXPECT_EQ(view.lookup("/good.css"), "body { margin: 0; }");
    // Each must read as missing rather than as partial or empty text.
    for (std::string_view key : {"/garbage.css", "/truncated.css", "/trailing.css", "/empty.css"}) {
        EXPECT_FALSE(view.lookup(key)) << key;
    }
}

TEST(Bundle, LargeEntryRoundTrips) {
    std::string plain;
    for (int n = 0; plain.size() < 300000; ++n) plain += "line " + std::to_string(n * 7919 % 100003) + "\n";
    glass::testing::TestBundle bundle;
    bundle.add("/big.txt", plain);
    // Compared whole, so a cut or changed byte anywhere in the text fails the test.
    EXPECT_EQ(bundle.view().lookup("/big.txt"), plain);
}

}  // namespace
