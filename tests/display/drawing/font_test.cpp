// The built-in font: the glyphs this system prints, the shapes of the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "display/drawing/font.h"

namespace tagomat::test {
namespace {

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
    EXPECT_EQ(glyph[7], 0) << c << "\n" << picture;
    for (int j = 0; j < 8; ++j)
      EXPECT_FALSE(GlyphPixel(glyph, 7, j)) << c << "\n" << picture;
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
  for (const Case& c : cases)
    EXPECT_EQ(Picture(GlyphTable[c.byte]), c.picture) << int{c.byte};
}

// The pixel runs of one row, as (first column, length).
std::vector<std::pair<int, int>> Runs(const Glyph& glyph, int row) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < 8; ++i) {
    if (!GlyphPixel(glyph, i, row))
      continue;
    if (!runs.empty() && runs.back().first + runs.back().second == i)
      ++runs.back().second;
    else
      runs.emplace_back(i, 1);
  }
  return runs;
}

// Regions of background that no path of side-by-side background pixels
// connects to the outside: the counters of 8, or the bowl of a P.
int Holes(const Glyph& glyph) {
  // The glyph with a one-pixel background frame around it.
  bool seen[10][10] = {};
  auto background = [&](int i, int j) {
    return i < 1 || i > 8 || j < 1 || j > 8 || !GlyphPixel(glyph, i - 1, j - 1);
  };
  auto fill = [&](int i, int j) {
    std::vector<std::pair<int, int>> todo{{i, j}};
    while (!todo.empty()) {
      auto [x, y] = todo.back();
      todo.pop_back();
      if (x < 0 || x > 9 || y < 0 || y > 9 || seen[x][y] || !background(x, y))
        continue;
      seen[x][y] = true;
      todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }
  };
  fill(0, 0);
  int holes = 0;
  for (int i = 1; i <= 8; ++i) {
    for (int j = 1; j <= 8; ++j) {
      if (!seen[i][j] && background(i, j)) {
        ++holes;
        fill(i, j);
      }
    }
  }
  return holes;
}

// Left and right halves mirror each other within the glyph's own columns.
bool MirroredLeftToRight(const Glyph& glyph) {
  int left = 8, right = -1;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      if (GlyphPixel(glyph, i, j)) {
        left = std::min(left, i);
        right = std::max(right, i);
      }
    }
  }
  for (int j = 0; j < 8; ++j)
    for (int i = left; i <= right; ++i)
      if (GlyphPixel(glyph, i, j) != GlyphPixel(glyph, left + right - i, j))
        return false;
  return true;
}

// A solid triangle pointing right: every row is one run from the left edge,
// the runs grow one way to the widest row and shrink the same way after it.
void ExpectSolidRightPointer(const Glyph& glyph) {
  std::vector<int> widths;
  for (int j = 0; j < 8; ++j) {
    const auto runs = Runs(glyph, j);
    if (runs.empty())
      continue;
    ASSERT_EQ(runs.size(), 1u) << "row " << j;
    EXPECT_EQ(runs[0].first, 0) << "row " << j;
    widths.push_back(runs[0].second);
  }
  ASSERT_GE(widths.size(), 5u);
  ASSERT_EQ(widths.size() % 2, 1u);
  const std::size_t tip = widths.size() / 2;
  for (std::size_t k = 0; k < tip; ++k) {
    EXPECT_LT(widths[k], widths[k + 1]) << "row " << k;
    EXPECT_EQ(widths[k], widths[widths.size() - 1 - k]) << "row " << k;
  }
  EXPECT_GE(widths[tip], 6);
}

// The glyphs the font had no shape for, or had a wrong one for, were drawn by
// hand; each must still show its character.
TEST(GlyphTableTest, HandDrawnGlyphsShowTheirCharacters) {
  SCOPED_TRACE("0x10 black right-pointing pointer\n" + Picture(GlyphTable[0x10]));
  ExpectSolidRightPointer(GlyphTable[0x10]);

  // The left pointer is the right one turned over, in the same seven columns.
  const Glyph& left = GlyphTable[0x11];
  for (int j = 0; j < 8; ++j) {
    EXPECT_FALSE(GlyphPixel(left, 7, j)) << Picture(left);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(GlyphPixel(left, i, j), GlyphPixel(GlyphTable[0x10], 6 - i, j))
          << i << "," << j << "\n"
          << Picture(left);
  }
  // Pointers and arrows are different characters.
  EXPECT_NE(GlyphTable[0x10], GlyphTable[0x1A]);
  EXPECT_NE(GlyphTable[0x11], GlyphTable[0x1B]);

  // Identical to: three bars of one length, apart.
  const Glyph& identical = GlyphTable[0xF0];
  std::vector<std::pair<int, int>> bars;
  int lastBar = -2;
  for (int j = 0; j < 8; ++j) {
    const auto runs = Runs(identical, j);
    if (runs.empty())
      continue;
    EXPECT_EQ(runs.size(), 1u) << Picture(identical);
    EXPECT_GT(j, lastBar + 1) << "bars touch\n" << Picture(identical);
    lastBar = j;
    bars.push_back(runs[0]);
  }
  ASSERT_EQ(bars.size(), 3u) << Picture(identical);
  EXPECT_EQ(bars[0], bars[1]);
  EXPECT_EQ(bars[1], bars[2]);
  EXPECT_GE(bars[0].second, 4);

  // Intersection: an arch, one bar over two legs, open below.
  const Glyph& intersection = GlyphTable[0xEF];
  EXPECT_TRUE(MirroredLeftToRight(intersection)) << Picture(intersection);
  EXPECT_EQ(Holes(intersection), 0) << Picture(intersection);
  int top = 0;
  while (top < 8 && Runs(intersection, top).empty())
    ++top;
  ASSERT_LT(top, 6);
  EXPECT_EQ(Runs(intersection, top).size(), 1u) << Picture(intersection);
  for (int j = top + 2; j < 8 && !Runs(intersection, j).empty(); ++j)
    EXPECT_EQ(Runs(intersection, j).size(), 2u) << "row " << j << "\n" << Picture(intersection);

  // Infinity: two closed loops side by side.
  EXPECT_TRUE(MirroredLeftToRight(GlyphTable[0xEC])) << Picture(GlyphTable[0xEC]);
  EXPECT_EQ(Holes(GlyphTable[0xEC]), 2) << Picture(GlyphTable[0xEC]);

  // Peseta: a P with its stem down the left edge, followed by more.
  const Glyph& peseta = GlyphTable[0x9E];
  EXPECT_EQ(Holes(peseta), 1) << Picture(peseta);
  for (int j = 0; j < 7; ++j)
    EXPECT_TRUE(GlyphPixel(peseta, 0, j)) << "row " << j << "\n" << Picture(peseta);
  bool rightPart = false;
  for (int j = 0; j < 8; ++j)
    for (int i = 4; i < 8; ++i)
      rightPart = rightPart || GlyphPixel(peseta, i, j);
  EXPECT_TRUE(rightPart) << Picture(peseta);
}

