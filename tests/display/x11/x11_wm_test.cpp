// The window among real window managers, each on a server of its own: the
// full-screen switch and a maximise request must always end in a picture
// the user can see and a screen the user can leave.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <fstream>
#include <sstream>

#include "tests/display/x11/x11_harness.h"
#include "tests/support/desktop.h"
#include "tests/support/program.h"

namespace tagomat::test {
namespace {

struct DesktopCase {
  const char* name;
  Manager manager;
  const char* screen;
  // Whether typed keys can reach a window: a headless weston has no
  // keyboard, and its window manager takes the X focus back from any
  // window the compositor did not focus.
  bool keyboard = true;
  // Whether the manager sizes every window it maps (to its tile).
  bool tiles = false;
};

// Every manager on a large screen, where full screen scales the picture,
// and on one with a 900-pixel-wide size where it runs on Xvfb (weston's
// Xwayland takes its size from weston).
const DesktopCase kDesktops[] = {
    {"Openbox1280", Manager::Openbox, "1280x1024x24"},
    {"Openbox900", Manager::Openbox, "900x768x24"},
    {"Xfwm4_1280", Manager::Xfwm4, "1280x1024x24"},
    {"Xfwm4_900", Manager::Xfwm4, "900x768x24"},
    {"Icewm1280", Manager::Icewm, "1280x1024x24"},
    {"Icewm900", Manager::Icewm, "900x768x24"},
    {"I3_1280", Manager::I3, "1280x1024x24", true, true},
    {"I3_900", Manager::I3, "900x768x24", true, true},
    {"Weston1280", Manager::Weston, "1280x1024x24", false},
};

constexpr auto kSettleLimit = std::chrono::seconds(1) * kSlowBuild;
// One switch maps the window once; a manager may map its frame again.
constexpr int kMapsPerRequest = 3;

struct Point {
  int x;
  int y;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where the window is on the screen.
Point PositionOf(Display* display, Window window) {
  Point point{0, 0};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &point.x, &point.y,
                        &child);
  return point;
}

// As a user clicks into the window before typing or on its title bar.
void ClickInto(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Whether full screen can be had: a 900-pixel-wide size, or RENDER to
// scale the picture to the screen as it is.
bool FullScreenPossible(Display* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (XQueryExtension(display, "RENDER", &opcode, &event, &error))
    return true;
  XRRScreenConfiguration* config = XRRGetScreenInfo(display, DefaultRootWindow(display));
  if (!config)
    return false;
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  bool found = false;
  for (int i = 0; i < count; ++i)
    found = found || (sizes[i].width == 900 && (sizes[i].height == 700 || sizes[i].height == 768));
  XRRFreeScreenConfigInfo(config);
  return found;
}

enum class Presentation { Window, FullScreen };

// What the user has in front of them.
struct Look {
  bool good = false;
  Presentation presentation = Presentation::Window;
  std::string problem;
};

bool KeyboardFree(Display* display) {
  int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                              GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess)
    XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  return grabbed == GrabSuccess;
}

Look LookAt(XReader& reader, Window window) {
  Display* display = reader.display();
  Look look;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    look.problem = "the window is not viewable (" + std::to_string(window) + ", " +
                   std::to_string(attributes.map_state) + ")";
    return look;
  }
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned screenWidth = 0;
  unsigned screenHeight = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &screenWidth, &screenHeight,
               &border, &depth);
  PicturePlace place{0, 0, kWidth, kHeight, 1, 1};
  if (attributes.override_redirect) {
    look.presentation = Presentation::FullScreen;
    if (attributes.x != 0 || attributes.y != 0 ||
        attributes.width != static_cast<int>(screenWidth) ||
        attributes.height != static_cast<int>(screenHeight)) {
      look.problem = "an override-redirect window that does not cover the screen";
      return look;
    }
    place = FitPicture(attributes.width, attributes.height, kWidth, kHeight);
  } else if (!KeyboardFree(display)) {
    look.problem = "the keyboard is still grabbed with the picture in the window";
    return look;
  }
  // Read from the screen where the server has one (Xvfb); a rootless
  // Xwayland only has the window's own pixels.
  WindowPicture picture = reader.ReadShown(window);
  if (picture.pixels.empty())
    picture = reader.Read(window, 0, attributes.height);
  if (!ShowsPatternPlaced(picture, place, Stripes, &look.problem))
    return look;
  look.good = true;
  return look;
}

// Counts the maps of the window the reader watches, as they come.
int MapsSince(Display* display, Window window) {
  int maps = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window)
      ++maps;
  }
  return maps;
}

