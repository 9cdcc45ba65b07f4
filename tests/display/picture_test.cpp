// The digit grid, the tag history and one pass of the main cycle, drawn on a
// real display surface opened over an in-process driver that shows nothing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "control/main_cycle.h"
#include "display/digit_grid.h"
#include "display/display.h"
#include "display/display_core.h"
#include "display/display_internal.h"
#include "display/font.h"
#include "display/tag_history.h"
#include "reader/tag_reader.h"

namespace tagomat::test {
namespace {

// Checks the drawn grid, history and activity mark on a 900 by 700 surface with one byte per
// pixel, opened before and closed after each test. The expected positions are written out as
// numbers in the fixture's helpers, which compare the surface with them pixel by pixel. Most tests
// call the grid and history directly; the last one runs a whole frame through a reader. Its bytes
// come from a global probe that also samples the mark at each read, so the mark can be followed
// while the frame is still being received.
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kGreen = 10;
constexpr std::uint8_t kRed = 12;
constexpr std::uint8_t kWhite = 15;

int AcceptOpen(const std::string&, int, int, int, int, int) {
  return 0;
}
void Nothing() {}
// Its callbacks do nothing, so the surface in memory is the sole result of drawing, and that is
// what the tests read.
const PresentationDriver kSilentDriver{"silent", AcceptOpen, Nothing, Nothing, Nothing, nullptr};

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PresentationDriver* drivers[] = {&kSilentDriver};
    // A failed open is fatal here: GoogleTest then skips the test body but still runs TearDown.
    ASSERT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 0);
  }
  void TearDown() override { CloseDisplay(); }

  static std::uint8_t Pixel(int x, int y) {
    const DisplayState& display = TheDisplay();
    return display.ScreenSurface[static_cast<std::size_t>(y * display.width + x)];
  }

  // The cell of column c (0-9) standing for value v, checked pixel by pixel.
  static void ExpectCell(int column, int value, bool lit) {
    // Cells repeat every 57 pixels across and 32 down, and both edges are included, so each is 51
    // by 26 pixels. Value 15 is on top at row 100; value 0 has its top at 100 + 32 * 15 = 580 and
    // its bottom at 605.
    const int left = 100 + 57 * column, right = left + 50;
    const int top = 100 + 32 * (15 - value), bottom = top + 25;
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
    for (int v = 0; v < 16; ++v)
      ExpectCell(column, v, v == value);
  }

  // Text at a 1-based text row and column, glyph for glyph, in the colour.
  static void ExpectText(int row, int column, const std::string& text, std::uint8_t colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The cast keeps the index from going negative where char is signed.
      const Glyph& glyph = GlyphTable[static_cast<unsigned char>(text[i])];
      const int left = 8 * (column - 1 + static_cast<int>(i)), top = 8 * (row - 1);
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
    for (int n = 1; n <= 10; ++n) {
      // Text row 12 covers pixel rows 88 to 95, just above the cells. Captions step 7 text
      // columns, 56 pixels, against 57 for the cells, so they drift by one pixel a column: the
      // first starts at 128 over the cell from 100 to 150, the last at 632 over the one from 613
      // to 663.
      ExpectText(12, 7 * n + 10, captions.substr(static_cast<std::size_t>(n - 1), 1), kWhite);
    }
  }

  static void ExpectHistory(const std::vector<std::string>& entries, const std::string& current) {
    ASSERT_EQ(entries.size(), 30u);
    for (int n = 1; n <= 30; ++n) {
      const std::string& entry = entries[static_cast<std::size_t>(n - 1)];
      // Entries take every second text row, from 17 to 75. Column 90 starts at pixel 712, clear of
      // the last cell's right edge at 663.
      ExpectText(2 * n + 15, 90, entry, entry == current ? kGreen : kWhite);
    }
  }
};

std::vector<std::string> Placeholders() {
  return std::vector<std::string>(30, "----------");
}

