/*
 * Answers bundle queries over constant data. An entry is found by exact key, and its Brotli stream
 * is decoded in full on every call. A page's hash list is the global hashes followed by that
 * page's own. Both searches are linear and keep no state, so repeated calls repeat the work.
 */
#include "bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace glass {

namespace {

// The whole stream must decode, with no bytes left over; anything else is a damaged entry.
std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string plain;
    size_t available_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    for (;;) {
        // With no output buffer given, the decoder keeps its output internally, and it is drained
        // below with BrotliDecoderTakeOutput, so no size has to be guessed up front.
        size_t available_out = 0;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, nullptr, nullptr);
        for (;;) {
            size_t chunk = 0;  // 0: as much as there is
            const uint8_t* out = BrotliDecoderTakeOutput(decoder.get(), &chunk);
            if (chunk == 0) break;
            plain.append(reinterpret_cast<const char*>(out), chunk);
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left after a complete stream make the entry count as damaged.
            if (available_in != 0) return std::nullopt;
            return plain;
        }
        // All input was given at once, so NEEDS_MORE_INPUT means a truncated stream; it and ERROR
        // both yield nothing.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> Bundle::lookup(std::string_view key) const {
    auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const BundleEntry& e) { return e.key == key; });
    if (entry == entries.end()) return std::nullopt;
    return decompress(entry->compressed);
}

std::vector<ContentHash> Bundle::page_hashes(std::string_view key) const {
    // Duplicates are kept. A key with no page list yields only the global hashes.
    std::vector<ContentHash> hashes(global_hashes.begin(), global_hashes.end());
    auto page = std::find_if(pages.begin(), pages.end(), [&](const PageHashList& p) { return p.key == key; });
    if (page != pages.end()) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    return hashes;
}

}  // namespace glass