// Structure changes of the window since the last call: maps, unmaps,
// moves and sizes.
int ChangesSince(Display* display, Window window) {
  int changes = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.xany.window == window &&
        (event.type == MapNotify || event.type == UnmapNotify || event.type == ConfigureNotify))
      ++changes;
  }
  return changes;
}

// User and system time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14)
      utime = std::stol(field);
    if (i == 15)
      stime = std::stol(field);
  }
  return utime + stime;
}

// Waits for a good look; the last one seen otherwise.
Look SettledLook(XReader& reader, Window window) {
  Look look;
  WaitFor([&] { return (look = LookAt(reader, window)).good; }, kSettleLimit);
  return look;
}

// The test's own requests may meet a window the driver has just unmapped
// (focus, grabs); their errors are not faults. Errors of any other
// connection still go to the library's handler, which ends the process.
class ReaderErrorsIgnored {
 public:
  explicit ReaderErrorsIgnored(Display* display) {
    s_reader = display;
    s_previous = XSetErrorHandler(Handle);
  }
  ~ReaderErrorsIgnored() {
    XSetErrorHandler(s_previous);
    s_reader = nullptr;
  }
  ReaderErrorsIgnored(const ReaderErrorsIgnored&) = delete;
  ReaderErrorsIgnored& operator=(const ReaderErrorsIgnored&) = delete;

 private:
  static int Handle(Display* display, XErrorEvent* error) {
    return display == s_reader ? 0 : s_previous(display, error);
  }
  static inline Display* s_reader = nullptr;
  static inline XErrorHandler s_previous = nullptr;
};

// Ten Alt+Enter in a row: each ends, within the settle limit, in full screen
// and back in turn where full screen can be had, and changes nothing where
// it cannot.
void SwitchTenTimes(XReader& reader, Window window, bool tiles, Look& look) {
  Display* display = reader.display();
  bool fullScreenPossible = FullScreenPossible(display);
  // The keys typed below reach the window under this manager.
  ClickInto(display, window);
  KeyCode letter = XKeysymToKeycode(display, XK_a);
  XTestFakeKeyEvent(display, letter, True, 0);
  XTestFakeKeyEvent(display, letter, False, 0);
  XSync(display, False);
  ASSERT_TRUE(WaitFor(KeyArrived, kSettleLimit)) << "a typed key does not reach the window";
  MapsSince(display, window);

  for (int press = 1; press <= 10; ++press) {
    if (look.presentation == Presentation::Window)
      ClickInto(display, window);
    Point before = PositionOf(display, window);
    PressAltEnter(display);
    Presentation expected =
        fullScreenPossible && press % 2 == 1 ? Presentation::FullScreen : Presentation::Window;
    bool reached = WaitFor(
        [&] {
          look = LookAt(reader, window);
          return look.good && look.presentation == expected;
        },
        kSettleLimit);
    ASSERT_TRUE(reached) << "after Alt+Enter " << press << ": "
                         << (look.good ? "the other presentation" : look.problem);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    if (look.presentation == Presentation::Window && !tiles) {
      // Back as it was: a manager that lets windows float keeps its size.
      EXPECT_EQ(attributes.width, kWidth) << "after Alt+Enter " << press;
      EXPECT_EQ(attributes.height, kHeight) << "after Alt+Enter " << press;
    }
    int maps = MapsSince(display, window);
    EXPECT_LE(maps, kMapsPerRequest) << "after Alt+Enter " << press;
    if (!fullScreenPossible) {
      // Where full screen cannot be had, the keys change nothing at all.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(maps + MapsSince(display, window), 0) << "after Alt+Enter " << press;
      EXPECT_EQ(PositionOf(display, window), before) << "after Alt+Enter " << press;
    }
  }
}

