// Build step: decodes the window icon PNG into 8-bit RGBA and writes it as a C++ source of
// constant data, so the program carries the pixels and reads no file at run time.
//   embed_icon <png> <output.cpp>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

constexpr unsigned SIDE = 32;

bool decode(const char* path, std::vector<unsigned char>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::cerr << "embed_icon: cannot read " << path << ": " << image.message << "\n";
        return false;
    }
    if (image.width != SIDE || image.height != SIDE) {
        std::cerr << "embed_icon: " << path << " is " << image.width << "x" << image.height
                  << ", the window icon must be " << SIDE << "x" << SIDE << "\n";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::cerr << "embed_icon: cannot decode " << path << ": " << image.message << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_icon <png> <output.cpp>\n";
        return 2;
    }
    std::vector<unsigned char> rgba;
    if (!decode(argv[1], rgba)) return 1;
    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " by embed_icon; do not edit.\n"
        << "#include \"window_icon_pixels.h\"\n\nnamespace glass {\nnamespace {\n"
        << "constexpr unsigned char PIXELS[" << rgba.size() << "] = {";
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(rgba[i]) << ",";
    }
    out << "\n};\n}  // namespace\n\n"
        << "std::span<const unsigned char, WINDOW_ICON_BYTES> window_icon_rgba() { return PIXELS; }\n\n"
        << "}  // namespace glass\n";
    if (!out) {
        std::cerr << "embed_icon: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
