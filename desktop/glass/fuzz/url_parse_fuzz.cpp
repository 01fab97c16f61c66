// parse_url on any text: no crash, every component in canonical (printable ASCII) form, and the
// canonical form read again gives the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "url_pattern.h"
#include "url_text.h"

namespace {

// Any byte below 0x20 or above 0x7E fails, so a tab, DEL or any byte of a multi-byte UTF-8
// character counts as not canonical.
bool printable(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// Prints the failed property with the raw input and its written-back text, then aborts so the
// fuzzer keeps the input as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view input, std::string_view text) {
    std::cerr << what << "\n  input:     " << input << "\n  canonical: " << text << "\n";
    std::abort();
}

// All eight components are compared as text.
bool same(const glass::Url& a, const glass::Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<glass::Url> url = glass::parse_url(input);
    if (!url) return 0;
    std::string text = glass::fuzzing::url_text(*url);
    for (const std::string* part : {&url->scheme, &url->username, &url->password, &url->host, &url->port,
                                    &url->path, &url->query, &url->fragment})
        if (!printable(*part)) fail("a component is not in canonical form", input, text);
    // The written text must parse again to equal components. For example, a hostless path starting
    // with "//" must come back through the "/." that url_text puts before it.
    std::optional<glass::Url> again = glass::parse_url(text);
    if (!again) fail("the canonical form does not parse", input, text);
    if (!same(*url, *again)) fail("the canonical form parses to another address", input, text);
    return 0;
}
