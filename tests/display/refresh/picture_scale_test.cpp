// The rule that scales the picture to a monitor, and the part of the
// monitor a change of the picture shows in.
#include "display/refresh/picture_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace tagomat {

// For the failure messages; found by argument-dependent lookup.
void PrintTo(const PicturePlace& place, std::ostream* out) {
  *out << place.width << "x" << place.height << "+" << place.left << "+" << place.top << " at "
       << place.scaleNumerator << "/" << place.scaleDenominator;
}

namespace {

constexpr int kPictureWidth = 900;
constexpr int kPictureHeight = 700;

struct FitCase {
  const char* name;
  int areaWidth;
  int areaHeight;
  PicturePlace place;
};

const FitCase kFitCases[] = {
    {"FourK", 3840, 2160, {570, 30, 2700, 2100, 3, 1}},
    {"Qhd", 2560, 1440, {380, 20, 1800, 1400, 2, 1}},
    {"Laptop", 1366, 768, {233, 34, 900, 700, 1, 1}},
    // 1x would fill 700 of 1080 rows, less than three quarters.
    {"FullHdFitsItsHeight", 1920, 1080, {265, 0, 1389, 1080, 1080, 700}},
    {"ShortOfThreeQuartersAt2x", 2560, 2000, {0, 4, 2560, 1991, 2560, 900}},
    {"WideQhd", 3440, 1440, {820, 20, 1800, 1400, 2, 1}},
    {"PortraitFitsItsWidth", 1080, 1920, {0, 540, 1080, 840, 1080, 900}},
    {"SmallerThanThePicture", 800, 600, {14, 0, 771, 600, 600, 700}},
    {"TheModeOfFullScreen", 900, 768, {0, 34, 900, 700, 1, 1}},
    {"ExactlyThePicture", 900, 700, {0, 0, 900, 700, 1, 1}},
};

void PrintTo(const FitCase& row, std::ostream* out) {
  *out << row.name;
}

class PictureFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PictureFit, TakesTheLargestScaleThatFitsCentred) {
  const FitCase& row = GetParam();
  EXPECT_EQ(FitPicture(row.areaWidth, row.areaHeight, kPictureWidth, kPictureHeight), row.place);
}

INSTANTIATE_TEST_SUITE_P(Monitors, PictureFit, ::testing::ValuesIn(kFitCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PictureFit, AtWholeFactorStandsAtTheCorner) {
  EXPECT_EQ(AtWholeFactor(2, kPictureWidth, kPictureHeight),
            (PicturePlace{0, 0, 1800, 1400, 2, 1}));
}

TEST(PictureFit, AClickFindsThePicturePixelItShowsAndNothingOnTheBlack) {
  struct Case {
    const char* name;
    PicturePlace place;
    int x, y;
    bool inside;
    int pictureX, pictureY;
  };
  const PicturePlace window{0, 0, 900, 700, 1, 1};
  const PicturePlace tripled = FitPicture(3840, 2160, kPictureWidth, kPictureHeight);
  const PicturePlace smooth = FitPicture(1920, 1080, kPictureWidth, kPictureHeight);
  const Case cases[] = {
      {"window corner", window, 0, 0, true, 0, 0},
      {"window far corner", window, 899, 699, true, 899, 699},
      {"right of the window's picture", window, 900, 10, false, 0, 0},
      {"3x first block", tripled, 570, 30, true, 0, 0},
      {"3x last pixel of the first block", tripled, 572, 32, true, 0, 0},
      {"3x next block", tripled, 573, 33, true, 1, 1},
      {"3x last block", tripled, 570 + 2699, 30 + 2099, true, 899, 699},
      {"3x black left of it", tripled, 569, 500, false, 0, 0},
      {"3x black below it", tripled, 1000, 30 + 2100, false, 0, 0},
      {"smooth far corner", smooth, smooth.left + smooth.width - 1, 1079, true, 899, 699},
      {"smooth black beside it", smooth, smooth.left - 1, 500, false, 0, 0},
  };
  for (const Case& c : cases) {
    int x = -1;
    int y = -1;
    EXPECT_EQ(PicturePixelAt(c.place, c.x, c.y, x, y), c.inside) << c.name;
    if (c.inside) {
      EXPECT_EQ(x, c.pictureX) << c.name;
      EXPECT_EQ(y, c.pictureY) << c.name;
    }
  }
}

// Which picture column area column x shows, or mixes in: at a whole scale
// the one under its centre, at a smooth one the two on either side of the
// point its centre maps to, the edge one standing in beyond the edges.
bool Shows(const PicturePlace& place, int x, int column) {
  const double point = (x + 0.5) * place.scaleDenominator / place.scaleNumerator;
  if (place.whole())
    return static_cast<int>(std::floor(point)) == column;
  const int below = static_cast<int>(std::floor(point - 0.5));
  auto clamped = [](int c) { return std::clamp(c, 0, kPictureWidth - 1); };
  return clamped(below) == column || clamped(below + 1) == column;
}

class ShownRectOf : public ::testing::TestWithParam<FitCase> {};

// The columns are checked; rows follow the same arithmetic.
TEST_P(ShownRectOf, EachPictureColumnCoversEveryAreaColumnThatShowsIt) {
  const PicturePlace& place = GetParam().place;
  const double scale = static_cast<double>(place.scaleNumerator) / place.scaleDenominator;
  for (int column = 0; column < kPictureWidth; ++column) {
    const AreaRect rect = ShownRect(place, column, 0, column, 0);
    for (int x = 0; x < place.width; ++x) {
      const bool inside = x >= rect.x - place.left && x < rect.x - place.left + rect.width;
      ASSERT_TRUE(!Shows(place, x, column) || inside)
          << "column " << column << " is shown at " << x << ", outside " << rect.x << "+"
          << rect.width;
    }
    // Its own block, and at a smooth scale little more than its
    // neighbours' share besides.
    ASSERT_LE(rect.width, place.whole() ? scale : 2 * scale + 3) << "column " << column;
    ASSERT_GE(rect.x, place.left);
    ASSERT_LE(rect.x + rect.width, place.left + place.width);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, ShownRectOf,
                         ::testing::Values(kFitCases[0], kFitCases[3], kFitCases[7]),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tagomat
