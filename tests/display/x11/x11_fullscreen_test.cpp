// The full-screen switch by Alt+Enter, on screens with and without a
// 900-pixel-wide size.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "tests/display/x11/x11_harness.h"

namespace tagomat::test {
namespace {

// What sets the switch off: the keys, or a size forced on the window the
// way a window manager's maximise does.
enum class Trigger { AltEnter, ForcedSize };

void Request(Trigger trigger, Display* display, Window window) {
  if (trigger == Trigger::AltEnter) {
    PressAltEnter(display);
    return;
  }
  // Larger than the 900 x 700 window in both directions. XSync returns once the server has
  // processed the request.
  XResizeWindow(display, window, 1000, 740);
  XSync(display, False);
}

std::string TriggerName(Trigger trigger) {
  return trigger == Trigger::AltEnter ? "AltEnter" : "ForcedSize";
}

// Compared as a whole, so a wait on it ends only when position, size, redirect flag and mapping
// all match at once; a half-finished switch does not pass.
struct Geometry {
  int x;
  int y;
  int width;
  int height;
  bool overrideRedirect;
  bool viewable;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

Geometry GeometryOf(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  return Geometry{attributes.x,
                  attributes.y,
                  attributes.width,
                  attributes.height,
                  attributes.override_redirect != False,
                  attributes.map_state == IsViewable};
}

void Focus(OpenDriver& driver) {
  FocusWindow(driver.reader().display(), driver.window());
}

constexpr Geometry kWindow{0, 0, kWidth, kHeight, false, true};

class X11FullScreen : public ::testing::TestWithParam<Trigger> {};

TEST_P(X11FullScreen, CoversTheScreenAndAltEnterBringsTheWindowBack) {
  // The screen is exactly as wide as the picture, so only rows are left over.
  OpenDriver driver({.screen = "900x768x24"});
  ASSERT_TRUE(driver.ok());
  Display* display = driver.reader().display();
  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));
  // The server sends key events to the window with the focus, so this comes before Alt+Enter is
  // pressed.
  Focus(driver);

  Request(GetParam(), display, driver.window());
  constexpr Geometry kFullScreen{0, 0, 900, 768, true, true};
  // Waiting for the viewable state comes before reading pixels, because XGetImage refuses an
  // unmapped window.
  ASSERT_TRUE(WaitFor([&] { return GeometryOf(display, driver.window()) == kFullScreen; }));
  // The picture sits (768 - 700) / 2 rows down, black above and below.
  EXPECT_TRUE(driver.WaitForPattern(Stripes, 34, 768));
  // The wait above only tells whether the pattern appeared; this extra read supplies the
  // difference for the failure message.
  std::string difference;
  EXPECT_TRUE(ShowsPattern(driver.reader().Read(driver.window(), 0, 768), 34, Stripes, &difference))
      << difference;

  // The keys end full screen for both triggers, and the window must return to 900 x 700 even when
  // a forced 1000 x 740 started the switch.
  PressAltEnter(display);
  ASSERT_TRUE(WaitFor([&] { return GeometryOf(display, driver.window()) == kWindow; }));
  EXPECT_TRUE(driver.WaitForPattern(Stripes));
}

INSTANTIATE_TEST_SUITE_P(Triggers, X11FullScreen,
                         ::testing::Values(Trigger::AltEnter, Trigger::ForcedSize),
                         [](const auto& testCase) { return TriggerName(testCase.param); });

struct FallbackCase {
  const char* name;
  const char* screen;
  bool sharedMemory;
  Trigger trigger;
};

class X11FullScreenRefused : public ::testing::TestWithParam<FallbackCase> {};

// Without a 900-pixel-wide size, or without shared memory, the switch
// changes nothing: the window is neither taken down nor moved.
TEST_P(X11FullScreenRefused, WindowStaysAsItIs) {
  OpenDriver driver({.screen = GetParam().screen, .sharedMemory = GetParam().sharedMemory});
  ASSERT_TRUE(driver.ok());
  Display* display = driver.reader().display();
  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));
  // Selected on the reading connection before the request, since the server reports an unmapping
  // only to clients that had already asked for it.
  XSelectInput(display, driver.window(), StructureNotifyMask);
  Focus(driver);

  Request(GetParam().trigger, display, driver.window());
  // A forced size stays; the picture is at the window's top left.
  Geometry expected = kWindow;
  if (GetParam().trigger == Trigger::ForcedSize) {
    expected.width = 1000;
    expected.height = 740;
  }
  // Stays true once set, so later events in the queue cannot hide an unmapping.
  bool unmapped = false;
  // Expected to run out its 300 ms, so the result is ignored; it ends early only if an unmapping
  // is seen. XPending guards XNextEvent, which would block on an empty queue.
  WaitFor(
      [&] {
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          unmapped = unmapped || event.type == UnmapNotify;
        }
        return unmapped;
      },
      std::chrono::milliseconds(300));
  // Catches a window taken down and mapped again, which the final geometry alone would not show.
  EXPECT_FALSE(unmapped);
  EXPECT_EQ(GeometryOf(display, driver.window()), expected);
  // Painted again after the request, to show that drawing still reaches the window; 740 rows are
  // read after a forced size, 700 otherwise.
  PaintSurface(Stripes);
  EXPECT_TRUE(WaitFor([&] {
    return ShowsPattern(driver.reader().Read(driver.window(), 0, expected.height), 0, Stripes);
  }));
}

// The refusal conditions are separated: the first two screens have shared memory but not the
// width, the last has the width but no shared memory.
INSTANTIATE_TEST_SUITE_P(
    Screens, X11FullScreenRefused,
    ::testing::Values(FallbackCase{"NoSuchSize", "1024x768x24", true, Trigger::AltEnter},
                      FallbackCase{"NoSuchSizeForced", "1024x768x24", true, Trigger::ForcedSize},
                      FallbackCase{"NoSharedMemory", "900x768x24", false, Trigger::AltEnter}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tagomat::test
