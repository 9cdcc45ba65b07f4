// Text and box drawing on a fresh 900 x 700 surface per case. Every pixel is
// checked against what the case expects, and so is every changed-row flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "display/core/display.h"
#include "display/core/surface.h"
#include "display/drawing/box.h"
#include "display/drawing/font.h"
#include "display/drawing/text.h"
#include "display/drawing/text_layer.h"
#include "tests/support/test_driver.h"

namespace tagomat::test {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;
constexpr std::uint8_t kUnderlay = 7;  // what the surface holds before a case draws

using PixelRule = std::function<std::uint8_t(int x, int y)>;

// A text expected at a pixel position, one 8 x 8 cell per byte.
struct TextAt {
  int left;
  int top;
  std::string text;
};

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FreshSurface(), 0); }
  void TearDown() override { CloseDisplay(); }

  static int FreshSurface() {
    int result = OpenTestDisplay();
    auto& surface = TheDisplay().ScreenSurface;
    std::fill(surface.begin(), surface.end(), kUnderlay);
    return result;
  }
  static std::uint8_t Pixel(int x, int y) {
    return TheDisplay().ScreenSurface[static_cast<std::size_t>(y * kWidth + x)];
  }

  // Reports the first few pixels that break the rule.
  static void ExpectPixels(const PixelRule& rule, const std::string& what) {
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t expected = rule(x, y);
        if (Pixel(x, y) != expected && ++wrong <= 3) {
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << int{Pixel(x, y)}
                        << ", expected " << int{expected};
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what;
  }

  // first > last: no row may be marked.
  static void ExpectChangedRows(int first, int last, const std::string& what) {
    const auto& rows = TheDisplay().ChangedRows;
    for (int y = 0; y < kHeight; ++y) {
      bool expected = y >= first && y <= last;
      if ((rows[static_cast<std::size_t>(y)] != 0) != expected) {
        ADD_FAILURE() << what << ": row " << y << (expected ? " not marked" : " marked");
        return;
      }
    }
  }
};

// The colour a text cell gives the pixel, or the rule's fallback outside.
PixelRule TextRule(std::vector<TextAt> texts, std::uint8_t foreground, PixelRule elsewhere) {
  return [texts = std::move(texts), foreground, elsewhere](int x, int y) -> std::uint8_t {
    for (const TextAt& t : texts) {
      int i = x - t.left;
      int j = y - t.top;
      if (j < 0 || j >= 8 || i < 0 || i >= 8 * static_cast<int>(t.text.size()))
        continue;
      auto byte = static_cast<std::uint8_t>(t.text[static_cast<std::size_t>(i / 8)]);
      return GlyphPixel(GlyphTable[byte], i % 8, j) ? foreground : 0;
    }
    return elsewhere(x, y);
  };
}

std::uint8_t Underlay(int, int) {
  return kUnderlay;
}

TEST_F(DrawingTest, AnOpenDisplayHasAGridOf8By8CellsWithTheCursorAtTheTopLeft) {
  EXPECT_EQ(TextCursor().row, 1);
  EXPECT_EQ(TextCursor().column, 1);
  EXPECT_EQ(TextColumns(), 112);
  EXPECT_EQ(TextRows(), 87);
}

TEST_F(DrawingTest, PrintedTexts) {
  struct Case {
    const char* name;
    int row;  // where LocateText puts the cursor
    int column;
    std::string text;
    std::vector<TextAt> expected;
    TextPosition cursorAfter;
    int firstRow;
    int lastRow;
  };
  const std::string fullRow(112, 'E');
  const Case cases[] = {
      {"A at the origin", 1, 1, "A", {{0, 0, "A"}}, {2, 1}, 0, 7},
      {"F at row 12 column 17", 12, 17, "F", {{128, 88, "F"}}, {13, 1}, 88, 95},
      {"identifier at row 75 column 90",
       75,
       90,
       "0123456789",
       {{712, 592, "0123456789"}},
       {76, 1},
       592,
       599},
      {"wrap to column 1",
       5,
       108,
       "ABCDEFGHIJ",
       {{856, 32, "ABCDE"}, {0, 40, "FGHIJ"}},
       {7, 1},
       32,
       47},
      {"full row leaves an empty row", 3, 1, fullRow, {{0, 16, fullRow}}, {5, 1}, 16, 23},
      {"empty text only ends the line", 4, 9, "", {}, {5, 1}, 1, 0},
      {"last column wraps onto the last row", 85, 112, "-", {{888, 672, "-"}}, {87, 1}, 672, 679},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(FreshSurface(), 0);
    ASSERT_EQ(LocateText(c.row, c.column), 0) << c.name;
    PrintLine(c.text);
    ExpectPixels(TextRule(c.expected, 15, Underlay), c.name);
    ExpectChangedRows(c.firstRow, c.lastRow, c.name);
    EXPECT_EQ(TextCursor().row, c.cursorAfter.row) << c.name;
    EXPECT_EQ(TextCursor().column, c.cursorAfter.column) << c.name;
  }
}

