// The X11 window on a real Xvfb: its properties, its events and what the
// refresh sends.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "display/core/display.h"
#include "display/x11/x11_driver.h"
#include "tests/display/x11/x11_harness.h"

namespace tagomat::test {
namespace {

std::uint8_t AllBlue(int, int) {
  return 1;
}

struct HintsCase {
  const char* name;
  const char* screen;
  bool sharedMemory;
  int flags;
  int maxWidth;
  int maxHeight;
};

class X11WindowHints : public ::testing::TestWithParam<HintsCase> {};

// The window may grow to the screen's size only where it can go full
// screen: shared memory, the switch allowed, and a 900-pixel-wide size or
// a server that scales the picture.
TEST_P(X11WindowHints, WindowHasTitleSizeHintsAndDeleteProtocol) {
  OpenDriver driver({.screen = GetParam().screen, .sharedMemory = GetParam().sharedMemory},
                    GetParam().flags);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  Display* display = driver.reader().display();
  Window window = driver.window();

  char* name = nullptr;
  ASSERT_TRUE(XFetchName(display, window, &name));
  EXPECT_STREQ(name, kTitle);
  XFree(name);

  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_EQ(attributes.width, kWidth);
  EXPECT_EQ(attributes.height, kHeight);
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_FALSE(attributes.override_redirect);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
  EXPECT_EQ(hints.flags & (PMinSize | PMaxSize | PResizeInc | PBaseSize),
            PMinSize | PMaxSize | PResizeInc | PBaseSize);
  EXPECT_EQ(hints.min_width, kWidth);
  EXPECT_EQ(hints.min_height, kHeight);
  EXPECT_EQ(hints.base_width, kWidth);
  EXPECT_EQ(hints.base_height, kHeight);
  EXPECT_EQ(hints.max_width, GetParam().maxWidth);
  EXPECT_EQ(hints.max_height, GetParam().maxHeight);
  EXPECT_EQ(hints.width_inc, 65536);
  EXPECT_EQ(hints.height_inc, 65536);

  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(display, window, &protocols, &count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(protocols[0], XInternAtom(display, "WM_DELETE_WINDOW", False));
  XFree(protocols);

  // The first picture is the all-black surface.
  EXPECT_TRUE(driver.WaitForPattern([](int, int) -> std::uint8_t { return 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, X11WindowHints,
    ::testing::Values(HintsCase{"FullScreenPossible", "900x768x24", true, 0, 900, 768},
                      HintsCase{"NoSwitch", "900x768x24", true, kDisplayNoFullScreenSwitch, 900,
                                700},
                      HintsCase{"NoFullScreenSize", "1024x768x24", true, 0, 1024, 768},
                      HintsCase{"NoSharedMemory", "900x768x24", false, 0, 900, 700}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The desktop's scale as a HiDPI desktop sets it: the Xft.dpi resource on
// the root window, GDK_SCALE in the environment, or both.
struct ScaleCase {
  const char* name;
  const char* xftDpi;    // nullptr: no resources at all
  const char* gdkScale;  // nullptr: not set
  int scale;
};

class X11HiDpiWindow : public ::testing::TestWithParam<ScaleCase> {
 protected:
  void TearDown() override { unsetenv("GDK_SCALE"); }
};

// At a whole scale of 2 or more the window is 900 x 700 at that scale, the
// picture pixel-multiplied and kept up to date; at 1 it is as it always was.
TEST_P(X11HiDpiWindow, WindowAndPictureTakeTheDesktopsScale) {
  const ScaleCase& row = GetParam();
  XvfbServer server({.screen = "1920x1440x24"});
  ASSERT_TRUE(server.running());
  if (row.xftDpi) {
    XReader setter;
    const std::string resources = std::string("Xft.dpi:\t") + row.xftDpi + "\n";
    XChangeProperty(setter.display(), DefaultRootWindow(setter.display()), XA_RESOURCE_MANAGER,
                    XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.c_str()),
                    static_cast<int>(resources.size()));
    XSync(setter.display(), False);
  }
  if (row.gdkScale)
    setenv("GDK_SCALE", row.gdkScale, 1);
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  Display* display = driver.reader().display();
  Window window = driver.window();
  const PicturePlace place = AtWholeFactor(row.scale, kWidth, kHeight);

  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_EQ(attributes.width, place.width);
  EXPECT_EQ(attributes.height, place.height);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
  EXPECT_EQ(hints.min_width, place.width);
  EXPECT_EQ(hints.min_height, place.height);
  EXPECT_EQ(hints.base_width, place.width);
  EXPECT_EQ(hints.base_height, place.height);

  std::string difference;
  auto shows = [&](Pattern pattern) {
    return WaitFor([&] {
      return ShowsPatternPlaced(driver.reader().Read(window, 0, place.height), place, pattern,
                                &difference);
    });
  };
  PaintSurface(Stripes);
  EXPECT_TRUE(shows(Stripes)) << difference;
  PaintSurface(AllBlue);
  EXPECT_TRUE(shows(AllBlue)) << difference;
}

INSTANTIATE_TEST_SUITE_P(Desktops, X11HiDpiWindow,
                         ::testing::Values(ScaleCase{"XftDpi192", "192", nullptr, 2},
                                           ScaleCase{"GdkScale2", nullptr, "2", 2},
                                           ScaleCase{"XftDpi96", "96", nullptr, 1},
                                           // A whole GDK_SCALE wins, as for GTK programs.
                                           ScaleCase{"GdkScale1OverXftDpi192", "192", "1", 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(X11Window, CloseButtonOnlySetsKeyArrived) {
  OpenDriver driver({});
  ASSERT_TRUE(driver.ok());
  Display* display = driver.reader().display();
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = driver.window();
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  ASSERT_TRUE(XSendEvent(display, driver.window(), False, NoEventMask, &message));
  XSync(display, False);

  EXPECT_TRUE(WaitFor(KeyArrived));
  // Some cycles later the window is still there and still shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(driver.reader().Viewable(driver.window()));
  PaintSurface(Stripes);
  EXPECT_TRUE(driver.WaitForPattern(Stripes));
}

// Ways of losing the window's contents; each must bring the whole picture
// back without any row having been marked.
enum class Loss { UnmapAndMap, ExposeEvent };

class X11WindowResend : public ::testing::TestWithParam<Loss> {};

TEST_P(X11WindowResend, WholePictureComesBack) {
  OpenDriver driver({});
  ASSERT_TRUE(driver.ok());
  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));

  Display* display = driver.reader().display();
  Window window = driver.window();
  // Overwrite the window from this client, behind the driver's back.
  XSetForeground(display, DefaultGC(display, 0), WhitePixel(display, 0));
  XFillRectangle(display, window, DefaultGC(display, 0), 0, 0, kWidth, kHeight);
  if (GetParam() == Loss::UnmapAndMap) {
    XUnmapWindow(display, window);
    XSync(display, False);
    XMapWindow(display, window);
  } else {
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.window = window;
    expose.xexpose.width = kWidth;
    expose.xexpose.height = kHeight;
    XSendEvent(display, window, False, ExposureMask, &expose);
  }
  XSync(display, False);
  EXPECT_TRUE(driver.WaitForPattern(Stripes));
}

INSTANTIATE_TEST_SUITE_P(Losses, X11WindowResend,
                         ::testing::Values(Loss::UnmapAndMap, Loss::ExposeEvent),
                         [](const auto& testCase) {
                           return testCase.param == Loss::UnmapAndMap ? "UnmapAndMap" : "Expose";
                         });

// Counted in the driver's cycles, not timed: the cycle after the window is
// uncovered answers the Expose, so the whole picture is back after it.
TEST(X11Window, UncoveredWindowIsWholeAfterOneCycle) {
  OpenDriver driver({});
  ASSERT_TRUE(driver.ok());
  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));
  Display* display = driver.reader().display();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, 0);
  Window cover =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  // Another cycle may slip in before the test looks; then it tries again.
  bool looked = false;
  for (int attempt = 0; attempt < 5 && !looked; ++attempt) {
    XMapRaised(display, cover);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    X11Driver().lock();
    // The Expose is on its way to the driver when the unmap is done.
    XUnmapWindow(display, cover);
    XSync(display, False);
    unsigned long uncoveredAt = RefreshCyclesDone();
    X11Driver().unlock();
    unsigned long cycles = uncoveredAt;
    while (cycles == uncoveredAt) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      X11Driver().lock();
      cycles = RefreshCyclesDone();
      if (cycles == uncoveredAt + 1) {
        // Held under the lock: no further cycle can send anything now.
        std::string difference;
        EXPECT_TRUE(ShowsPattern(driver.reader().Read(driver.window(), 0, kHeight), 0, Stripes,
                                 &difference))
            << difference;
        looked = true;
      }
      X11Driver().unlock();
    }
  }
  EXPECT_TRUE(looked);
  XDestroyWindow(display, cover);
}

// Only what changed in marked rows goes out: the window, overwritten from
// another client, gets back exactly the changed pixels and nothing else,
// not even the rest of their rows or a marked row drawn with its old pixels.
TEST(X11Window, SendsOnlyChangedPixelsOfMarkedRows) {
  OpenDriver driver({});
  ASSERT_TRUE(driver.ok());
  PaintSurface(AllBlue);
  ASSERT_TRUE(driver.WaitForPattern(AllBlue));

  Display* display = driver.reader().display();
  XSetForeground(display, DefaultGC(display, 0), WhitePixel(display, 0));
  XFillRectangle(display, driver.window(), DefaultGC(display, 0), 0, 0, kWidth, kHeight);
  XSync(display, False);
  X11Driver().lock();
  for (int y = 300; y <= 302; ++y) {
    for (int x = 100 + y - 300; x < 200; ++x)
      TheDisplay().ScreenSurface[static_cast<std::size_t>(y * kWidth + x)] = 2;
  }
  X11Driver().unlock();
  MarkRows(300, 310);

  // One band as wide as the union of the rows' changes, columns 100 to 199:
  // within it the window shows the surface, blue and green; outside it
  // stays white, as do the rows around and the unchanged marked rows.
  const Rgb white{255, 255, 255};
  auto rowShows = [&](int row) {
    WindowPicture picture = driver.reader().Read(driver.window(), row, 1);
    for (int x = 0; x < picture.width; ++x) {
      bool inBand = row >= 300 && row <= 302 && x >= 100 && x < 200;
      Rgb want = !inBand ? white : kBaseColours[x < 100 + row - 300 ? 1 : 2];
      if (!(picture.at(x, 0) == want))
        return false;
    }
    return !picture.pixels.empty();
  };
  ASSERT_TRUE(WaitFor([&] { return rowShows(302); }));
  // A few more cycles must not send anything else.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int row : {0, 299, 300, 301, 302, 303, 310, 699})
    EXPECT_TRUE(rowShows(row)) << "row " << row;
}

struct KeyCase {
  const char* name;
  KeySym key;
  bool arrives;
  KeySym heldDown = NoSymbol;  // a modifier held while the key goes down and up
};

class X11WindowKeys : public ::testing::TestWithParam<KeyCase> {};

// Real key events through the server's input path, to the focused window.
TEST_P(X11WindowKeys, KeyArrivedOnlyForKeysWithATranslation) {
  OpenDriver driver({});
  ASSERT_TRUE(driver.ok());
  Display* display = driver.reader().display();
  XSetInputFocus(display, driver.window(), RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  // Let the driver see its focus before the key comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  KeyCode code = XKeysymToKeycode(display, GetParam().key);
  ASSERT_NE(code, 0);
  KeyCode held =
      GetParam().heldDown != NoSymbol ? XKeysymToKeycode(display, GetParam().heldDown) : 0;
  if (held != 0)
    XTestFakeKeyEvent(display, held, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (held != 0)
    XTestFakeKeyEvent(display, held, False, 0);
  XSync(display, False);
  if (GetParam().arrives) {
    EXPECT_TRUE(WaitFor(KeyArrived));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(KeyArrived());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, X11WindowKeys,
                         ::testing::Values(KeyCase{"Letter", XK_a, true},
                                           KeyCase{"Arrow", XK_Left, true},
                                           KeyCase{"F10", XK_F10, true},
                                           KeyCase{"Shift", XK_Shift_L, false},
                                           KeyCase{"Alt", XK_Alt_L, false},
                                           // The copy keys count as keys all the same.
                                           KeyCase{"CtrlC", XK_c, true, XK_Control_L},
                                           KeyCase{"CtrlInsert", XK_Insert, true, XK_Control_L}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(X11Window, OpenFailsWithoutServerAndCloseIsSafe) {
  PrepareDisplay();
  const std::string name = UnusedDisplayName();
  setenv("DISPLAY", name.c_str(), 1);
  std::string failure;
  EXPECT_EQ(X11Driver().open(TheDisplay(), kTitle, kWidth, kHeight, 8, 0, 0, failure), -1);
  EXPECT_EQ(failure, "X server " + name + " cannot be reached");
  X11Driver().close();
  X11Driver().close();
  unsetenv("DISPLAY");
}

TEST(X11Window, OpenRefusesSurfacesItCannotShow) {
  XvfbServer server{XvfbOptions{}};
  ASSERT_TRUE(server.running());
  PrepareDisplay();
  std::string failure;
  EXPECT_EQ(X11Driver().open(TheDisplay(), kTitle, 640, 480, 8, 0, 0, failure), -1);
  EXPECT_EQ(failure, "the X11 window shows only 900 x 700 at 8 bits");
  X11Driver().close();
  // The driver is still usable afterwards.
  EXPECT_EQ(X11Driver().open(TheDisplay(), kTitle, kWidth, kHeight, 8, 0, 0, failure), 0);
  X11Driver().close();
}

}  // namespace
}  // namespace tagomat::test
