// What a click or a copy key takes from the picture, through the display
// core's hook as a driver asks it: the history entry under the pointer, the
// latest identifier on the digit grid, nothing elsewhere; tried at the edges
// of the layout as the user is told it looks.
#include <gtest/gtest.h>

#include <string>

#include "display/core/copy_source.h"
#include "display/picture/digit_grid.h"
#include "display/picture/picture_copy_source.h"
#include "display/picture/tag_history.h"
#include "tests/display/picture/picture_checks.h"

namespace tagomat::test {
namespace {

std::string Id(int n) {
  char text[11];
  std::snprintf(text, sizeof text, "%010X", n);
  return text;
}

// An entry's line of text, and half of the empty text row on either side.
constexpr int kListLeft = layout::TextLeft(layout::kHistoryColumn);
constexpr int kListRight = kListLeft + layout::kTextCell * layout::kEntryLength - 1;
constexpr int kHalfGap = layout::kTextCell / 2;
constexpr int EntryTop(int position) {
  return layout::TextTop(layout::EntryRow(position));
}
constexpr int EntryBottom(int position) {
  return EntryTop(position) + layout::kTextCell - 1;
}
// The grid with its captions above and its labels to the left.
constexpr int kGridLeft = layout::TextLeft(layout::kLabelColumn);
constexpr int kGridTop = layout::TextTop(layout::kCaptionRow);
constexpr int kGridRight = layout::CellLeft(layout::kColumns - 1) + layout::kCellWidth;
constexpr int kGridBottom = layout::CellTop(layout::kCellRows - 1) + layout::kCellHeight;

// The picture the cases look at: the top place still empty, Id(1) to Id(29)
// below it, and Id(5), read again, the latest.
const std::string kLatest = Id(5);

class PictureCopy : public PictureTest {
 protected:
  void SetUp() override {
    PictureTest::SetUp();
    m_grid.DrawInitial();
    m_history.InitialiseAndDraw();
    InstallCopySource(&m_source);
  }
  void TearDown() override {
    InstallCopySource(nullptr);
    PictureTest::TearDown();
  }

  void Read(const std::string& tag) {
    SurfaceLock lock;
    m_grid.ShowTag(tag);
    m_history.UpdateAndDraw(tag);
  }

  // As a driver asks: under the display lock.
  static std::string At(int x, int y) {
    SurfaceLock lock;
    return CopyTextAt(x, y);
  }
  static std::string Latest() {
    SurfaceLock lock;
    return LatestCopyText();
  }

  DigitGrid m_grid;
  TagHistory m_history;
  PictureCopySource m_source{m_grid, m_history};
};

struct PickCase {
  const char* name;
  int x;
  int y;
  std::string expected;
};

class PickTest : public PictureCopy, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickTest, TakesWhatThePictureShowsThere) {
  for (int n = 1; n <= 29; ++n)
    Read(Id(n));
  Read(kLatest);
  EXPECT_EQ(At(GetParam().x, GetParam().y), GetParam().expected);
  EXPECT_EQ(Latest(), kLatest);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PickTest,
    ::testing::Values(
        // The grid, corner to corner, gaps included: the latest identifier.
        PickCase{"GridTopLeft", kGridLeft, kGridTop, kLatest},
        PickCase{"LeftOfTheLabels", kGridLeft - 1, kGridTop, ""},
        PickCase{"AboveTheCaptions", kGridLeft, kGridTop - 1, ""},
        PickCase{"GridBottomRight", kGridRight, kGridBottom, kLatest},
        PickCase{"RightOfTheLastColumn", kGridRight + 1, kGridBottom, ""},
        PickCase{"BelowTheLastCellRow", kGridRight, kGridBottom + 1, ""},
        PickCase{"BetweenTwoColumns", layout::CellLeft(1) - 1, layout::CellTop(8), kLatest},
        // The list: each entry's own identifier, edge to edge.
        PickCase{"AboveTheList", kListLeft, EntryTop(1) - kHalfGap - 1, ""},
        PickCase{"APlaceNotYetFilled", kListLeft, EntryTop(1), ""},
        PickCase{"FirstEntryTopEdge", kListLeft, EntryTop(2) - kHalfGap, Id(1)},
        PickCase{"FirstEntryBottomEdge", kListLeft, EntryBottom(2) + kHalfGap, Id(1)},
        PickCase{"NextEntryTopEdge", kListLeft, EntryBottom(2) + kHalfGap + 1, Id(2)},
        PickCase{"LeftEdge", kListLeft, EntryTop(10), Id(9)},
        PickCase{"LeftOfTheList", kListLeft - 1, EntryTop(10), ""},
        PickCase{"RightEdge", kListRight, EntryBottom(10), Id(9)},
        PickCase{"RightOfTheList", kListRight + 1, EntryBottom(10), ""},
        PickCase{"TheLatestWhereItStands", kListLeft + 40, EntryTop(6), kLatest},
        PickCase{"LastEntryBottomEdge", kListRight, EntryBottom(30) + kHalfGap, Id(29)},
        PickCase{"BelowTheList", kListRight, EntryBottom(30) + kHalfGap + 1, ""},
        // Nothing elsewhere, and nothing off the surface.
        PickCase{"TheActivityMark", layout::kMarkFirst, layout::kMarkFirst, ""},
        PickCase{"BeforeTheSurface", -1, -1, ""},
        PickCase{"PastTheSurface", layout::kWidth, layout::kHeight, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PictureCopy, NothingBeforeTheFirstTag) {
  EXPECT_EQ(Latest(), "");
  EXPECT_EQ(At(kGridLeft, kGridTop), "");
  EXPECT_EQ(At(kListLeft, EntryTop(layout::kHistoryLength)), "");
  Read("0123456789");
  EXPECT_EQ(Latest(), "0123456789");
  EXPECT_EQ(At(kListLeft, EntryTop(layout::kHistoryLength)), "0123456789");
}

TEST_F(PictureCopy, WithoutASourceTheDriversGetNothing) {
  Read("0123456789");
  InstallCopySource(nullptr);
  EXPECT_EQ(Latest(), "");
  EXPECT_EQ(At(kGridLeft, kGridTop), "");
}

}  // namespace
}  // namespace tagomat::test