TEST_F(DrawingTest, TextOverTextAndBoxes) {
  DrawBox(0, 0, 100, 20, 12, BoxStyle::Filled);
  ASSERT_EQ(LocateText(1, 1), 0);
  PrintLine("ABCDEF");
  ASSERT_EQ(LocateText(1, 1), 0);
  PrintLine("0123");
  // The shorter text replaced its cells whole and left the tail in place.
  ExpectPixels(
      TextRule({{0, 0, "0123EF"}}, 15,
               [](int x, int y) -> std::uint8_t { return x <= 100 && y <= 20 ? 12 : kUnderlay; }),
      "text over a box");
}

TEST_F(DrawingTest, ForegroundColourTakesTheLowEightBits) {
  SetForeground(256 + 10);
  EXPECT_EQ(TheDisplay().drawing.foreground, 10u);
  PrintLine("A");
  SetForeground(15);
  PrintLine("B");
  EXPECT_EQ(TheDisplay().drawing.background, 0u);
  ExpectPixels(TextRule({{0, 0, "A"}}, 10, TextRule({{0, 8, "B"}}, 15, Underlay)), "colours");
}

TEST_F(DrawingTest, CursorMoves) {
  struct Case {
    int row;
    int column;
    int result;
    TextPosition after;  // from row 10, column 10
  };
  const Case cases[] = {
      {88, 1, 1, {10, 10}}, {1, 113, 1, {10, 10}}, {-1, 5, 1, {10, 10}}, {5, -1, 1, {10, 10}},
      {0, 20, 0, {10, 20}}, {5, 0, 0, {5, 10}},    {0, 0, 0, {10, 10}},  {87, 112, 0, {87, 112}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LocateText(10, 10), 0);
    EXPECT_EQ(LocateText(c.row, c.column), c.result) << c.row << ", " << c.column;
    EXPECT_EQ(TextCursor().row, c.after.row) << c.row << ", " << c.column;
    EXPECT_EQ(TextCursor().column, c.after.column) << c.row << ", " << c.column;
  }
}

// The strips right of and below the grid, which text never touches.
bool InStrip(int x, int y) {
  return x >= 896 || y >= 696;
}

TEST_F(DrawingTest, PrintingOnTheLastRowScrollsTheGridOnly) {
  DrawBox(896, 0, 899, 699, 9, BoxStyle::Filled);
  DrawBox(0, 696, 899, 699, 9, BoxStyle::Filled);
  ASSERT_EQ(LocateText(2, 3), 0);
  PrintLine("B");
  ASSERT_EQ(LocateText(87, 1), 0);
  std::fill(TheDisplay().ChangedRows.begin(), TheDisplay().ChangedRows.end(), std::uint8_t{0});
  const SurfaceBytes before = TheDisplay().ScreenSurface;
  PrintLine("C");
  auto old = [&before](int x, int y) { return before[static_cast<std::size_t>(y * kWidth + x)]; };
  ExpectPixels(TextRule({{0, 680, "C"}}, 15,
                        [&old](int x, int y) -> std::uint8_t {
                          if (InStrip(x, y))
                            return old(x, y);
                          return y >= 688 ? 0 : old(x, y + 8);
                        }),
               "scrolled");
  ExpectChangedRows(0, 695, "scrolled");
  EXPECT_EQ(TextCursor().row, 87);
  EXPECT_EQ(TextCursor().column, 1);
}

TEST_F(DrawingTest, FillingTheLastCellScrollsTwice) {
  ASSERT_EQ(LocateText(87, 112), 0);
  PrintLine("X");
  ExpectPixels(TextRule({{888, 672, "X"}}, 15,
                        [](int x, int y) -> std::uint8_t {
                          return InStrip(x, y) || y < 680 ? kUnderlay : 0;
                        }),
               "two scrolls");
  ExpectChangedRows(0, 695, "two scrolls");
  EXPECT_EQ(TextCursor().row, 87);
  EXPECT_EQ(TextCursor().column, 1);
}

