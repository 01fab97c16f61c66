#pragma once
// The page bundle: the files of the page folder, Brotli-compressed at build time and compiled
// into the program as constant data (tools/bundle_generator.cpp writes it), with the script
// hashes that the page security policy admits.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glass {

enum class HashKind { script, style };

// A CSP hash source such as "'sha256-<base64 of the digest>'", and what it admits.
struct ContentHash {
    HashKind kind;
    std::string_view source;

    bool operator==(const ContentHash&) const = default;
};

// One file: its key is the path below the page folder with one leading "/" ("/splash.html").
struct BundleEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

// The hashes that belong to one page only (its inline scripts).
struct PageHashList {
    std::string_view key;
    std::span<const ContentHash> hashes;
};

// A view over constant arrays: no ownership and no mutable state, so one bundle can answer any
// number of threads at once.
struct Bundle {
    std::span<const BundleEntry> entries;
    std::span<const ContentHash> global_hashes;  // added for every page
    std::span<const PageHashList> pages;

    // The plain bytes of the entry with this key (compared byte for byte), decompressed anew on
    // every call; nothing when there is no such entry or its bytes do not decompress.
    std::optional<std::string> lookup(std::string_view key) const;

    // The global hashes followed by the hashes of the page with this key.
    std::vector<ContentHash> page_hashes(std::string_view key) const;
};

// The program's bundle, made from app/public; defined by the generated library glass_bundle_data.
const Bundle& embedded_bundle();

}  // namespace glass
