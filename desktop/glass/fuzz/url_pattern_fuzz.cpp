// A URL pattern (the first line) compiled and matched against an address (the rest): no crash, no
// sanitizer report, and matching in time whatever the address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t feed = input.find('\n');
    std::string_view pattern_text = input.substr(0, feed);
    std::string_view address = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

    auto pattern = glass::parse_url_pattern(pattern_text);
    auto* compiled = std::get_if<glass::UrlPattern>(&pattern);
    if (!compiled) return 0;
    if (std::optional<glass::Url> url = glass::parse_url(address)) compiled->matches(*url);
    return 0;
}