TEST_F(DrawingTest, StripsStayBlackUnderAnyAmountOfText) {
  auto& surface = TheDisplay().ScreenSurface;
  std::fill(surface.begin(), surface.end(), std::uint8_t{0});
  const std::string line = "0123456789ABCDEF-";
  for (int i = 0; i < 300; ++i)
    PrintLine(line + line + line + line + line + line +
              line.substr(0, static_cast<std::size_t>(i % 17)));
  int lit = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      lit += InStrip(x, y) && Pixel(x, y) != 0;
  }
  EXPECT_EQ(lit, 0);
  for (int y = 696; y < kHeight; ++y)
    EXPECT_EQ(TheDisplay().ChangedRows[static_cast<std::size_t>(y)], 0) << y;
}

TEST_F(DrawingTest, ConsolePrintWithoutLineEndKeepsTheCursorOnTheRow) {
  // The display's own print handler, as ConsolePrint reaches it while open.
  WriteTextOnSurface("AB", false);
  EXPECT_EQ(TextCursor().row, 1);
  EXPECT_EQ(TextCursor().column, 3);
  ExpectPixels(TextRule({{0, 0, "AB"}}, 15, Underlay), "no line end");
}

struct BoxCase {
  const char* name;
  float x1, y1, x2, y2;
  unsigned colour;
  BoxStyle style;
  bool (*inside)(int x, int y);  // the pixels that take the colour
  int firstRow;                  // first > last: nothing marked
  int lastRow;
};

bool Square50To60(int x, int y) {
  return x >= 50 && x <= 60 && y >= 50 && y <= 60;
}
bool Square50To60Border(int x, int y) {
  return Square50To60(x, y) && (x == 50 || x == 60 || y == 50 || y == 60);
}
bool LeftClippedOutline(int x, int y) {
  bool horizontal = (y == 10 || y == 30) && x <= 20;
  bool right = x == 20 && y >= 10 && y <= 30;
  return horizontal || right;
}
bool Nothing(int, int) {
  return false;
}
bool Rounded(int x, int y) {
  return x >= 50 && x <= 60 && y >= 0 && y <= 3;
}
bool OutlineFromColumnMinus1(int x, int y) {
  return (y == 5 || y == 15) && x <= 10 ? true : x == 10 && y >= 5 && y <= 15;
}
bool OutlineFromColumn0(int x, int y) {
  return OutlineFromColumnMinus1(x, y) || (x == 0 && y >= 5 && y <= 15);
}
bool BottomRightClipped(int x, int y) {
  return (y == 690 && x >= 890) || (x == 890 && y >= 690);
}
bool Everything(int, int) {
  return true;
}

TEST_F(DrawingTest, Boxes) {
  const BoxCase cases[] = {
      {"filled", 50, 50, 60, 60, 12, BoxStyle::Filled, Square50To60, 50, 60},
      {"filled, corners swapped", 60, 60, 50, 50, 12, BoxStyle::Filled, Square50To60, 50, 60},
      {"outlined", 50, 50, 60, 60, 12, BoxStyle::Outlined, Square50To60Border, 50, 60},
      {"outlined, corners swapped", 60, 50, 50, 60, 12, BoxStyle::Outlined, Square50To60Border, 50,
       60},
      {"outlined, left edge outside", -5, 10, 20, 30, 10, BoxStyle::Outlined, LeftClippedOutline,
       10, 30},
      {"right corner left of the window", -20, 5, -1, 9, 10, BoxStyle::Filled, Nothing, 1, 0},
      {"below the window", 10, 700, 20, 720, 10, BoxStyle::Filled, Nothing, 1, 0},
      {"rounding 49.5, 60.49, -0.5", 49.5f, -0.5f, 60.49f, 3.2f, 12, BoxStyle::Filled, Rounded, 0,
       3},
      {"-0.5 rounds to -1: no left edge", -0.5f, 5, 10, 15, 12, BoxStyle::Outlined,
       OutlineFromColumnMinus1, 5, 15},
      {"-0.3 rounds to 0: left edge drawn", -0.3f, 5, 10, 15, 12, BoxStyle::Outlined,
       OutlineFromColumn0, 5, 15},
      {"outlined, bottom right outside", 890, 690, 905, 710, 15, BoxStyle::Outlined,
       BottomRightClipped, 690, 699},
      {"filled beyond every border", -10, -10, 1000, 1000, 15, BoxStyle::Filled, Everything, 0,
       699},
      {"colour takes the low 8 bits", 50, 50, 60, 60, 256 + 12, BoxStyle::Filled, Square50To60, 50,
       60},
  };
  for (const BoxCase& c : cases) {
    ASSERT_EQ(FreshSurface(), 0);
    DrawBox(c.x1, c.y1, c.x2, c.y2, c.colour, c.style);
    const auto colour = static_cast<std::uint8_t>(c.colour & 0xFF);
    ExpectPixels([&c, colour](int x, int y) { return c.inside(x, y) ? colour : kUnderlay; },
                 c.name);
    ExpectChangedRows(c.firstRow, c.lastRow, c.name);
    EXPECT_EQ(Log().locks, Log().unlocks) << c.name;
  }
}

