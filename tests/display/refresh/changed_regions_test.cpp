// Runs joined into rectangles, and rectangles cut into pieces of at most two
// colours, on small pictures drawn for each case.
#include "display/refresh/changed_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace tagomat::test {
namespace {

// Feeds small hand-made inputs to JoinRuns, JoinNearRects and SplitByColours and compares the
// rectangles they produce. Rectangle edges are inclusive, so a single pixel has left equal to
// right. Same compares element by element, which makes the order of the results part of what is
// expected. Describe only serves the failure messages.
bool Same(const std::vector<PixelRect>& a, const std::vector<PixelRect>& b) {
  auto same = [](const PixelRect& x, const PixelRect& y) {
    return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

std::string Describe(const std::vector<PixelRect>& rects) {
  std::ostringstream text;
  for (const PixelRect& r : rects)
    text << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ") ";
  return text.str();
}

TEST(ChangedRegions, RunsJoinWhereTheyTouchFromRowToRow) {
  struct Case {
    const char* name;
    std::vector<PixelRun> runs;
    std::vector<PixelRect> regions;
  };
  // A run is row, first column and length: {5, 10, 4} covers columns 10 to 13 of row 5. Joining
  // goes by the grown rectangle, not the last run: in the column case, row 3 covers 8 to 10 and
  // misses row 2's 12 to 15, but meets the rectangle's 10 to 15. Touching at a corner shares no
  // column and does not join.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one run", {{5, 10, 4}}, {{10, 5, 13, 5}}},
      {"a column of overlapping runs", {{1, 10, 4}, {2, 12, 4}, {3, 8, 3}}, {{8, 1, 15, 3}}},
      {"apart by a row", {{1, 10, 4}, {3, 10, 4}}, {{10, 1, 13, 1}, {10, 3, 13, 3}}},
      {"apart by columns", {{1, 0, 4}, {1, 20, 4}, {2, 0, 4}}, {{0, 1, 3, 2}, {20, 1, 23, 1}}},
      // A run under two rectangles makes them one.
      {"two joined by a wide run", {{1, 0, 4}, {1, 20, 4}, {2, 2, 20}}, {{0, 1, 23, 2}}},
      {"touching only at a corner", {{1, 0, 4}, {2, 4, 4}}, {{0, 1, 3, 1}, {4, 2, 7, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<PixelRect> regions;
    JoinRuns(c.runs, regions);
    EXPECT_TRUE(Same(regions, c.regions)) << c.name << ": " << Describe(regions);
  }
}

TEST(ChangedRegions, RectsThatComeNearBecomeOne) {
  struct Case {
    const char* name;
    int gap;
    std::vector<PixelRect> rects;
    std::vector<PixelRect> joined;
  };
  // The gap counts the clear rows or columns between two rectangles. Lines ending at row 7 and
  // starting at row 16 have eight clear rows between them, so 8 joins them and 7 does not. Gap 0
  // still joins direct neighbours, here even at a corner, unlike JoinRuns.
  const std::vector<Case> cases = {
      {"nothing", 8, {}, {}},
      {"far apart", 8, {{0, 0, 7, 7}, {100, 0, 107, 7}}, {{0, 0, 7, 7}, {100, 0, 107, 7}}},
      {"a line of cells", 0, {{0, 0, 7, 7}, {8, 0, 15, 7}, {16, 0, 23, 7}}, {{0, 0, 23, 7}}},
      // Lines a text row apart join at a gap of a row, not below.
      {"lines a row apart", 8, {{0, 0, 79, 7}, {0, 16, 79, 23}}, {{0, 0, 79, 23}}},
      {"lines a row apart, no gap",
       7,
       {{0, 0, 79, 7}, {0, 16, 79, 23}},
       {{0, 0, 79, 7}, {0, 16, 79, 23}}},
      // Two apart become one through a third between them, whatever the order.
      {"joined through a later one",
       0,
       {{0, 0, 9, 9}, {20, 0, 29, 9}, {10, 0, 19, 9}},
       {{0, 0, 29, 9}}},
      {"near only at a corner", 0, {{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}}},
  };
  for (const Case& c : cases) {
    // JoinNearRects changes its vector in place, so it works on a copy of the constant case.
    std::vector<PixelRect> rects = c.rects;
    JoinNearRects(rects, c.gap);
    EXPECT_TRUE(Same(rects, c.joined)) << c.name << ": " << Describe(rects);
  }
}

// A 12 x 3 picture from three text rows, one character a pixel.
std::vector<std::uint8_t> Picture(const std::vector<std::string>& rows) {
  // Rows are stored one after another without padding, so they must be equally long for a fixed
  // row width to find each pixel. The digit itself is the colour: '5' becomes 5.
  std::vector<std::uint8_t> pixels;
  for (const std::string& row : rows) {
    for (char c : row)
      pixels.push_back(static_cast<std::uint8_t>(c - '0'));
  }
  return pixels;
}

TEST(ChangedRegions, PiecesHoldAtMostTwoColoursSideBySide) {
  struct Piece {
    int left;
    int right;
    int colourCount;
    std::uint8_t first;
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Piece> pieces;
  };
  // Cuts run between columns only. In the two-cell case columns 0 to 5 hold 4 and 0, and column 6
  // would add 2 as a third colour, so a new piece starts there. Where a single column already has
  // three colours no such cut helps, and the piece reports 3.
  const std::vector<Case> cases = {
      {"one colour", {"555555555555", "555555555555", "555555555555"}, {{0, 11, 1, 5}}},
      {"two colours anywhere", {"505050505050", "000000555555", "550055005500"}, {{0, 11, 2, 5}}},
      // A red and black cell beside a green one: two pieces, not one of
      // three colours.
      {"two cells side by side",
       {"444440222222", "400040222222", "444440222222"},
       {{0, 5, 2, 4}, {6, 11, 1, 2}}},
      {"three colours in one column",
       {"111111111111", "222222222222", "333333333333"},
       {{0, 11, 3, 1}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> pixels = Picture(c.rows);
    std::vector<RegionPiece> pieces;
    SplitByColours(pixels.data(), 12, PixelRect{0, 0, 11, 2}, pieces);
    // ASSERT stops the test here, since the loop below indexes the expected pieces by the actual
    // count.
    ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const RegionPiece& got = pieces[i];
      const Piece& want = c.pieces[i];
      EXPECT_EQ(got.rect.left, want.left) << c.name << " piece " << i;
      EXPECT_EQ(got.rect.right, want.right) << c.name << " piece " << i;
      EXPECT_EQ(got.rect.top, 0) << c.name;
      EXPECT_EQ(got.rect.bottom, 2) << c.name;
      EXPECT_EQ(got.colourCount, want.colourCount) << c.name << " piece " << i;
      // The expected colour may stand in either slot, and is not checked for a piece of three
      // colours.
      if (want.colourCount < 3) {
        EXPECT_TRUE(got.colours[0] == want.first || got.colours[1] == want.first) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace tagomat::test
