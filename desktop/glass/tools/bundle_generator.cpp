// Build-time generator of the page bundle: reads every file below a page folder, compresses each
// with Brotli, computes the script hashes the page policy admits, and writes a C++ source that
// defines the bundle as constant data (see src/bundle.h).
//
// usage: bundle_generator <page folder> <output .cpp> <function name>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::string compress(std::string_view plain, const fs::path& path) {
    size_t size = std::max<size_t>(BrotliEncoderMaxCompressedSize(plain.size()), 64);
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli could not compress " + path.string());
    }
    out.resize(size);
    return out;
}

// "'sha256-" + standard Base64 (with padding) of the SHA-256 digest + "'"
std::string hash_source(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                  static_cast<int>(digest_size));
    base64.resize(static_cast<size_t>(written));
    return "'sha256-" + base64 + "'";
}

bool starts_with_nocase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

// A tag name ends at white space, "/" or ">" (so "<scripts>" is not a script tag).
bool tag_at(std::string_view html, size_t at, std::string_view name) {
    if (!starts_with_nocase(html, at, name)) return false;
    size_t end = at + name.size();
    if (end == html.size()) return false;
    char next = html[end];
    return next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next));
}

// Reads the attributes of a start tag from just after its name; returns the position after its
// ">" and whether it has an attribute named "src".
std::pair<size_t, bool> read_start_tag(std::string_view html, size_t at) {
    bool has_src = false;
    size_t i = at;
    while (i < html.size()) {
        char c = html[i];
        if (c == '>') return {i + 1, has_src};
        if (c == '/' || std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        size_t name_start = i;
        while (i < html.size() && html[i] != '=' && html[i] != '>' && html[i] != '/' &&
               !std::isspace(static_cast<unsigned char>(html[i]))) {
            ++i;
        }
        std::string name(html.substr(name_start, i - name_start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (name == "src") has_src = true;
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                size_t close = html.find(html[i], i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && html[i] != '>' &&
                       !std::isspace(static_cast<unsigned char>(html[i])))
                    ++i;
            }
        }
    }
    return {html.size(), has_src};
}

// The text of every inline script of a page (the characters between its start and end tags,
// exactly as stored), in document order; scripts with a src attribute and comments are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            size_t close = html.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        if (!tag_at(html, i + 1, "script")) {
            ++i;
            continue;
        }
        auto [content_start, has_src] = read_start_tag(html, i + 1 + 6);
        size_t end = content_start;
        while ((end = html.find('<', end)) != std::string_view::npos && !tag_at(html, end, "</script")) {
            ++end;
        }
        if (end == std::string_view::npos) end = html.size();
        if (!has_src) scripts.push_back(html.substr(content_start, end - content_start));
        i = end;
    }
    return scripts;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct File {
    std::string key;
    std::string plain;
};

std::vector<File> read_page_folder(const fs::path& folder) {
    if (!fs::is_directory(folder)) throw std::runtime_error("page folder not found: " + folder.string());
    std::vector<File> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        files.push_back(
            {"/" + item.path().lexically_relative(folder).generic_string(), read_file(item.path())});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return files;
}

std::string generate(const fs::path& folder, std::string_view function_name) {
    std::vector<File> files = read_page_folder(folder);
    std::ostringstream out;
    out << "// Generated by bundle_generator from " << folder.generic_string() << ". Do not edit.\n"
        << "#include \"bundle.h\"\n\n#include <array>\n\nnamespace {\n\n";

    for (size_t n = 0; n < files.size(); ++n) {
        std::string packed = compress(files[n].plain, folder / files[n].key.substr(1));
        out << "// " << cpp_string(files[n].key) << ": " << files[n].plain.size() << " bytes plain\n"
            << "constexpr std::array<unsigned char, " << packed.size() << "> entry" << n << "{";
        for (size_t b = 0; b < packed.size(); ++b) {
            out << (b % 20 == 0 ? "\n    " : " ")
                << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
        }
        out << "\n};\n";
    }

    out << "\nconstexpr std::array<glass::BundleEntry, " << files.size() << "> entries{{\n";
    for (size_t n = 0; n < files.size(); ++n) {
        out << "    {" << cpp_string(files[n].key) << ", entry" << n << "},\n";
    }
    out << "}};\n";

    std::vector<std::string> global;
    for (const File& file : files) {
        if (file.key == "/app.js") global.push_back(hash_source(file.plain));
    }
    out << "\nconstexpr std::array<glass::ContentHash, " << global.size() << "> global_hashes{{\n";
    for (const std::string& hash : global) out << "    {glass::HashKind::script, \"" << hash << "\"},\n";
    out << "}};\n";

    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const File& file : files) {
        if (!file.key.ends_with(".html")) continue;
        for (std::string_view script : inline_scripts(file.plain))
            page_hashes[file.key].push_back(hash_source(script));
    }
    size_t page = 0;
    for (const auto& [key, hashes] : page_hashes) {
        out << "\n// inline scripts of " << cpp_string(key) << "\nconstexpr std::array<glass::ContentHash, "
            << hashes.size() << "> page" << page++ << "{{\n";
        for (const std::string& hash : hashes) out << "    {glass::HashKind::script, \"" << hash << "\"},\n";
        out << "}};\n";
    }
    out << "\nconstexpr std::array<glass::PageHashList, " << page_hashes.size() << "> pages{{\n";
    page = 0;
    for (const auto& entry : page_hashes)
        out << "    {" << cpp_string(entry.first) << ", page" << page++ << "},\n";
    out << "}};\n\n}  // namespace\n\nnamespace glass {\n\n"
        << "const Bundle& " << function_name << "();\n\n"
        << "const Bundle& " << function_name << "() {\n"
        << "  static constexpr Bundle bundle{entries, global_hashes, pages};\n"
        << "  return bundle;\n}\n\n}  // namespace glass\n";
    return std::move(out).str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bundle_generator <page folder> <output .cpp> <function name>\n";
        return 2;
    }
    try {
        std::string source = generate(argv[1], argv[3]);
        fs::path output = argv[2];
        fs::path temporary = output;
        temporary += ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
        }
        fs::rename(temporary, output);
    } catch (const std::exception& error) {
        std::cerr << "bundle_generator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