TEST_F(DrawingTest, EachOperationTakesTheLockOnce) {
  PrintLine("0123456789");
  EXPECT_EQ(Log().locks, 1);
  DrawBox(1, 1, 5, 5, 10, BoxStyle::Filled);
  EXPECT_EQ(Log().locks, 2);
  EXPECT_EQ(Log().unlocks, 2);
  // Moving the cursor and choosing a colour need no lock.
  LocateText(3, 3);
  SetForeground(10);
  EXPECT_EQ(Log().locks, 2);
}

// A scroll moves cells under the text layer's feet: a character printed
// into a cell that held the same character before a scroll cleared it is
// drawn again.
TEST_F(DrawingTest, TextAfterAScrollIsDrawnAgain) {
  LocateText(87, 1);
  PrintLine("7");  // its line end scrolls: "7" on row 86, row 87 cleared
  LocateText(87, 112);
  PrintLine("77");  // the wrap scrolls before the second "7" goes to row 87
  ExpectPixels(TextRule({{0, 83 * 8, "7"}, {111 * 8, 84 * 8, "7"}, {0, 85 * 8, "7"}}, 15,
                        [](int x, int y) -> std::uint8_t {
                          // Rows the scrolls cleared hold the background.
                          const bool cleared = y >= 84 * 8 && y < 87 * 8 && x < 896;
                          return cleared ? 0 : kUnderlay;
                        }),
               "after the scrolls");
}

// Whether two glyphs differ in a row.
bool GlyphRowsDiffer(char a, char b, int j) {
  const auto row = static_cast<std::size_t>(j);
  return GlyphTable[static_cast<std::uint8_t>(a)][row] !=
         GlyphTable[static_cast<std::uint8_t>(b)][row];
}