// How many separate lines leave a box drawing's cell on each side: 0 none,
// 1 a single line, 2 a double one.
struct BoxEdges {
  int up;
  int down;
  int left;
  int right;
  friend bool operator==(const BoxEdges&, const BoxEdges&) = default;
};

int Lines(const Glyph& glyph, bool alongRow, int at) {
  int lines = 0;
  bool previous = false;
  for (int k = 0; k < 8; ++k) {
    const bool set = alongRow ? GlyphPixel(glyph, k, at) : GlyphPixel(glyph, at, k);
    lines += set && !previous;
    previous = set;
  }
  return lines;
}

TEST(GlyphTableTest, BoxDrawingsLeaveTheCellWithTheLinesTheirNamesSay) {
  struct Case {
    std::uint8_t byte;
    BoxEdges edges;
  };
  const Case cases[] = {
      {0xB3, {1, 1, 0, 0}}, {0xB4, {1, 1, 1, 0}}, {0xB5, {1, 1, 2, 0}}, {0xB6, {2, 2, 1, 0}},
      {0xB7, {0, 2, 1, 0}}, {0xB8, {0, 1, 2, 0}}, {0xB9, {2, 2, 2, 0}}, {0xBA, {2, 2, 0, 0}},
      {0xBB, {0, 2, 2, 0}}, {0xBC, {2, 0, 2, 0}}, {0xBD, {2, 0, 1, 0}}, {0xBE, {1, 0, 2, 0}},
      {0xBF, {0, 1, 1, 0}}, {0xC0, {1, 0, 0, 1}}, {0xC1, {1, 0, 1, 1}}, {0xC2, {0, 1, 1, 1}},
      {0xC3, {1, 1, 0, 1}}, {0xC4, {0, 0, 1, 1}}, {0xC5, {1, 1, 1, 1}}, {0xC6, {1, 1, 0, 2}},
      {0xC7, {2, 2, 0, 1}}, {0xC8, {2, 0, 0, 2}}, {0xC9, {0, 2, 0, 2}}, {0xCA, {2, 0, 2, 2}},
      {0xCB, {0, 2, 2, 2}}, {0xCC, {2, 2, 0, 2}}, {0xCD, {0, 0, 2, 2}}, {0xCE, {2, 2, 2, 2}},
      {0xCF, {1, 0, 2, 2}}, {0xD0, {2, 0, 1, 1}}, {0xD1, {0, 1, 2, 2}}, {0xD2, {0, 2, 1, 1}},
      {0xD3, {2, 0, 0, 1}}, {0xD4, {1, 0, 0, 2}}, {0xD5, {0, 1, 0, 2}}, {0xD6, {0, 2, 0, 1}},
      {0xD7, {2, 2, 1, 1}}, {0xD8, {1, 1, 2, 2}}, {0xD9, {1, 0, 1, 0}}, {0xDA, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    const Glyph& glyph = GlyphTable[c.byte];
    const BoxEdges edges{Lines(glyph, true, 0), Lines(glyph, true, 7), Lines(glyph, false, 0),
                         Lines(glyph, false, 7)};
    EXPECT_EQ(edges, c.edges) << std::hex << int{c.byte} << "\n" << Picture(glyph);
  }
}

// Only the three blanks share a shape: a glyph drawn as another one's twin
// shows the wrong character.
TEST(GlyphTableTest, EveryCharacterHasAShapeOfItsOwn) {
  const std::set<int> blanks = {0x00, 0x20, 0xFF};
  for (int blank : blanks)
    EXPECT_EQ(GlyphTable[static_cast<std::size_t>(blank)], Glyph{}) << blank;
  std::map<Glyph, int> owners;
  for (int byte = 0; byte < 256; ++byte) {
    if (blanks.count(byte) != 0)
      continue;
    const Glyph& glyph = GlyphTable[static_cast<std::size_t>(byte)];
    const auto [owner, fresh] = owners.emplace(glyph, byte);
    EXPECT_TRUE(fresh) << std::hex << byte << " is drawn as " << owner->second << "\n"
                       << Picture(glyph);
  }
}

TEST(GlyphTableTest, EveryVisibleCharacterHasAGlyph) {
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
