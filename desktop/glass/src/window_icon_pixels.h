#pragma once
// The window icon: the 32x32 icon of icons/, decoded at build time into 8-bit RGBA, row by row.
#include <cstddef>
#include <span>

namespace glass {

inline constexpr std::size_t WINDOW_ICON_SIDE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIDE * WINDOW_ICON_SIDE * 4;

// Defined by the generated library glass_icon_data.
std::span<const unsigned char, WINDOW_ICON_BYTES> window_icon_rgba();

}  // namespace glass
