// The built-in 8 x 8 font: code page 437 in the manner of the IBM PC.
#pragma once

#include <array>
#include <cstdint>

namespace tagomat {

// Eight rows per glyph, top row first; in each row bit 7 is the leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;
extern const std::array<Glyph, 256> GlyphTable;

inline bool GlyphPixel(const Glyph& glyph, int column, int row) {
  return (glyph[row] >> (7 - column)) & 1;
}

}  // namespace tagomat
