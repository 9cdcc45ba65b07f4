// The display core: palette, title, opening and the driver choice, the
// nesting lock and the pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "tests/support/test_driver.h"

namespace tagomat::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(DefaultPaletteTest, TextModeColours) {
  constexpr std::array<Rgb, 16> kExpected = {{
      {0, 0, 0},
      {0, 0, 170},
      {0, 170, 0},
      {0, 170, 170},
      {170, 0, 0},
      {170, 0, 170},
      {170, 85, 0},
      {170, 170, 170},
      {85, 85, 85},
      {85, 85, 255},
      {85, 255, 85},
      {85, 255, 255},
      {255, 85, 85},
      {255, 85, 255},
      {255, 255, 85},
      {255, 255, 255},
  }};
  // The first 16 entries are compared one by one. Brown at 6 is {170, 85, 0}, its green halved, so
  // it does not follow the 0 or 170 pattern of its neighbours.
  for (std::size_t i = 0; i < kExpected.size(); ++i)
    EXPECT_EQ(DefaultPalette()[i], kExpected[i]) << "index " << i;
  // The colours the program draws with.
  EXPECT_EQ(DefaultPalette()[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(DefaultPalette()[10], (Rgb{85, 255, 85}));
  EXPECT_EQ(DefaultPalette()[12], (Rgb{255, 85, 85}));
  EXPECT_EQ(DefaultPalette()[15], (Rgb{255, 255, 255}));
}

TEST(DefaultPaletteTest, GreyRampRingsAndBlackTail) {
  constexpr std::array<std::uint8_t, 16> kGreys = {0,   20,  32,  44,  56,  68,  80,  97,
                                                   113, 129, 145, 161, 182, 202, 226, 255};
  for (std::size_t i = 0; i < kGreys.size(); ++i)
    EXPECT_EQ(DefaultPalette()[16 + i], (Rgb{kGreys[i], kGreys[i], kGreys[i]})) << 16 + i;
  // The first ring starts at full blue and passes red, yellow and green.
  EXPECT_EQ(DefaultPalette()[32], (Rgb{0, 0, 255}));
  // Blue at 32, red at 40 and green at 48 lie 8 entries apart, so a ring has 24 hues. That puts
  // the third ring at 32 + 2 * 24 = 80 and the end of the ninth at 32 + 9 * 24 - 1 = 247.
  EXPECT_EQ(DefaultPalette()[40], (Rgb{255, 0, 0}));
  EXPECT_EQ(DefaultPalette()[44], (Rgb{255, 255, 0}));
  EXPECT_EQ(DefaultPalette()[48], (Rgb{0, 255, 0}));
  // The pale ring of the high intensity group, and the last ring's last hue.
  EXPECT_EQ(DefaultPalette()[80], (Rgb{182, 182, 255}));
  EXPECT_EQ(DefaultPalette()[247], (Rgb{44, 48, 64}));
  for (std::size_t i = 248; i < 256; ++i)
    EXPECT_EQ(DefaultPalette()[i], (Rgb{0, 0, 0})) << i;
}

// The surface's bytes come zeroed without being written; bytes made again in
// capacity that held pixels before must be zero all the same.
TEST(SurfaceBytesTest, BytesMadeWithoutValueAreZeroAlsoInReusedCapacity) {
  SurfaceBytes bytes(64);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{7});
  // Shrinking keeps the capacity, so growing back to 64 lands on memory that still holds sevens.
  // Bytes 0 to 7 survive as 7, and bytes 8 to 63 must be zeroed by the resize itself.
  bytes.resize(8);
  bytes.resize(64);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i], i < 8 ? 7 : 0) << i;
  // A value that is passed explicitly must still be used, not replaced by the zero of the bytes
  // made without one.
  bytes.assign(16, 9);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 9; }));
}

