#include "tests/support/expected_picture.h"

#include "display/font.h"
#include "tools/tag_frame.h"

namespace tagomat::test {

void Screen::Read(const std::string& tag) {
  digits = current = tag;
  for (const std::string& entry : history)
    if (entry == tag)
      return;
  history.erase(history.begin());
  history.push_back(tag);
}

ExpectedPicture::ExpectedPicture(const Screen& screen) : m_pixels(kWidth * kHeight, kPictureBlack) {
  for (int column = 0; column < 10; ++column) {
    const int value = HexDigitValue(screen.digits[static_cast<std::size_t>(column)]);
    for (int row = 0; row < 16; ++row) {
      const int left = 100 + 57 * column, top = 100 + 32 * row;
      Box(left, top, left + 50, top + 25, 15 - row == value);
    }
    Text(12, 7 * (column + 1) + 10, screen.digits.substr(static_cast<std::size_t>(column), 1),
         kPictureWhite);
  }
  const std::string labels = "FEDCBA9876543210";
  for (int n = 1; n <= 16; ++n)
    Text(4 * n + 11, 12, labels.substr(static_cast<std::size_t>(n - 1), 1), kPictureWhite);
  for (int n = 1; n <= 30; ++n) {
    const std::string& entry = screen.history[static_cast<std::size_t>(n - 1)];
    Text(2 * n + 15, 90, entry, entry == screen.current ? kPictureGreen : kPictureWhite);
  }
}

void ExpectedPicture::Box(int left, int top, int right, int bottom, bool lit) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const bool edge = x == left || x == right || y == top || y == bottom;
      Set(x, y, lit ? kPictureGreen : edge ? kPictureRed : kPictureBlack);
    }
}

void ExpectedPicture::Text(int row, int column, const std::string& text, Rgb colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph& glyph = GlyphTable[static_cast<unsigned char>(text[i])];
    const int left = 8 * (column - 1 + static_cast<int>(i)), top = 8 * (row - 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        Set(left + x, top + y, GlyphPixel(glyph, x, y) ? colour : kPictureBlack);
  }
}

}  // namespace tagomat::test