class X11WindowManagers : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(X11WindowManagers, EverySwitchEndsViewableAndLeavable) {
  const DesktopCase& desktop = GetParam();
  if (std::string missing = MissingProgram(desktop.manager); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Desktop session(desktop.manager, desktop.screen);
  ASSERT_TRUE(session.ready()) << session.problem();
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  XReader& reader = driver.reader();
  Display* display = reader.display();
  Window window = driver.window();
  ReaderErrorsIgnored ignored(display);
  XSelectInput(display, window, StructureNotifyMask);
  PaintSurface(Stripes);
  Look look;
  ASSERT_TRUE(WaitFor([&] { return (look = LookAt(reader, window)).good; }))
      << "first picture: " << look.problem << "\n"
      << session.managerLog();
  if (desktop.keyboard)
    SwitchTenTimes(reader, window, desktop.tiles, look);
  if (HasFatalFailure())
    return;

  // A user's pause: a size forced right after a switch is kept as it is,
  // one forced later sets the switch off.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (look.presentation == Presentation::Window)
    ClickInto(display, window);
  RequestMaximise(display, window);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  look = SettledLook(reader, window);
  EXPECT_TRUE(look.good) << "after the maximise request: " << look.problem;
  EXPECT_LE(MapsSince(display, window), kMapsPerRequest) << "after the maximise request";
  if (FullScreenPossible(display) && desktop.keyboard && !desktop.tiles &&
      look.presentation == Presentation::Window) {
    // The manager refused; had it given the window another size, that
    // would have been the one switch to full screen (which a window the
    // keys cannot reach never makes).
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, kWidth) << "after the maximise request";
    EXPECT_EQ(attributes.height, kHeight) << "after the maximise request";
  }

  // Settled: nothing more happens to the window, and the server rests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ChangesSince(display, window);
  long before = session.serverPid() > 0 ? CpuTicks(session.serverPid()) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long ticks = session.serverPid() > 0 ? CpuTicks(session.serverPid()) - before : 0;
  EXPECT_EQ(ChangesSince(display, window), 0) << "the window keeps changing";
  // A tenth of a core: a resting server uses about 1 %, a loop of maps a
  // quarter and more.
  EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 10) << "the X server is busy";
  look = LookAt(reader, window);
  EXPECT_TRUE(look.good) << "at the end: " << look.problem;
}

INSTANTIATE_TEST_SUITE_P(Desktops, X11WindowManagers, ::testing::ValuesIn(kDesktops),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A compositing manager paints every window itself, from what it has been
// told was drawn: a full-screen window whose drawing it misses stays black
// for the user, however long the program runs.
TEST(X11CompositingManager, EverySwitchShowsTheWholePictureWithinASecond) {
  if (std::string missing = MissingProgram(Manager::Xfwm4); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Desktop session(Manager::Xfwm4, "900x768x24");
  ASSERT_TRUE(session.ready()) << session.problem();
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  XReader& reader = driver.reader();
  Display* display = reader.display();
  Window window = driver.window();
  ReaderErrorsIgnored ignored(display);
  // The manager composites: it owns the screen's compositing selection.
  ASSERT_TRUE(WaitFor([&] {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
  })) << "xfwm4 does not composite:\n"
      << session.managerLog();
  PaintSurface(Stripes);
  Look look;
  ASSERT_TRUE(WaitFor([&] { return (look = LookAt(reader, window)).good; })) << look.problem;
  constexpr int kSwitches = 50;
  for (int press = 1; press <= kSwitches; ++press) {
    if (look.presentation == Presentation::Window)
      ClickInto(display, window);
    PressAltEnter(display);
    Presentation expected = press % 2 == 1 ? Presentation::FullScreen : Presentation::Window;
    bool reached = WaitFor(
        [&] {
          look = LookAt(reader, window);
          return look.good && look.presentation == expected;
        },
        kSettleLimit);
    ASSERT_TRUE(reached) << "after Alt+Enter " << press << ": "
                         << (look.good ? "the other presentation" : look.problem);
  }
}

class X11WindowColours : public ::testing::TestWithParam<DesktopCase> {};

// On an 8-bit PseudoColor screen the picture's colours come from the
// window's private colormap, which must be the one installed: by the
// window manager, or by the driver itself when none runs.
TEST_P(X11WindowColours, WholeWindowInItsOwnColoursAtDepth8) {
  const DesktopCase& desktop = GetParam();
  if (std::string missing = MissingProgram(desktop.manager); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Desktop session(desktop.manager, desktop.screen);
  ASSERT_TRUE(session.ready()) << session.problem();
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  ASSERT_EQ(DefaultVisual(driver.reader().display(), 0)->c_class, PseudoColor);
  PaintSurface(Stripes);
  std::string difference;
  EXPECT_TRUE(WaitFor([&] {
    return ShowsPattern(driver.reader().ReadShown(driver.window()), 0, Stripes, &difference);
  })) << difference;
}

INSTANTIATE_TEST_SUITE_P(Depth8, X11WindowColours,
                         ::testing::Values(DesktopCase{"NoManager", Manager::NoManager,
                                                       "1024x768x8"},
                                           DesktopCase{"Openbox", Manager::Openbox, "1024x768x8"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tagomat::test
