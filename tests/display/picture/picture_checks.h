// A real display surface opened over an in-process driver that shows
// nothing, and checks of the program's picture on it pixel by pixel: the
// cells of the digit grid, texts glyph for glyph, captions and history.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/core/display.h"
#include "display/core/surface.h"
#include "display/drawing/font.h"
#include "tests/support/expected_layout.h"
#include "tests/support/test_driver.h"

namespace tagomat::test {

inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kGreen = 10;
inline constexpr std::uint8_t kRed = 12;
inline constexpr std::uint8_t kWhite = 15;

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OpenTestDisplay(), 0); }
  void TearDown() override { CloseDisplay(); }

  static std::uint8_t Pixel(int x, int y) {
    const DisplayState& display = TheDisplay();
    return display.ScreenSurface[static_cast<std::size_t>(y * display.width + x)];
  }

  // The cell of column c (0-9) standing for value v, checked pixel by pixel.
  static void ExpectCell(int column, int value, bool lit) {
    const int left = layout::CellLeft(column), right = left + layout::kCellWidth;
    const int top = layout::CellTopOfValue(value), bottom = top + layout::kCellHeight;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        bool edge = x == left || x == right || y == top || y == bottom;
        std::uint8_t want = lit ? kGreen : (edge ? kRed : kBlack);
        ASSERT_EQ(Pixel(x, y), want)
            << "column " << column << " value " << value << " at " << x << "," << y;
      }
    }
  }

  static void ExpectColumn(int column, int value) {
    for (int v = 0; v < layout::kCellRows; ++v)
      ExpectCell(column, v, v == value);
  }

  // Text at a 1-based text row and column, glyph for glyph, in the colour.
  static void ExpectText(int row, int column, const std::string& text, std::uint8_t colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Glyph& glyph = GlyphTable[static_cast<unsigned char>(text[i])];
      const int left = layout::TextLeft(column + static_cast<int>(i));
      const int top = layout::TextTop(row);
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
          std::uint8_t want = GlyphPixel(glyph, k, j) ? colour : kBlack;
          ASSERT_EQ(Pixel(left + k, top + j), want)
              << "'" << text << "' at row " << row << " column " << column + static_cast<int>(i);
        }
      }
    }
  }

  static void ExpectCaptions(const std::string& captions) {
    for (int column = 0; column < layout::kColumns; ++column) {
      ExpectText(layout::kCaptionRow, layout::CaptionColumn(column),
                 captions.substr(static_cast<std::size_t>(column), 1), kWhite);
    }
  }

  static void ExpectRowLabels() {
    const std::string labels = layout::kRowLabels;
    for (int n = 1; n <= layout::kCellRows; ++n) {
      ExpectText(layout::LabelRow(n), layout::kLabelColumn,
                 labels.substr(static_cast<std::size_t>(n - 1), 1), kWhite);
    }
  }

  static void ExpectHistory(const std::vector<std::string>& entries, const std::string& current) {
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(layout::kHistoryLength));
    for (int n = 1; n <= layout::kHistoryLength; ++n) {
      const std::string& entry = entries[static_cast<std::size_t>(n - 1)];
      ExpectText(layout::EntryRow(n), layout::kHistoryColumn, entry,
                 entry == current ? kGreen : kWhite);
    }
  }
};

}  // namespace tagomat::test