TEST(WindowTitleTest, FromExecutablePath) {
  struct Case {
    const char* path;
    const char* title;
  };
  // The title is the part after the last slash, cut at its last dot. So "tag.monitor.bin" loses
  // only ".bin", while ".monitor" has its only dot in front and leaves nothing.
  const Case cases[] = {
      {"/usr/local/bin/tag.monitor.bin", "tag.monitor"},
      {"/usr/bin/monitor", "monitor"},
      {"/usr/bin/.monitor", ""},
      {"monitor.bin", "monitor"},
      {"/usr/bin/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TitleFromExecutablePath(c.path), c.title) << c.path;
}

TEST(WindowTitleTest, OnlyTheFirst126BytesOfThePathCount) {
  // The slash, the 115 letters and the second slash take 117 bytes, and "abcde.fgh" fills bytes
  // 118 to 126. With ".bin" beyond the limit, the last dot seen is the one before "fgh", which
  // gives "abcde" and not "abcde.fgh".
  std::string path = "/" + std::string(115, 'd') + "/abcde.fgh.bin";
  EXPECT_EQ(TitleFromExecutablePath(path), "abcde");
}

TEST(WindowTitleTest, ThisProcessIsTitledAfterItsExecutable) {
  // The expected text is the name of the test executable, so renaming the build target means
  // changing it here too.
  EXPECT_EQ(WindowTitle(), "display_core_tests");
}

// The display and the driver log outlive a single test. Clearing the log before and closing the
// display after, even when an ASSERT has ended the test early, keeps one test's state out of the
// next.
class DisplayCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLog(); }
  void TearDown() override { CloseDisplay(); }
};

TEST_F(DisplayCoreTest, InvalidArgumentsAreRefusedAndChangeNothing) {
  struct Case {
    int width;
    int height;
    int depth;
  };
  // Each case spoils one value of the valid 900 x 700 at depth 8, so a refusal can only come from
  // that value.
  const Case cases[] = {{900, 700, 7}, {0, 700, 8}, {900, 0, 8}, {-1, 700, 8}, {900, 700, 0}};
  const std::array<PresentationDriver*, 1> drivers = {&FirstTestDriver()};
  for (const Case& c : cases) {
    ASSERT_EQ(OpenTestDisplay(), 0);
    // A marked pixel shows that the refused call neither cleared nor remade the surface. The empty
    // call log below shows that it did not reach a driver either.
    TheDisplay().ScreenSurface[5] = 9;
    EXPECT_EQ(OpenDisplayWithDrivers(drivers, c.width, c.height, c.depth, 0, 0, 0), 1)
        << c.width << " x " << c.height << " @ " << c.depth;
    EXPECT_TRUE(DisplayIsOpen());
    EXPECT_TRUE(Log().calls.empty());
    EXPECT_EQ(TheDisplay().width, 900);
    EXPECT_EQ(TheDisplay().ScreenSurface[5], 9);
  }
}

TEST_F(DisplayCoreTest, StateAfterOpen) {
  // This opens directly and not through OpenTestDisplay, which leaves an empty log behind. The
  // palette and lock counts of the opening itself are checked below.
  const std::array<PresentationDriver*, 1> drivers = {&FirstTestDriver()};
  ASSERT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 0);
  const DisplayState& display = TheDisplay();
  EXPECT_TRUE(DisplayIsOpen());
  EXPECT_EQ(OpenDriver(), &FirstTestDriver());
  EXPECT_EQ(display.drawing.foreground, 15u);
  EXPECT_EQ(display.drawing.background, 0u);
  EXPECT_EQ(display.drawing.clip.left, 0);
  EXPECT_EQ(display.drawing.clip.top, 0);
  // The clip bounds are inclusive, so the right one is 900 - 1 and the bottom one 700 - 1.
  EXPECT_EQ(display.drawing.clip.right, 899);
  EXPECT_EQ(display.drawing.clip.bottom, 699);
  ASSERT_EQ(display.ScreenSurface.size(), 900u * 700u);
  EXPECT_TRUE(std::all_of(display.ScreenSurface.begin(), display.ScreenSurface.end(),
                          [](std::uint8_t pixel) { return pixel == 0; }));
  ASSERT_EQ(display.ChangedRows.size(), 700u);
  EXPECT_TRUE(std::all_of(display.ChangedRows.begin(), display.ChangedRows.end(),
                          [](std::uint8_t flag) { return flag != 0; }));
  EXPECT_EQ(display.DisplayPalette, DefaultPalette());
  EXPECT_EQ(Log().paletteEntries, 256);
  EXPECT_EQ(Log().sent, DefaultPalette());
  // The palette went in under one lock.
  EXPECT_EQ(Log().locks, 1);
  EXPECT_EQ(Log().unlocks, 1);
}

