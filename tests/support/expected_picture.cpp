/*
 * Paints the picture a user should see into a pixel array and compares it with what a window
 * really shows. A test feeds each tag to Screen::Read; the ExpectedPicture constructor then paints
 * that state over black, with positions from the layout constants. PictureDifference scans both
 * pictures from the top row down and stops at the first mismatch. AwaitPicture paints once and
 * reads the window again until the two agree or the time is up.
 */
#include "tests/support/expected_picture.h"

#include <sstream>

#include "display/drawing/font.h"
#include "tests/support/x_reader.h"
#include "tools/tag_frame.h"

namespace tagomat::test {

void Screen::Read(const std::string& tag) {
  digits = current = tag;
  // A tag already listed keeps its place and only becomes the highlighted one. Otherwise the front
  // (top) entry goes and the tag joins at the bottom, so the length stays at the kHistoryLength
  // entries the constructor indexes.
  for (const std::string& entry : history)
    if (entry == tag)
      return;
  history.erase(history.begin());
  history.push_back(tag);
}

ExpectedPicture::ExpectedPicture(const Screen& screen) : m_pixels(kWidth * kHeight, kPictureBlack) {
  using namespace layout;
  for (int column = 0; column < kColumns; ++column) {
    const int value = HexDigitValue(screen.digits[static_cast<std::size_t>(column)]);
    for (int row = 0; row < kCellRows; ++row) {
      const int left = CellLeft(column), top = CellTop(row);
      // Rows count down from 15: the digit A, value 10, lights row 5, whose top is 100 + 32 * 5 =
      // 260.
      Box(left, top, left + kCellWidth, top + kCellHeight, 15 - row == value);
    }
    Text(kCaptionRow, CaptionColumn(column),
         screen.digits.substr(static_cast<std::size_t>(column), 1), kPictureWhite);
  }
  const std::string labels = kRowLabels;
  for (int n = 1; n <= kCellRows; ++n)
    Text(LabelRow(n), kLabelColumn, labels.substr(static_cast<std::size_t>(n - 1), 1),
         kPictureWhite);
  for (int n = 1; n <= kHistoryLength; ++n) {
    const std::string& entry = screen.history[static_cast<std::size_t>(n - 1)];
    Text(EntryRow(n), kHistoryColumn, entry,
         entry == screen.current ? kPictureGreen : kPictureWhite);
  }
  if (screen.markLit) {
    for (int y = kMarkFirst; y <= kMarkLast; ++y)
      for (int x = kMarkFirst; x <= kMarkLast; ++x)
        Set(x, y, kPictureGreen);
  }
}

void ExpectedPicture::Box(int left, int top, int right, int bottom, bool lit) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const bool edge = x == left || x == right || y == top || y == bottom;
      // A lit box is green to its edge, so the red outline shows on unlit ones only.
      Set(x, y, lit ? kPictureGreen : edge ? kPictureRed : kPictureBlack);
    }
}

void ExpectedPicture::Text(int row, int column, const std::string& text, Rgb colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte above 127 would index before the table without this cast.
    const Glyph& glyph = GlyphTable[static_cast<unsigned char>(text[i])];
    const int left = layout::TextLeft(column + static_cast<int>(i)), top = layout::TextTop(row);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        Set(left + x, top + y, GlyphPixel(glyph, x, y) ? colour : kPictureBlack);
  }
}

std::string PictureDifference(const ExpectedPicture& expected, const WindowPicture& window) {
  // The size is checked first, so the loops below stay inside both pictures.
  if (window.width != ExpectedPicture::kWidth || window.height != ExpectedPicture::kHeight)
    return "no 900 x 700 window to read";
  for (int y = 0; y < ExpectedPicture::kHeight; ++y) {
    for (int x = 0; x < ExpectedPicture::kWidth; ++x) {
      const Rgb want = expected.at(x, y), got = window.at(x, y);
      if (!(want == got)) {
        std::ostringstream text;
        text << "at " << x << "," << y << ": want " << int{want.red} << "/" << int{want.green}
             << "/" << int{want.blue} << ", window shows " << int{got.red} << "/" << int{got.green}
             << "/" << int{got.blue};
        return text.str();
      }
    }
  }
  return {};
}

std::string AwaitPicture(const XReader& reader, Window window, const Screen& screen,
                         std::chrono::milliseconds bound) {
  const ExpectedPicture expected(screen);
  std::string difference;
  WaitFor(
      [&] {
        // Each try overwrites the difference, so a time-out returns the latest one.
        difference = PictureDifference(expected, reader.Read(window, 0, ExpectedPicture::kHeight));
        return difference.empty();
      },
      bound);
  return difference;
}

}  // namespace tagomat::test
