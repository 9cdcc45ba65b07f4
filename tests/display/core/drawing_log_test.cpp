// Which logged operations later ones draw over entirely, so that a
// presentation repeating the log may leave them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/core/drawing_log.h"

namespace tagomat::test {
namespace {

using Kind = DrawingOperation::Kind;

// The four corners are inclusive, so (0, 0, 9, 9) is 10 x 10 pixels. The casts are required
// because braces refuse to narrow an int to 16 bits.
DrawingOperation Fill(int left, int top, int right, int bottom, std::uint8_t colour = 1) {
  return {Kind::Fill,
          colour,
          0,
          0,
          static_cast<std::int16_t>(left),
          static_cast<std::int16_t>(top),
          static_cast<std::int16_t>(right),
          static_cast<std::int16_t>(bottom)};
}

// A cell is 8 x 8 pixels with inclusive corners, hence left + 7 and top + 7. It paints its
// background as well as its glyph, so a later cell at the same place hides the earlier one
// whatever the characters are.
DrawingOperation Cell(int left, int top, char character) {
  return {Kind::TextCell,
          15,
          0,
          static_cast<std::uint8_t>(character),
          static_cast<std::int16_t>(left),
          static_cast<std::int16_t>(top),
          static_cast<std::int16_t>(left + 7),
          static_cast<std::int16_t>(top + 7)};
}

// A box of 10 x 10 from (0, 0) put out: its inside, then its edges.
std::vector<DrawingOperation> BoxPutOut(bool withLeftEdge = true) {
  // The inside spans 1 to 8 and the edges add rows 0 and 9 and columns 9 and 0. No single piece
  // covers the 10 x 10 square, but all five together do.
  std::vector<DrawingOperation> box{Fill(1, 1, 8, 8, 0), Fill(0, 0, 9, 0, 12), Fill(0, 9, 9, 9, 12),
                                    Fill(9, 0, 9, 9, 12)};
  // Without this piece, column 0 stays open in rows 1 to 8, so whatever was drawn there before
  // still shows.
  if (withLeftEdge)
    box.push_back(Fill(0, 0, 0, 9, 12));
  return box;
}

std::vector<DrawingOperation> Then(std::vector<DrawingOperation> first,
                                   const std::vector<DrawingOperation>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct CoverCase {
  const char* name;
  std::vector<DrawingOperation> operations;
  // One flag per operation, in the same order: 1 where the operation may be left out, 0 where it
  // has to be repeated.
  std::vector<std::uint8_t> covered;
};

class MarkCoveredTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(MarkCoveredTest, LeavesOutOnlyWhatLaterOperationsDrawOverEntirely) {
  std::vector<std::uint8_t> covered{9, 9};  // stale contents are replaced
  MarkCovered(GetParam().operations, covered);
  EXPECT_EQ(covered, GetParam().covered);
}

std::vector<DrawingOperation> ManyCellsBetween(int count) {
  std::vector<DrawingOperation> operations{Cell(0, 0, 'A')};
  // The cells start at text row 1 and no two share a place, so none touches the cell at (0, 0) or
  // covers another. For example, i = 250 goes to (400, 24).
  for (int i = 1; i <= count; ++i)
    operations.push_back(Cell(8 * (i % 100), 8 * (1 + i / 100), 'B'));
  operations.push_back(Cell(0, 0, 'C'));
  return operations;
}

// The count is that of all operations, not of the cells between: 1000 cells plus the 'A' before
// and the 'C' after make 1002.
std::vector<std::uint8_t> FirstCoveredOf(int count) {
  std::vector<std::uint8_t> covered;
  for (int i = 0; i < count; ++i)
    covered.push_back(i == 0 ? 1 : 0);
  return covered;
}

// The strings double as test names, and GoogleTest accepts only letters, digits and underscores
// there. A wrong 1 would lose pixels when the log is repeated, while a 0 costs only a needless
// drawing, so the doubtful cases expect 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkCoveredTest,
    ::testing::Values(
        CoverCase{"Nothing", {}, {}},
        CoverCase{"ATextCellDrawnAgain", {Cell(0, 0, 'A'), Cell(0, 0, 'B')}, {1, 0}},
        CoverCase{"AFillFilledAgain", {Fill(0, 0, 9, 9), Fill(0, 0, 9, 9, 2)}, {1, 0}},
        // Only rectangles found as they are count: one inside a later one
        // is repeated, which is never wrong.
        CoverCase{"OneInsideALaterOneIsRepeated", {Fill(1, 1, 8, 8), Fill(0, 0, 9, 9)}, {0, 0}},
        CoverCase{"ALargerOneDrawnFirstIsNotCoveredByASmallerOne",
                  {Fill(0, 0, 9, 9), Fill(1, 1, 8, 8)},
                  {0, 0}},
        CoverCase{"APartOfTheRectangleIsNotAll", {Fill(0, 0, 9, 9), Fill(0, 0, 9, 8)}, {0, 0}},
        CoverCase{"ABoxPutOutOverItsLitFill",
                  Then({Fill(0, 0, 9, 9, 10)}, BoxPutOut()),
                  {1, 0, 0, 0, 0, 0}},
        CoverCase{"ABoxWithAnEdgeLeftOutCoversNothing",
                  Then({Fill(0, 0, 9, 9, 10)}, BoxPutOut(false)),
                  {0, 0, 0, 0, 0}},
        CoverCase{"ABoxLitAgainIsRepeated",
                  Then(BoxPutOut(), {Fill(0, 0, 9, 9, 10)}),
                  {0, 0, 0, 0, 0, 0}},
        CoverCase{"TwoFramesOfTheSameCellsLeaveTheFirst",
                  {Cell(0, 0, 'A'), Cell(8, 0, 'B'), Cell(0, 0, 'C'), Cell(8, 0, 'D')},
                  {1, 1, 0, 0}},
        CoverCase{"AThousandOtherRectanglesBetween", ManyCellsBetween(1000), FirstCoveredOf(1002)}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tagomat::test