TEST_F(PictureTest, InitialPictureShowsEveryColumnAtZeroWithLabelsAndPlaceholders) {
  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();

  for (int column = 0; column < 10; ++column)
    ExpectColumn(column, 0);
  ExpectCaptions("0000000000");
  const std::string labels = "FEDCBA9876543210";
  // Labels step four text rows, 32 pixels, just as the cells do: F covers pixel rows 112 to 119
  // beside the cell from 100 to 125, and 0 covers 592 to 599 beside the one from 580 to 605.
  for (int n = 1; n <= 16; ++n)
    ExpectText(4 * n + 11, 12, labels.substr(n - 1, 1), kWhite);
  ExpectHistory(Placeholders(), "");
  EXPECT_EQ(TheDisplay().drawing.foreground, 15u);
  // The activity mark is never drawn before the first frame.
  for (int y = 50; y <= 60; ++y) {
    for (int x = 50; x <= 60; ++x)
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
  for (int column = 0; column < 10; ++column) {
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
  const std::vector<std::uint8_t> before = TheDisplay().ScreenSurface;
  TheDisplay().ChangedRows.assign(700, 0);
  grid.ShowTag("0ABC00FF12");
  EXPECT_EQ(TheDisplay().ScreenSurface, before);
  // Every column is redrawn anyway: its rows are marked for the screen.
  EXPECT_EQ(TheDisplay().ChangedRows[100], 1);
  // Row 100 is the top edge of the cells for 15 and row 605 the bottom edge of those for 0, so the
  // two checks cover both ends of the grid.
  EXPECT_EQ(TheDisplay().ChangedRows[605], 1);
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
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(history.Entry(n), expected[static_cast<std::size_t>(n - 1)]) << "position " << n;
  }
  // The tag given last is the green one even when it is not at the bottom: in RepeatStaysInPlace
  // it is entry 29, above BBBBBBBBBB.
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

// Bytes for one pass of the cycle; each byte taken also records what the
// activity mark looked like at that moment.
struct MarkProbe {
  std::string bytes;
  std::size_t next = 0;
  std::vector<std::uint8_t> markSeen;
};
// ProbeByte takes no arguments, so it finds its probe through this pointer, which must be set
// before the reader asks for a byte.
MarkProbe* g_probe = nullptr;

int ProbeByte() {
  // Recorded before the check for the end, so a request for a tenth byte would add a tenth sample
  // and the comparison with nine would fail.
  g_probe->markSeen.push_back(
      TheDisplay().ScreenSurface[static_cast<std::size_t>(55 * TheDisplay().width + 55)]);
  if (g_probe->next >= g_probe->bytes.size())
    return -1;
  // Without the cast, byte 0xFF could come out as -1, the value returned when no bytes are left.
  return static_cast<unsigned char>(g_probe->bytes[g_probe->next++]);
}

TEST_F(PictureTest, ActivityMarkIsGreenFromTheMarkerUntilAfterThePause) {
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once. 00 and 12 come before the marker FF FF; the last five bytes carry two digits each, high
  // half first.
  MarkProbe probe{std::string("\x00\x12\xFF\xFF\x01\x23\x45\x67\x89", 9), 0, {}};
  g_probe = &probe;
  TagFrameReader reader(&ProbeByte);
  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();

  auto start = std::chrono::steady_clock::now();
  RunOneFrame(reader, grid, history);
  auto elapsed = std::chrono::steady_clock::now() - start;
  g_probe = nullptr;

  // Four bytes up to the marker see the dark mark, the five identifier bytes
  // the green one; after the pass it is dark again and the tag is shown.
  const std::vector<std::uint8_t> expected = {0, 0, 0, 0, kGreen, kGreen, kGreen, kGreen, kGreen};
  EXPECT_EQ(probe.markSeen, expected);
  EXPECT_EQ(Pixel(55, 55), kBlack);
  EXPECT_EQ(Pixel(50, 50), kBlack);
  // Just a lower bound, since a pass may take longer on a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(25));
  EXPECT_EQ(reader.TagText(), "0123456789");
  // The tag's digits count up from 0, so column c must show value c.
  for (int column = 0; column < 10; ++column)
    ExpectColumn(column, column);
  EXPECT_EQ(history.Entry(30), "0123456789");
}

}  // namespace
}  // namespace tagomat::test
