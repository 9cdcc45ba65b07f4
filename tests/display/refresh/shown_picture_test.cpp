// Which parts of the marked rows really changed since they were last shown.
#include "display/refresh/shown_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/drawing/font.h"
#include "display/refresh/pixel_format.h"

namespace tagomat {
namespace {

constexpr int kWidth = 13;  // one word of eight pixels and a tail
constexpr int kHeight = 6;

struct Pixel {
  int x;
  int y;
  std::uint8_t index;
};

struct WalkCase {
  const char* name;
  std::vector<Pixel> drawn;  // after a first walk has shown the blank picture
  std::vector<int> marked;   // rows marked before the second walk
  bool invalidated;          // the copy forgotten before the second walk
  std::vector<ChangedBand> bands;
};

// All black, every row marked.
DisplayState BlankDisplay(int width = kWidth, int height = kHeight) {
  DisplayState display;
  display.width = width;
  display.height = height;
  display.rowLength = width;
  display.ScreenSurface.assign(static_cast<std::size_t>(width * height), 0);
  display.ChangedRows.assign(static_cast<std::size_t>(height), 1);
  return display;
}

// A screen of indices that gets what each walk hands out, row by row.
struct IndexScreen {
  SurfaceBytes pixels = SurfaceBytes(kWidth * kHeight, 0xEE);
  PixelFormat format{8, 0, 0, 0};
  PixelTable table{};

  IndexScreen() { MakePixelTable(DefaultPalette(), format, table); }

  // Converts only the runs the walk names, as the drivers do.
  std::vector<ChangedBand> Refresh(ShownPicture& shown, DisplayState& display) {
    std::vector<ChangedBand> bands = shown.TakeChangedBands(display);
    for (const PixelRun& run : shown.RunsToConvert()) {
      ConvertRow(display.Row(run.y) + run.left, run.width, table, format,
                 pixels.data() + run.y * kWidth + run.left);
    }
    return bands;
  }
};

class ShownPictureWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ShownPictureWalk, FindsTheBandsThatChanged) {
  const WalkCase& c = GetParam();
  DisplayState display = BlankDisplay();
  ShownPicture shown;
  shown.Reset(kWidth, kHeight);
  IndexScreen screen;
  // Nothing is known at first: every marked row goes out whole, as one band.
  EXPECT_EQ(screen.Refresh(shown, display), (std::vector<ChangedBand>{{0, kHeight, 0, kWidth}}));
  EXPECT_EQ(screen.pixels, display.ScreenSurface);

  SurfaceBytes before = display.ScreenSurface;
  for (const Pixel& pixel : c.drawn)
    display.Row(pixel.y)[pixel.x] = pixel.index;
  for (int row : c.marked)
    display.ChangedRows[static_cast<std::size_t>(row)] = 1;
  if (c.invalidated) {
    // The screen lost its picture: only what goes out again comes back.
    shown.Invalidate();
    screen.pixels.assign(screen.pixels.size(), 0xEE);
    before = screen.pixels;
  }
  EXPECT_EQ(screen.Refresh(shown, display), c.bands);
  for (std::uint8_t flag : display.ChangedRows)
    EXPECT_EQ(flag, 0);
  // Marked rows show the surface, the others what they showed before.
  SurfaceBytes expected = before;
  for (int row : c.marked) {
    std::copy_n(display.Row(row), kWidth, expected.begin() + row * kWidth);
  }
  EXPECT_EQ(screen.pixels, expected);