TEST_F(DisplayCoreTest, DriverChoiceTriesTwoPassesAndClosesEveryRefusal) {
  // Only the second driver accepts, and only in full screen at rate 0.
  Log().accept = [](const std::string& driver, int flags, int rate) {
    // The flags are compared whole, so the caller's own flag has to be kept when the second pass
    // adds full screen.
    return driver == "second" && flags == (kDisplayNoFullScreenSwitch | kDisplayFullScreen) &&
           rate == 0;
  };
  const std::array<PresentationDriver*, 2> drivers = {&FirstTestDriver(), &SecondTestDriver()};
  ASSERT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, kDisplayNoFullScreenSwitch, 60), 0);
  const int window = kDisplayNoFullScreenSwitch;
  const int full = kDisplayNoFullScreenSwitch | kDisplayFullScreen;
  // The outer loop is the window pass, then the full screen pass; inside it come the drivers in
  // list order, each at the requested rate and then at rate 0. That makes 8 opens, and the 7
  // refused ones are each followed by a close: 15 calls.
  const std::vector<DriverCall> expected = {
      {"first", "open", window, 60}, {"first", "close", 0, 0},       {"first", "open", window, 0},
      {"first", "close", 0, 0},      {"second", "open", window, 60}, {"second", "close", 0, 0},
      {"second", "open", window, 0}, {"second", "close", 0, 0},      {"first", "open", full, 60},
      {"first", "close", 0, 0},      {"first", "open", full, 0},     {"first", "close", 0, 0},
      {"second", "open", full, 60},  {"second", "close", 0, 0},      {"second", "open", full, 0},
  };
  EXPECT_EQ(Log().calls, expected);
  EXPECT_EQ(OpenDriver(), &SecondTestDriver());
  // Each record keeps its own reason: the refusal of its last try, none once it opened.
  EXPECT_EQ(FirstTestDriver().failure, RefusalOf("first", full, 0));
  // The second driver was refused three times before it opened, so a successful open has to clear
  // the earlier reason.
  EXPECT_EQ(SecondTestDriver().failure, "");
  // A driver without setPaletteEntry still gets the palette in DisplayPalette.
  EXPECT_EQ(TheDisplay().DisplayPalette, DefaultPalette());
}

TEST_F(DisplayCoreTest, NoDriverOpensLeavesTheDisplayClosed) {
  Log().accept = [](const std::string&, int, int) { return false; };
  const std::array<PresentationDriver*, 2> drivers = {&FirstTestDriver(), &SecondTestDriver()};
  EXPECT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 1);
  // Two passes, two drivers and two rates make 8 tries, each an open and a close. The second try
  // at rate 0 is made even though the requested rate is already 0.
  EXPECT_EQ(Log().calls.size(), 16u);
  EXPECT_EQ(FirstTestDriver().failure, RefusalOf("first", kDisplayFullScreen, 0));
  EXPECT_EQ(SecondTestDriver().failure, RefusalOf("second", kDisplayFullScreen, 0));
  EXPECT_FALSE(DisplayIsOpen());
  EXPECT_TRUE(TheDisplay().ScreenSurface.empty());
}

TEST_F(DisplayCoreTest, ReopeningClosesTheOpenDriverFirst) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  const std::array<PresentationDriver*, 1> drivers = {&SecondTestDriver()};
  ASSERT_EQ(OpenDisplayWithDrivers(drivers, 900, 700, 8, 0, 0, 0), 0);
  // The indexing below needs two entries, so a shorter log must end the test here.
  ASSERT_GE(Log().calls.size(), 2u);
  EXPECT_EQ(Log().calls[0], (DriverCall{"first", "close", 0, 0}));
  EXPECT_EQ(Log().calls[1], (DriverCall{"second", "open", 0, 0}));
  // TearDown closes once more after this, so CloseDisplay has to accept a display that is already
  // closed.
  CloseDisplay();
  EXPECT_EQ(Log().calls.back(), (DriverCall{"second", "close", 0, 0}));
  EXPECT_FALSE(DisplayIsOpen());
}

TEST_F(DisplayCoreTest, NestedLockTakesTheDriverLockOnce) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  LockSurface();
  LockSurface();
  EXPECT_EQ(Log().locks, 1);
  // The range (1, 0) is empty and marks no row, which leaves only the nesting to be tested. The
  // driver's unlock comes when the last of the two locks is given back.
  UnlockSurface(1, 0);
  EXPECT_EQ(Log().unlocks, 0);
  UnlockSurface(1, 0);
  EXPECT_EQ(Log().locks, 1);
  EXPECT_EQ(Log().unlocks, 1);
}

