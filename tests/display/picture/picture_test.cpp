// The digit grid and the tag history, drawn on a real display surface and
// checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "tests/display/picture/picture_checks.h"

namespace tagomat::test {
namespace {

std::vector<std::string> Placeholders() {
  return std::vector<std::string>(layout::kHistoryLength, layout::kPlaceholder);
}

TEST_F(PictureTest, InitialPictureShowsEveryColumnAtZeroWithLabelsAndPlaceholders) {
  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();

  for (int column = 0; column < layout::kColumns; ++column)
    ExpectColumn(column, 0);
  ExpectCaptions("0000000000");
  ExpectRowLabels();
  ExpectHistory(Placeholders(), "");
  EXPECT_EQ(TheDisplay().drawing.foreground, 15u);
  // The activity mark is never drawn before the first frame.
  for (int y = layout::kMarkFirst; y <= layout::kMarkLast; ++y) {
    for (int x = layout::kMarkFirst; x <= layout::kMarkLast; ++x)
      ASSERT_EQ(Pixel(x, y), kBlack);
  }
}

struct ShowTagCase {
  const char* tag;
  std::array<int, 10> values;
  const char* captions;
};

class ShowTagTest : public PictureTest, public ::testing::WithParamInterface<ShowTagCase> {};

TEST_P(ShowTagTest, LightsTheCellOfEachDigit) {
  DigitGrid grid;
  grid.DrawInitial();
  grid.ShowTag(GetParam().tag);
  for (int column = 0; column < layout::kColumns; ++column) {
    ExpectColumn(column, GetParam().values[static_cast<std::size_t>(column)]);
  }
  ExpectCaptions(GetParam().captions);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ShowTagTest,
    ::testing::Values(ShowTagCase{"F00000000F", {15, 0, 0, 0, 0, 0, 0, 0, 0, 15}, "F00000000F"},
                      ShowTagCase{"0123456789", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0123456789"},
                      ShowTagCase{
                          "ABCDEF0A5F", {10, 11, 12, 13, 14, 15, 0, 10, 5, 15}, "ABCDEF0A5F"},
                      // Only upper-case digits decode; anything else keeps the previous value.
                      ShowTagCase{"7a7b7-7 7x", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "7777777777"}));

TEST_F(PictureTest, ARepeatedTagRedrawsTheSamePicture) {
  DigitGrid grid;
  grid.DrawInitial();
  grid.ShowTag("0ABC00FF12");
  const SurfaceBytes before = TheDisplay().ScreenSurface;
  TheDisplay().ChangedRows.assign(700, 0);
  grid.ShowTag("0ABC00FF12");
  EXPECT_EQ(TheDisplay().ScreenSurface, before);
  // Every column is drawn again, but no pixel changes colour: no row is
  // marked, so the screen is handed nothing.
  EXPECT_EQ(std::count(TheDisplay().ChangedRows.begin(), TheDisplay().ChangedRows.end(), 1), 0);
}

struct HistoryCase {
  const char* name;
  std::vector<std::string> tags;
  std::vector<std::string> bottom;  // the entries expected at the bottom of the list
};

class HistoryTest : public PictureTest, public ::testing::WithParamInterface<HistoryCase> {};

std::string Id(int n) {
  char text[11];
  std::snprintf(text, sizeof text, "%010X", n);
  return text;
}

std::vector<std::string> Ids(int first, int count) {
  std::vector<std::string> ids;
  for (int n = first; n < first + count; ++n)
    ids.push_back(Id(n));
  return ids;
}

TEST_P(HistoryTest, KeepsTheLatestDistinctTagsInOrder) {
  TagHistory history;
  history.InitialiseAndDraw();
  for (const std::string& tag : GetParam().tags)
    history.UpdateAndDraw(tag);

  std::vector<std::string> expected = Placeholders();
  const auto& bottom = GetParam().bottom;
  std::copy(bottom.begin(), bottom.end(), expected.end() - static_cast<long>(bottom.size()));
  for (int n = 1; n <= layout::kHistoryLength; ++n) {
    EXPECT_EQ(history.Entry(n), expected[static_cast<std::size_t>(n - 1)]) << "position " << n;
  }
  ExpectHistory(expected, GetParam().tags.back());
  EXPECT_EQ(TheDisplay().drawing.foreground, 15u);
}

INSTANTIATE_TEST_SUITE_P(Sequences, HistoryTest,
                         ::testing::Values(HistoryCase{"OneTag", {"0123456789"}, {"0123456789"}},
                                           HistoryCase{"RepeatStaysInPlace",
                                                       {"AAAAAAAAAA", "BBBBBBBBBB", "AAAAAAAAAA"},
                                                       {"AAAAAAAAAA", "BBBBBBBBBB"}},
                                           HistoryCase{"ThirtyFill", Ids(1, 30), Ids(1, 30)},
                                           HistoryCase{"ThirtyFirstPushesTheOldestOut", Ids(1, 31),
                                                       Ids(2, 30)}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace tagomat::test
