// The built-in font's glyphs for the characters this system prints.
#include <gtest/gtest.h>

#include <string>

#include "display/font.h"

namespace tagomat::test {
namespace {

// Renders a glyph as eight lines of '#' and '.', so that shapes can be compared as strings and
// printed on failure. The tests look glyphs up in GlyphTable by byte value and check blank
// margins, exact shapes and that visible bytes are not blank. They only read the table, so their
// order does not matter.
std::string Picture(const Glyph& glyph) {
  std::string rows;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i)
      rows += GlyphPixel(glyph, i, j) ? '#' : '.';
    rows += '\n';
  }
  return rows;
}

TEST(GlyphTableTest, PrintedCharactersLeaveBottomRowAndRightColumnEmpty) {
  for (char c : std::string("0123456789ABCDEF-")) {
    const Glyph& glyph = GlyphTable[static_cast<std::uint8_t>(c)];
    std::string picture = Picture(glyph);
    // A glyph holds one byte per pixel row, so index 7 is the bottom row.
    EXPECT_EQ(glyph[7], 0) << c << "\n" << picture;
    for (int j = 0; j < 8; ++j)
      EXPECT_FALSE(GlyphPixel(glyph, 7, j)) << c << "\n" << picture;
    // An entirely blank glyph would pass both margin checks above.
    EXPECT_NE(picture.find('#'), std::string::npos) << c;
  }
}

TEST(GlyphTableTest, ShapesAndBitOrder) {
  struct Case {
    std::uint8_t byte;
    const char* picture;
  };
  const Case cases[] = {
      {'-', "........\n........\n........\n.######.\n........\n........\n........\n........\n"},
      {'1', "...##...\n..###...\n...##...\n...##...\n...##...\n...##...\n.######.\n........\n"},
      {' ', "........\n........\n........\n........\n........\n........\n........\n........\n"},
      // A full block: every pixel set.
      {219, "########\n########\n########\n########\n########\n########\n########\n########\n"},
      // The left half block shows that bit 7 is the leftmost pixel.
      {221, "####....\n####....\n####....\n####....\n####....\n####....\n####....\n####....\n"},
  };
  // The byte is widened to int because a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(Picture(GlyphTable[c.byte]), c.picture) << int{c.byte};
}

TEST(GlyphTableTest, EveryVisibleCharacterHasAGlyph) {
  // The counter is an int: a uint8_t could never reach 256 to end the loop.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 32 || byte == 255)  // space and the non-breaking space are blank
      continue;
    const Glyph& glyph = GlyphTable[static_cast<std::size_t>(byte)];
    bool any = false;
    for (std::uint8_t row : glyph)
      any = any || row != 0;
    EXPECT_TRUE(any) << byte;
  }
}

}  // namespace
}  // namespace tagomat::test
