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

// Each glyph row's eight bits spread to eight bytes, 0xFF where a bit is set,
// leftmost pixel (bit 7) in the lowest byte: a cell row is then one store.
constexpr std::array<std::uint64_t, 256> SpreadGlyphRows() {
  std::array<std::uint64_t, 256> spread{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (int i = 0; i < 8; ++i) {
      if ((bits >> (7 - i)) & 1u)
        spread[bits] |= std::uint64_t{0xFF} << (8 * i);
    }
  }
  return spread;
}
inline constexpr std::array<std::uint64_t, 256> kSpreadGlyphRow = SpreadGlyphRows();

// Row j of the character's cell as eight pixels of one little-endian word:
// the glyph's pixels in the foreground, the others in the background.
inline std::uint64_t GlyphRowPixels(std::uint8_t character, int j, std::uint8_t foreground,
                                    std::uint8_t background) {
  const std::uint64_t set = kSpreadGlyphRow[GlyphTable[character][static_cast<std::size_t>(j)]];
  return (0x0101010101010101u * foreground & set) | (0x0101010101010101u * background & ~set);
}

}  // namespace tagomat
