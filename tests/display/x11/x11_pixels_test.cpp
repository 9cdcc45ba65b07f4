// The sixteen base colours on servers of every pixel format the driver
// converts to, with shared-memory and with plain images.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "tests/display/x11/x11_harness.h"

namespace tagomat::test {
namespace {

// The first three fields after the name set up the server or say what it must offer; sharedMemory
// does both, as the option and as the expected answer.
struct FormatCase {
  const char* name;
  const char* screen;
  bool sharedMemory;
  int depth;
  int visualClass;
};

class X11Pixels : public ::testing::TestWithParam<FormatCase> {};

// Checks the server first and the picture second, so a case cannot pass on a server of another
// format than its name says.
TEST_P(X11Pixels, SurfaceShowsItsPaletteColours) {
  const FormatCase& format = GetParam();
  OpenDriver driver({.screen = format.screen, .sharedMemory = format.sharedMemory});
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();

  // The server really is of the kind this case is about.
  Display* display = driver.reader().display();
  EXPECT_EQ(DefaultDepth(display, 0), format.depth);
  EXPECT_EQ(DefaultVisual(display, 0)->c_class, format.visualClass);
  int opcode = 0;
  int eventBase = 0;
  int errorBase = 0;
  // Asks only whether the server has the extension. Without it the driver is left with plain
  // images.
  EXPECT_EQ(XQueryExtension(display, "MIT-SHM", &opcode, &eventBase, &errorBase) != False,
            format.sharedMemory);

  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));
  std::string difference;
  // WaitForPattern() keeps no difference, so the window is read once more. This also shows that
  // the picture stayed after it first matched.
  EXPECT_TRUE(
      ShowsPattern(driver.reader().Read(driver.window(), 0, kHeight), 0, Stripes, &difference))
      << difference;
}

// Each depth runs with and without shared memory. At depth 8 the visual is PseudoColor, where
// pixels are colormap indices, so the colours also depend on the palette that OpenDriver sends.
INSTANTIATE_TEST_SUITE_P(
    Servers, X11Pixels,
    ::testing::Values(FormatCase{"Depth24Shared", "900x700x24", true, 24, TrueColor},
                      FormatCase{"Depth24Plain", "900x700x24", false, 24, TrueColor},
                      FormatCase{"Depth16Shared", "900x700x16", true, 16, TrueColor},
                      FormatCase{"Depth16Plain", "900x700x16", false, 16, TrueColor},
                      FormatCase{"Depth15Shared", "900x700x15", true, 15, TrueColor},
                      FormatCase{"Depth15Plain", "900x700x15", false, 15, TrueColor},
                      FormatCase{"Depth8Shared", "900x700x8", true, 8, PseudoColor},
                      FormatCase{"Depth8Plain", "900x700x8", false, 8, PseudoColor}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tagomat::test
