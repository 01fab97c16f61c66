// A page request on any address, for a page of any bytes, under any policy text: no crash, and an
// HTML page answered under a policy has every nonce placeholder replaced by a nonce the policy names.
#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "page_server.h"

namespace {

std::vector<unsigned char> compressed(const std::string& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::vector<unsigned char> out(size);
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()))
        std::abort();
    out.resize(size);
    return out;
}

// Counts up, so that each nonce is different; fails when the input asked for a failing source.
bool entropy_fails = false;
std::uint64_t entropy_counter = 0;
bool counting_entropy(std::span<unsigned char> bytes) {
    if (entropy_fails) return false;
    ++entropy_counter;
    std::memset(bytes.data(), 0, bytes.size());
    std::memcpy(bytes.data(), &entropy_counter, std::min(bytes.size(), sizeof entropy_counter));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    entropy_fails = input.ConsumeBool();
    std::string url = input.ConsumeRandomLengthString(256);
    std::string key = "/" + input.ConsumeRandomLengthString(64);
    std::optional<std::string> policy;
    if (input.ConsumeBool()) policy = input.ConsumeRandomLengthString(512);
    std::string page = input.ConsumeRemainingBytesAsString();

    std::vector<glass::BundleEntry> entries;
    std::vector<unsigned char> bytes = compressed(page);
    entries.push_back({key, bytes});
    glass::Bundle bundle{entries, {}, {}};

    const std::uint64_t drawn_before = entropy_counter;
    auto answer = glass::answer_page_request(url, bundle, policy, counting_entropy);
    auto* response = std::get_if<glass::PageResponse>(&answer);
    if (!response || !response->security_policy) return 0;
    // No placeholder is left, and every nonce drawn is both in the page and named in the policy.
    const std::string& body = response->body;
    if (body.find("__SCRIPT_NONCE__") != std::string::npos ||
        body.find("__STYLE_NONCE__") != std::string::npos)
        std::abort();
    for (std::uint64_t n = drawn_before + 1; n <= entropy_counter; ++n) {
        const std::string nonce = std::to_string(n);
        if (response->security_policy->find("'nonce-" + nonce + "'") == std::string::npos) std::abort();
        if (body.find(nonce) == std::string::npos) std::abort();
    }
    return 0;
}
