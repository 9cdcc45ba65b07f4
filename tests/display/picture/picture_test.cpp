// The digit grid and the tag history, drawn on a real display surface and
// checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "display/drawing/text.h"
#include "display/drawing/text_layer.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "tests/display/picture/picture_checks.h"

namespace tagomat::test {
namespace {

// Draws the digit grid and the tag history onto the display that the PictureTest fixture opens,
// then compares pixels with the expected layout. A test draws the initial picture, feeds tags and
// reads the result back through the Expect helpers. The grid and history objects are local to each
// test while the surface is reached through TheDisplay(), which is how the sequence cases can
// disturb the pixels between two tags. Expected histories start as a full list of placeholders,
// whose tail is then overwritten with the tags.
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
  // No entry equals the empty current text, so every placeholder is expected in white.
  ExpectHistory(Placeholders(), "");
  EXPECT_EQ(TheDisplay().drawing.foreground, 15u);
  // The activity mark is never drawn before the first frame.
  for (int y = layout::kMarkFirst; y <= layout::kMarkLast; ++y) {
    for (int x = layout::kMarkFirst; x <= layout::kMarkLast; ++x)
      ASSERT_EQ(Pixel(x, y), kBlack);
  }
}

// values[c] belongs to column c. The captions are given apart from the tag because a character
// that does not decode shows another digit instead of itself.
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
  // Nothing is drawn right of the last column, however long the text.
  const int gridRight = layout::CellLeft(layout::kColumns - 1) + layout::kCellWidth;
  int drawn = 0;
  for (int y = 0; y < layout::kHeight; ++y) {
    for (int x = gridRight + 1; x < layout::kWidth; ++x)
      drawn += Pixel(x, y) != kBlack ? 1 : 0;
  }
  EXPECT_EQ(drawn, 0) << "pixels drawn right of the grid";
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ShowTagTest,
    ::testing::Values(
        ShowTagCase{"F00000000F", {15, 0, 0, 0, 0, 0, 0, 0, 0, 15}, "F00000000F"},
        ShowTagCase{"0123456789", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0123456789"},
        ShowTagCase{"ABCDEF0A5F", {10, 11, 12, 13, 14, 15, 0, 10, 5, 15}, "ABCDEF0A5F"},
        // Only upper-case digits decode; anything else keeps the previous value.
        ShowTagCase{"7a7b7-7 7x", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "7777777777"},
        // A longer text shows in the ten columns it has, and no further.
        ShowTagCase{"0123456789ABCDEF", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0123456789"}));

TEST_F(PictureTest, ARepeatedTagRedrawsTheSamePicture) {
  DigitGrid grid;
  grid.DrawInitial();
  grid.ShowTag("0ABC00FF12");
  const SurfaceBytes before = TheDisplay().ScreenSurface;
  // Clears the marks left by the earlier drawing, so that the count below sees just what the
  // second ShowTag marks.
  TheDisplay().ChangedRows.assign(700, 0);
  grid.ShowTag("0ABC00FF12");
  EXPECT_EQ(TheDisplay().ScreenSurface, before);
  // No pixel changes colour: no row is marked, so the screen is handed
  // nothing.
  EXPECT_EQ(std::count(TheDisplay().ChangedRows.begin(), TheDisplay().ChangedRows.end(), 1), 0);
}

// A picture that draws only what differs from what it last drew must still
// end in the picture of its last tag, also when something moved the
// surface's pixels under it in between.
enum class Between { Nothing, Scroll, MarkedScribble };

// There must be at least one tag, since the test takes the last one, and that one must be ten
// upper-case hexadecimal digits for the lookup of its values to work.
struct SequenceCase {
  const char* name;
  std::vector<std::string> tags;
  Between between;  // done before the last tag
};

class SequenceTest : public PictureTest, public ::testing::WithParamInterface<SequenceCase> {};

// Text written past the bottom row moves every pixel of the grid up.
void ScrollTheSurface() {
  LocateText(TextRows(), 1);
  PrintLine("scrolled");
  PrintLine("twice");
}

// Pixels written straight into the surface, the rows told at the unlock.
void ScribbleWithMarkedRows() {
  LockSurface();
  // Colour 9 is none of the four colours the checks expect, so a checked pixel that the next
  // drawing leaves alone makes the test fail.
  for (int y = 0; y < TheDisplay().height; ++y)
    std::fill_n(TheDisplay().Row(y), TheDisplay().width, std::uint8_t{9});
  UnlockSurface(0, TheDisplay().height - 1);
}

TEST_P(SequenceTest, EndsInThePictureOfTheLastTag) {
  const SequenceCase& sequence = GetParam();
  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();
  for (std::size_t i = 0; i < sequence.tags.size(); ++i) {
    // The disturbance comes just before the last tag, when grid and history have already drawn the
    // earlier ones, so whatever they remember of their drawing no longer matches the surface.
    if (i + 1 == sequence.tags.size() && sequence.between == Between::Scroll)
      ScrollTheSurface();
    if (i + 1 == sequence.tags.size() && sequence.between == Between::MarkedScribble)
      ScribbleWithMarkedRows();
    grid.ShowTag(sequence.tags[i]);
    history.UpdateAndDraw(sequence.tags[i]);
  }
  const std::string& last = sequence.tags.back();
  // A digit's position in the lookup string is its value: 'A' is found at 10, so its column must
  // have the cell for 10 lit and the other cells dark.
  for (int column = 0; column < layout::kColumns; ++column)
    ExpectColumn(column,
                 static_cast<int>(
                     std::string("0123456789ABCDEF").find(last[static_cast<std::size_t>(column)])));
  ExpectCaptions(last);
  std::vector<std::string> expected = Placeholders();
  std::vector<std::string> distinct;
  // Keeps the tags in the order of their first appearance. RepeatsAndReturns gives ABCDEF0123,
  // then 0000000000, so the returning tag stays above the other one and is the entry expected in
  // green.
  for (const std::string& tag : sequence.tags) {
    if (std::find(distinct.begin(), distinct.end(), tag) == distinct.end())
      distinct.push_back(tag);
  }
  // Aligned to the end of the list, so the newest tag is at the bottom. There must be no more
  // distinct tags than history entries.
  std::copy(distinct.begin(), distinct.end(), expected.end() - static_cast<long>(distinct.size()));
  ExpectHistory(expected, last);
  EXPECT_EQ(TheDisplay().drawing.foreground, 15u);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SequenceTest,
    ::testing::Values(
        SequenceCase{"NewTags", {"0123456789", "FEDCBA9876", "0F0F0F0F0F"}, Between::Nothing},
        SequenceCase{"RepeatsAndReturns",
                     {"ABCDEF0123", "ABCDEF0123", "0000000000", "ABCDEF0123"},
                     Between::Nothing},
        SequenceCase{"SameTagAfterAScroll", {"ABCDEF0123", "ABCDEF0123"}, Between::Scroll},
        SequenceCase{"OtherTagAfterAScroll", {"ABCDEF0123", "1111111111"}, Between::Scroll},
        SequenceCase{
            "SameTagAfterMarkedRows", {"ABCDEF0123", "ABCDEF0123"}, Between::MarkedScribble}),
    [](const auto& param) { return param.param.name; });

struct HistoryCase {
  const char* name;
  std::vector<std::string> tags;
  std::vector<std::string> bottom;  // the entries expected at the bottom of the list
};

class HistoryTest : public PictureTest, public ::testing::WithParamInterface<HistoryCase> {};

// Zero-padded to ten upper-case digits, so Id(31) is 000000001F; the eleventh char holds the
// terminator.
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