  // What went out is now known: the same walk again finds nothing.
  for (int row : c.marked)
    display.ChangedRows[static_cast<std::size_t>(row)] = 1;
  EXPECT_TRUE(screen.Refresh(shown, display).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownPictureWalk,
    ::testing::Values(
        WalkCase{"MarkedButUnchanged", {}, {0, 1, 2, 3, 4, 5}, false, {}},
        WalkCase{"ChangedButUnmarked", {{3, 2, 9}}, {1}, false, {}},
        WalkCase{"OnePixel", {{3, 2, 9}}, {2}, false, {{2, 1, 3, 1}}},
        WalkCase{
            "SpanFromFirstToLastDifference", {{1, 4, 9}, {6, 4, 9}}, {4}, false, {{4, 1, 1, 6}}},
        WalkCase{"ConsecutiveRowsJoinAsWideAsTheirUnion",
                 {{1, 1, 9}, {5, 2, 9}, {7, 3, 9}},
                 {1, 2, 3},
                 false,
                 {{1, 3, 1, 7}}},
        WalkCase{"UnchangedMarkedRowSplitsTheBand",
                 {{1, 1, 9}, {5, 3, 9}},
                 {1, 2, 3},
                 false,
                 {{1, 1, 1, 1}, {3, 1, 5, 1}}},
        WalkCase{"ForgottenCopyTakesMarkedRowsWhole",
                 {{3, 2, 9}},
                 {2, 3, 5},
                 true,
                 {{2, 2, 0, kWidth}, {5, 1, 0, kWidth}}},
        WalkCase{"LastColumn", {{12, 0, 1}}, {0}, false, {{0, 1, 12, 1}}},
        WalkCase{"WithinTheTail", {{9, 3, 9}, {11, 3, 9}}, {3}, false, {{3, 1, 9, 3}}},
        WalkCase{"AcrossWordAndTail", {{6, 5, 9}, {10, 5, 9}}, {5}, false, {{5, 1, 6, 5}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Within a band only the differing runs of each row are converted: equal
// words between two changes split them, a differing neighbour word joins.
TEST(ShownPicture, ConvertsOnlyTheDifferingRunsOfEachRow) {
  constexpr int kWide = 40;  // five words
  DisplayState display = BlankDisplay(kWide, 4);
  ShownPicture shown;
  shown.Reset(kWide, 4);
  shown.TakeChangedBands(display);
  display.Row(1)[1] = 9;   // word 0
  display.Row(1)[30] = 9;  // word 3: words 1 and 2 between stay equal
  display.Row(2)[6] = 9;   // word 0 ...
  display.Row(2)[9] = 9;   // ... and its neighbour word 1 make one run
  display.Row(3)[39] = 9;  // the last pixel
  for (int row : {1, 2, 3})
    display.ChangedRows[static_cast<std::size_t>(row)] = 1;
  ASSERT_EQ(shown.TakeChangedBands(display), (std::vector<ChangedBand>{{1, 3, 1, 39}}));
  EXPECT_EQ(shown.RunsToConvert(),
            (std::vector<PixelRun>{{1, 1, 1}, {1, 30, 1}, {2, 6, 4}, {3, 39, 1}}));
}

// Random changes against a pixel-by-pixel reading of the rule: every
// differing pixel lies in exactly one run, each run starts and ends on a
// differing pixel, and two runs of a row are apart by at least one whole
// equal word, so the converted screen always ends up equal to the surface.
TEST(ShownPicture, RandomChangesAreAllInRunsThatStartAndEndOnThem) {
  constexpr int kWide = 37;  // four words and a tail of five
  constexpr int kRows = 3;
  DisplayState display = BlankDisplay(kWide, kRows);
  ShownPicture shown;
  shown.Reset(kWide, kRows);
  shown.TakeChangedBands(display);
  SurfaceBytes screen = display.ScreenSurface;
  std::mt19937 random(5);
  for (int trial = 0; trial < 500; ++trial) {
    const SurfaceBytes before = display.ScreenSurface;
    for (int change = static_cast<int>(random() % 12); change > 0; --change)
      display.ScreenSurface[random() % display.ScreenSurface.size()] ^=
          static_cast<std::uint8_t>(1 + random() % 3);
    std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{1});
    shown.TakeChangedBands(display);
    std::vector<int> inRuns(display.ScreenSurface.size(), 0);
    const std::vector<PixelRun>& runs = shown.RunsToConvert();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const PixelRun& run = runs[i];
      const auto at = [&](int x) { return static_cast<std::size_t>(run.y * kWide + x); };
      ASSERT_TRUE(run.width > 0 && run.left >= 0 && run.left + run.width <= kWide) << trial;
      EXPECT_NE(before[at(run.left)], display.ScreenSurface[at(run.left)]) << trial;
      EXPECT_NE(before[at(run.left + run.width - 1)],
                display.ScreenSurface[at(run.left + run.width - 1)])
          << trial;
      if (i > 0 && runs[i - 1].y == run.y) {
        const int gapStart = runs[i - 1].left + runs[i - 1].width;
        EXPECT_GE(run.left / 8 - (gapStart - 1) / 8, 2) << "runs not a word apart, " << trial;
      }
      for (int x = run.left; x < run.left + run.width; ++x) {
        ++inRuns[at(x)];
        screen[at(x)] = display.ScreenSurface[at(x)];
      }
    }
    for (std::size_t p = 0; p < inRuns.size(); ++p) {
      const bool differs = before[p] != display.ScreenSurface[p];
      EXPECT_LE(inRuns[p], 1) << trial;
      EXPECT_TRUE(!differs || inRuns[p] == 1) << "pixel " << p << " left out, " << trial;
    }
    ASSERT_EQ(screen, display.ScreenSurface) << trial;
  }
}

// Pixel memory that starts zeroed holds the blank copy: the first walk sends
// every marked row whole but converts only what is not black, and a later
// invalidation converts whole rows again.
TEST(ShownPicture, ZeroedPixelMemoryIsConvertedOnlyWhereThePictureIsNotBlack) {
  DisplayState display = BlankDisplay();
  display.Row(2)[3] = 9;
  display.Row(2)[4] = 9;
  display.Row(4)[12] = 5;
  ShownPicture shown;
  shown.Reset(kWidth, kHeight);
  shown.PixelsHoldCopy();
  IndexScreen screen;
  std::fill(screen.pixels.begin(), screen.pixels.end(), std::uint8_t{0});
  EXPECT_EQ(screen.Refresh(shown, display), (std::vector<ChangedBand>{{0, kHeight, 0, kWidth}}));
  EXPECT_EQ(screen.pixels, display.ScreenSurface);
  EXPECT_EQ(shown.RunsToConvert(), (std::vector<PixelRun>{{2, 3, 2}, {4, 12, 1}}));
  shown.Invalidate();
  display.ChangedRows[1] = 1;
  EXPECT_EQ(shown.TakeChangedBands(display), (std::vector<ChangedBand>{{1, 1, 0, kWidth}}));
  EXPECT_EQ(shown.RunsToConvert(), (std::vector<PixelRun>{{1, 0, kWidth}}));
}

// While the pixel memory holds only colour 0 converted, only colour 0 turning
// into another colour makes it stale; after pixels were converted any change
// does. The row is converted whole again exactly when the memory is stale.
TEST(ShownPicture, ColourChangesMakeConvertedPixelsStale) {
  struct Case {
    const char* name;
    bool convertFirst;  // a non-black pixel converted before the change
    int index;
    bool black;
    int convertedWidth;
  };
  const Case cases[] = {{"another colour, blank memory", false, 10, false, 0},
                        {"colour 0 black again, blank memory", false, 0, true, 0},
                        {"colour 0 not black, blank memory", false, 0, false, kWidth},
                        {"another colour after converting", true, 10, false, kWidth}};
  for (const Case& c : cases) {
    DisplayState display = BlankDisplay();
    ShownPicture shown;
    shown.Reset(kWidth, kHeight);
    shown.PixelsHoldCopy();
    if (c.convertFirst) {
      display.Row(0)[0] = 9;
      shown.TakeChangedBands(display);
      shown.ScreenLost();
    }
    shown.ColourChanged(c.index, c.black);
    std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{0});
    display.ChangedRows[3] = 1;
    EXPECT_EQ(shown.TakeChangedBands(display), (std::vector<ChangedBand>{{3, 1, 0, kWidth}}))
        << c.name;
    const std::vector<PixelRun> whole{{3, 0, kWidth}};
    EXPECT_EQ(shown.RunsToConvert(), c.convertedWidth == 0 ? std::vector<PixelRun>{} : whole)
        << c.name;
  }
}

// A reset forgets the old copy: after it every marked row goes out whole.
TEST(ShownPicture, ResetForgetsWhatWasShown) {
  DisplayState display = BlankDisplay();
  ShownPicture shown;
  shown.Reset(kWidth, kHeight);
  shown.TakeChangedBands(display);
  shown.Reset(kWidth, kHeight);
  display.ChangedRows[4] = 1;
  EXPECT_EQ(shown.TakeChangedBands(display), (std::vector<ChangedBand>{{4, 1, 0, kWidth}}));
}

// Drawing says where in a row it changed pixels: the walk looks there and
// nowhere else, and a row marked without spans is looked at all along.
TEST(ShownPictureSpans, OnlyTheMarkedSpansOfARowAreCompared) {
  constexpr int kWide = 300;  // five spans of 64 pixels, the last one short
  DisplayState display = BlankDisplay(kWide, 2);
  display.ChangedSpans.assign(2, 0);
  ShownPicture shown;
  shown.Reset(kWide, 2);
  shown.PixelsHoldCopy();
  shown.TakeChangedBands(display);
  // Row 0: pixels changed at 10, 70 and 290, but only 64..191 is marked.
  // Row 1: pixels at 5 and 299, marked without spans.
  for (int x : {10, 70, 290})
    display.Row(0)[x] = 4;
  for (int x : {5, 299})
    display.Row(1)[x] = 4;
  MarkChangedSpan(display, 0, 64, 150);
  display.ChangedRows[1] = 1;
  shown.TakeChangedBands(display);
  EXPECT_EQ(shown.RunsToConvert(), (std::vector<PixelRun>{{0, 70, 1}, {1, 5, 1}, {1, 299, 1}}));
  EXPECT_EQ(display.ChangedSpans, (std::vector<std::uint64_t>{0, 0}));
  // What was left out is found once its span is marked.
  MarkChangedSpan(display, 0, 280, 299);
  shown.TakeChangedBands(display);
  EXPECT_EQ(shown.RunsToConvert(), (std::vector<PixelRun>{{0, 290, 1}}));
}

// Operations drawn from a few rectangles, many drawn again over each other,
// some with a corner in common and some over the edge: repeated all at once, with those covered by
// later ones left out, the copy gets the pixels it gets from each repeated alone.
TEST(ShownPictureDeferred, RepeatingAllAtOnceGivesWhatEachGivesAlone) {
  using Kind = DrawingOperation::Kind;
  constexpr int kSide = 24;  // three text cells each way
  const std::vector<DrawingOperation> shapes{
      {Kind::Fill, 0, 0, 0, 0, 0, 15, 7},        {Kind::Fill, 0, 0, 0, 4, 4, 19, 19},
      {Kind::Fill, 0, 0, 0, 20, 0, 30, 7},       {Kind::Fill, 0, 0, 0, 12, 12, 40, 40},
      {Kind::TextCell, 0, 0, 0, 8, 0, 15, 7},    {Kind::TextCell, 0, 0, 0, 0, 8, 7, 15},
      {Kind::TextCell, 0, 0, 0, 16, 16, 23, 23}, {Kind::TextCell, 0, 0, 0, 0, 0, 7, 7}};
  const DisplayState nothingMarked = [] {
    DisplayState display = BlankDisplay(kSide, kSide);
    std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{0});
    return display;
  }();
  // Short sequences, so that an operation left out wrongly is often the
  // last over some pixel.
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<DrawingOperation> operations;
    for (int i = 0; i < 12; ++i) {
      DrawingOperation operation = shapes[random() % shapes.size()];
      operation.colour = static_cast<std::uint8_t>(1 + random() % 6);
      operation.background = static_cast<std::uint8_t>(random() % 6);
      operation.character = static_cast<std::uint8_t>('A' + random() % 26);
      operations.push_back(operation);
    }
    ShownPicture together;
    together.Reset(kSide, kSide);
    together.DeferOperations(operations, nothingMarked);
    together.RepeatDeferred();
    ShownPicture alone;
    alone.Reset(kSide, kSide);
    for (const DrawingOperation& operation : operations) {
      alone.DeferOperations({operation}, nothingMarked);
      alone.RepeatDeferred();
    }
    ASSERT_EQ(0, std::memcmp(together.Pixels(), alone.Pixels(), kSide * kSide)) << trial;
  }
}

// Many frames deferred, beyond what the copy keeps: it then forgets what
// later drawing covers, or, where little is covered, takes them all in.
// Either way the copy ends with the pixels each operation repeated alone
// gives. Drawn from a few rectangles, most are covered; drawn anywhere,
// few are. The later frames draw over part of the picture only, so what
// the copy kept from the earlier ones shows.
struct ManyFramesCase {
  const char* name;
  int rectangles;  // the operations are drawn from this many, 0 for any
};

class ShownPictureManyFrames : public ::testing::TestWithParam<ManyFramesCase> {};

TEST_P(ShownPictureManyFrames, EndWithWhatEachOperationGivesAlone) {
  using Kind = DrawingOperation::Kind;
  constexpr int kSide = 40;
  constexpr int kFrames = 40;
  constexpr int kPerFrame = 500;
  const DisplayState nothingMarked = [] {
    DisplayState display = BlankDisplay(kSide, kSide);
    std::fill(display.ChangedRows.begin(), display.ChangedRows.end(), std::uint8_t{0});
    return display;
  }();
  std::mt19937 random(11);
  // A fill of at most 8 x 8 whose corner lies within side of the origin.
  auto anyRectangle = [&](int side) {
    const auto left = static_cast<std::int16_t>(random() % side);
    const auto top = static_cast<std::int16_t>(random() % side);
    return DrawingOperation{Kind::Fill,
                            0,
                            0,
                            0,
                            left,
                            top,
                            static_cast<std::int16_t>(left + random() % 8),
                            static_cast<std::int16_t>(top + random() % 8)};
  };
  std::vector<DrawingOperation> shapes;
  for (int i = 0; i < GetParam().rectangles; ++i)
    shapes.push_back(anyRectangle(kSide));
  auto operationIn = [&](int frame) {
    const bool early = frame < kFrames / 2;
    if (shapes.empty())
      return anyRectangle(early ? kSide : kSide / 4);
    return shapes[random() % (early ? shapes.size() : shapes.size() / 4)];
  };
  ShownPicture together;
  together.Reset(kSide, kSide);
  ShownPicture alone;
  alone.Reset(kSide, kSide);
  for (int frame = 0; frame < kFrames; ++frame) {
    std::vector<DrawingOperation> operations;
    for (int i = 0; i < kPerFrame; ++i) {
      DrawingOperation operation = operationIn(frame);
      operation.colour = static_cast<std::uint8_t>(1 + random() % 6);
      operations.push_back(operation);
      alone.DeferOperations({operation}, nothingMarked);
      alone.RepeatDeferred();
    }
    together.DeferOperations(operations, nothingMarked);
  }
  together.RepeatDeferred();
  EXPECT_EQ(0, std::memcmp(together.Pixels(), alone.Pixels(), kSide * kSide));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShownPictureManyFrames,
                         ::testing::Values(ManyFramesCase{"FewRectangles", 30},
                                           ManyFramesCase{"AnyRectangle", 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// With rows marked, the copy takes the deferred operations before the walk,
// which then finds only what was drawn besides them.
TEST(ShownPictureDeferred, AWalkOverMarkedRowsSeesTheOperationsRepeated) {
  using Kind = DrawingOperation::Kind;
  DisplayState display = BlankDisplay();
  ShownPicture shown;
  shown.Reset(kWidth, kHeight);
  shown.PixelsHoldCopy();
  shown.TakeChangedBands(display);
  // Logged: row 1 filled with 2, then row 2. Not logged: a pixel of row 4.
  const DrawingOperation row1{Kind::Fill, 2, 0, 0, 0, 1, kWidth - 1, 1};
  const DrawingOperation row2{Kind::Fill, 2, 0, 0, 0, 2, kWidth - 1, 2};
  for (int y : {1, 2})
    std::fill_n(display.Row(y), kWidth, std::uint8_t{2});
  shown.DeferOperations({row1}, display);  // no row marked: kept
  display.Row(4)[3] = 5;
  display.ChangedRows[4] = 1;
  display.ChangedRows[1] = 1;  // marked as well, and already in the copy
  shown.DeferOperations({row2}, display);
  EXPECT_EQ(shown.TakeChangedBands(display), (std::vector<ChangedBand>{{4, 1, 3, 1}}));
  EXPECT_EQ(shown.Pixels()[1 * kWidth + 7], 2);
  EXPECT_EQ(shown.Pixels()[2 * kWidth + 7], 2);
}

}  // namespace
}  // namespace tagomat