// Drawing again only writes and marks what changes colour: a repeat marks
// nothing, a changed pixel marks its own row and no other.
TEST_F(DrawingTest, OnlyRowsThatChangeAreMarked) {
  struct Case {
    const char* name;
    std::function<void()> first;
    std::function<void()> again;
    std::function<bool(int y)> marked;
  };
  auto filled = [] { DrawBox(10, 10, 40, 30, 10, BoxStyle::Filled); };
  auto outlined = [] { DrawBox(10, 10, 40, 30, 12, BoxStyle::Outlined); };
  auto text = [](const char* what) {
    return [what] {
      LocateText(20, 5);
      PrintLine(what);
    };
  };
  auto none = [](int) { return false; };
  auto only = [](int row) { return [row](int y) { return y == row; }; };
  const std::vector<Case> cases = {
      {"filled box again", filled, filled, none},
      {"outlined box again", outlined, outlined, none},
      // A one-pixel box drawn over the box, then the box again: only that
      // pixel's row changes, and the box gets it back.
      {"one pixel of a filled box", filled,
       [&] {
         DrawBox(33, 25, 33, 25, 3, BoxStyle::Filled);
         filled();
         EXPECT_EQ(Pixel(33, 25), 10);
       },
       only(25)},
      {"one pixel of an edge", outlined,
       [&] {
         DrawBox(40, 17, 40, 17, 3, BoxStyle::Filled);
         outlined();
         EXPECT_EQ(Pixel(40, 17), 12);
       },
       only(17)},
      {"text over a box, then the box", filled,
       [&] {
         LocateText(3, 3);
         PrintLine("8");
         filled();
         EXPECT_EQ(Pixel(17, 17), 10);
       },
       [](int y) { return y >= 16 && y < 24; }},
      {"text again", text("0123456789"), text("0123456789"), none},
      // Text row 20 starts at pixel row 152.
      {"one glyph for another", text("0"), text("8"),
       [](int y) { return y >= 152 && y < 160 && GlyphRowsDiffer('0', '8', y - 152); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(FreshSurface(), 0);
    c.first();
    TheDisplay().ChangedRows.assign(kHeight, 0);
    c.again();
    for (int y = 0; y < kHeight; ++y) {
      const bool marked = TheDisplay().ChangedRows[static_cast<std::size_t>(y)] != 0;
      EXPECT_EQ(marked, c.marked(y)) << c.name << ": row " << y;
    }
  }
}

// A presentation that asked for the drawing log repeats its operations
// instead of reading the surface: repeated in order over what the surface
// held before, they must give the surface exactly, and what the log took
// must not be marked as well.
std::vector<std::uint8_t> Repeated(std::vector<std::uint8_t> pixels,
                                   const std::vector<DrawingOperation>& operations) {
  for (const DrawingOperation& o : operations) {
    for (int y = o.top; y <= o.bottom; ++y) {
      for (int x = o.left; x <= o.right; ++x) {
        std::uint8_t colour = o.colour;
        if (o.kind == DrawingOperation::Kind::TextCell &&
            !GlyphPixel(GlyphTable[o.character], x - o.left, y - o.top))
          colour = o.background;
        pixels[static_cast<std::size_t>(y * kWidth + x)] = colour;
      }
    }
  }
  return pixels;
}

std::vector<DrawingOperation> TakeLog() {
  SurfaceLock lock;
  std::vector<DrawingOperation> operations;
  TheDisplay().Log.TakeInto(operations);
  return operations;
}

void WantLog() {
  SurfaceLock lock;
  TheDisplay().Log.Want();
}

TEST_F(DrawingTest, TheLogRepeatsTheDrawing) {
  struct Case {
    const char* name;
    std::function<void()> draw;
  };
  auto text = [](int row, int column, unsigned colour, const char* what) {
    LocateText(row, column);
    SetForeground(colour);
    PrintLine(what);
  };
  const std::vector<Case> cases = {
      {"boxes and edges",
       [] {
         DrawBox(10, 10, 60, 35, 12, BoxStyle::Outlined);
         DrawBox(11, 11, 59, 34, 0, BoxStyle::Filled);
         DrawBox(30, 5, 30, 50, 10, BoxStyle::Filled);
       }},
      {"boxes cut by the edges",
       [] {
         DrawBox(-20, -20, 15, 15, 9, BoxStyle::Outlined);
         DrawBox(880, 690, 950, 750, 10, BoxStyle::Filled);
       }},
      {"text in two colours over a box",
       [&] {
         DrawBox(0, 0, 200, 40, 4, BoxStyle::Filled);
         text(2, 3, 10, "0123456789");
         text(3, 3, 15, "ABCDEF");
         text(2, 3, 15, "0123");
       }},
      {"the same twice logs once",
       [&] {
         DrawBox(100, 100, 150, 125, 10, BoxStyle::Filled);
         DrawBox(100, 100, 150, 125, 10, BoxStyle::Filled);
         text(20, 20, 15, "X");
         text(20, 20, 15, "X");
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(FreshSurface(), 0);
    WantLog();
    const std::vector<std::uint8_t> before(TheDisplay().ScreenSurface.begin(),
                                           TheDisplay().ScreenSurface.end());
    c.draw();
    const std::vector<DrawingOperation> operations = TakeLog();
    const std::vector<std::uint8_t> now(TheDisplay().ScreenSurface.begin(),
                                        TheDisplay().ScreenSurface.end());
    EXPECT_TRUE(Repeated(before, operations) == now) << c.name;
    ExpectChangedRows(1, 0, c.name);
  }
  // Drawing the same again changes nothing and logs nothing.
  DrawBox(100, 100, 150, 125, 10, BoxStyle::Filled);
  EXPECT_TRUE(TakeLog().empty());
}

// What the log cannot hold (a scroll's moved pixels, operations past its
// limit) is marked in the rows instead, so nothing is lost.
TEST_F(DrawingTest, WhatTheLogCannotHoldIsMarked) {
  WantLog();
  LocateText(87, 1);
  PrintLine("7");  // its line end scrolls
  ExpectChangedRows(0, 87 * 8 - 1, "a scroll");

  ASSERT_EQ(FreshSurface(), 0);
  WantLog();
  // One pixel in turn green and red: each a change, each logged.
  for (std::size_t i = 0; i < DrawingLog::kLimit; ++i)
    DrawBox(0, 0, 0, 0, 10u + i % 2, BoxStyle::Filled);
  ExpectChangedRows(1, 0, "a full log");
  DrawBox(0, 300, 20, 310, 3, BoxStyle::Filled);
  ExpectChangedRows(300, 310, "past the full log");
  EXPECT_EQ(TakeLog().size(), DrawingLog::kLimit);
  DrawBox(0, 400, 20, 400, 3, BoxStyle::Filled);
  EXPECT_EQ(TakeLog().size(), 1u) << "room again once taken";
}

}  // namespace
}  // namespace tagomat::test
