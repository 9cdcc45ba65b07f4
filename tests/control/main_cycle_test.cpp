// One pass of the main cycle on a real display surface: the activity mark
// while the frame comes in, then the identifier on the grid and in the list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/main_cycle.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "reader/tag_reader.h"
#include "tests/display/picture/picture_checks.h"

namespace tagomat::test {
namespace {

using MainCycleTest = PictureTest;

// Bytes for one pass of the cycle; each byte taken also records what the
// activity mark looked like at that moment.
struct MarkProbe {
  std::string bytes;
  std::size_t next = 0;
  std::vector<std::uint8_t> markSeen;
};

// Gives one byte per read, so that each byte sees the mark as it was then.
SourceRead ProbeByte(MarkProbe& probe, std::uint8_t* into) {
  probe.markSeen.push_back(
      TheDisplay().ScreenSurface[static_cast<std::size_t>(55 * TheDisplay().width + 55)]);
  if (probe.next >= probe.bytes.size())
    return {0, false};
  into[0] = static_cast<std::uint8_t>(probe.bytes[probe.next++]);
  return {1, false};
}

TEST_F(MainCycleTest, ActivityMarkIsGreenFromTheMarkerUntilAfterThePause) {
  MarkProbe probe{std::string("\x00\x12\xFF\xFF\x01\x23\x45\x67\x89", 9), 0, {}};
  TagFrameReader reader([&probe](std::uint8_t* into, int) { return ProbeByte(probe, into); });
  DigitGrid grid;
  TagHistory history;
  grid.DrawInitial();
  history.InitialiseAndDraw();

  auto start = std::chrono::steady_clock::now();
  RunOneFrame(reader, grid, history);
  auto elapsed = std::chrono::steady_clock::now() - start;

  // Four bytes up to the marker see the dark mark, the five identifier bytes
  // the green one; after the pass it is dark again and the tag is shown.
  const std::vector<std::uint8_t> expected = {0, 0, 0, 0, kGreen, kGreen, kGreen, kGreen, kGreen};
  EXPECT_EQ(probe.markSeen, expected);
  EXPECT_EQ(Pixel(55, 55), kBlack);
  EXPECT_EQ(Pixel(50, 50), kBlack);
  EXPECT_GE(elapsed, std::chrono::milliseconds(25));
  EXPECT_EQ(reader.TagText(), "0123456789");
  for (int column = 0; column < 10; ++column)
    ExpectColumn(column, column);
  EXPECT_EQ(history.Entry(30), "0123456789");
}

}  // namespace
}  // namespace tagomat::test