TEST_F(DisplayCoreTest, UnlockMarksRows) {
  struct Case {
    int first;
    int last;
    int markedFirst;  // markedFirst > markedLast: nothing marked
    int markedLast;
  };
  // A negative first row becomes 0, and a last row of -1 means the bottom row, so (690, -1) marks
  // 690 to 699. A last row past the bottom is not cut back: (0, 700) marks nothing at all.
  const Case cases[] = {
      {5, 9, 5, 9},         {-3, 4, 0, 4}, {690, -1, 690, 699}, {-1, -1, 0, 699},
      {699, 699, 699, 699}, {10, 9, 1, 0}, {0, 700, 1, 0},      {800, 900, 1, 0},
  };
  for (const Case& c : cases) {
    // Opening again for each case starts it with unmarked rows; otherwise the marks of the case
    // before would remain.
    ASSERT_EQ(OpenTestDisplay(), 0);
    LockSurface();
    UnlockSurface(c.first, c.last);
    const auto& rows = TheDisplay().ChangedRows;
    for (int y = 0; y < 700; ++y) {
      bool expected = y >= c.markedFirst && y <= c.markedLast;
      ASSERT_EQ(rows[static_cast<std::size_t>(y)] != 0, expected)
          << "UnlockSurface(" << c.first << ", " << c.last << ") row " << y;
    }
  }
}

class DisplayPauseTest : public DisplayCoreTest {
 protected:
  // One test sets the flag from a second thread, so both helpers hold the driver mutex while they
  // touch it.
  void SetKeyArrived(bool value) {
    std::lock_guard<std::mutex> guard(TestDriverMutex());
    TheDisplay().KeyArrived = value;
  }
  bool KeyArrived() {
    std::lock_guard<std::mutex> guard(TestDriverMutex());
    return TheDisplay().KeyArrived;
  }
  static long Timed(int milliseconds) {
    auto start = Clock::now();
    DisplayPause(milliseconds);
    // The cast drops fractions of a millisecond, and the lower bounds in the tests are set 1 ms
    // under the requested time.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
};

TEST_F(DisplayPauseTest, ShortPauseIgnoresKeys) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  SetKeyArrived(true);
  EXPECT_GE(Timed(25), 24);
  EXPECT_TRUE(KeyArrived());
  // No lock taken means the key flag was not looked at, which is why it is still set after the
  // pause.
  EXPECT_EQ(Log().locks, 0);
}

TEST_F(DisplayPauseTest, LongPauseLastsItsTime) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  long elapsed = Timed(120);
  EXPECT_GE(elapsed, 119);
  EXPECT_LT(elapsed, 1000);
  // Checked before each of the two 50 ms waits, not before the last 20 ms.
  EXPECT_EQ(Log().locks, 2);
}

TEST_F(DisplayPauseTest, LongPauseEndsAtOnceOnAKeyAndTakesIt) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  SetKeyArrived(true);
  // The bound is below one 50 ms wait, so the flag has to be checked before the first wait and not
  // after it.
  EXPECT_LT(Timed(120), 40);
  EXPECT_FALSE(KeyArrived());
}

TEST_F(DisplayPauseTest, WaitForKeyEndsWhenTheDriverRecordsOne) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  std::thread driverThread([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    SetKeyArrived(true);
  });
  long elapsed = Timed(-1);
  // The join must be reached on every path, since destroying a joinable thread ends the process.
  // No ASSERT may therefore stand between the thread's start and this line.
  driverThread.join();
  // The thread's 80 ms may begin before the clock is read in Timed, so a little less than 80 is
  // allowed.
  EXPECT_GE(elapsed, 75);
  EXPECT_LT(elapsed, 2000);
  EXPECT_FALSE(KeyArrived());
}

TEST_F(DisplayPauseTest, ZeroAndOtherNegativesReturnAtOnce) {
  ASSERT_EQ(OpenTestDisplay(), 0);
  EXPECT_LT(Timed(0), 20);
  // Only -1 waits for a key; -5 stands for the other negative values, which must not wait.
  EXPECT_LT(Timed(-5), 20);
}

}  // namespace
}  // namespace tagomat::test
