// Full screen on a desktop of several monitors, on Xorg with the dummy
// driver: it takes only the monitor the window is on, leaves every other
// monitor and every other client's window as it was, and the layout comes
// back exactly, however the program ends.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/display/x11/x11_harness.h"
#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/xorg_dummy.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

// A rectangle in root window coordinates. The default has no area, so it loses to every real
// monitor when the largest is sought.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

std::ostream& operator<<(std::ostream& out, const Placement& placement) {
  return out << placement.width << "x" << placement.height << "+" << placement.x << "+"
             << placement.y;
}

// Where an output shows the screen; nothing when it is off.
std::optional<Placement> OutputPlacement(Display* display, const std::string& name) {
  // The Current variant returns what the server already knows without probing the outputs again,
  // which suits a function that is polled.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  std::optional<Placement> placement;
  for (int i = 0; resources && i < resources->noutput && !placement; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    // An output without a CRTC is off, and so is one whose CRTC has no mode; both leave the result
    // empty.
    if (output && name == output->name && output->crtc != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      if (crtc && crtc->mode != None)
        placement = Placement{crtc->x, crtc->y, static_cast<int>(crtc->width),
                              static_cast<int>(crtc->height)};
      if (crtc)
        XRRFreeCrtcInfo(crtc);
    }
    if (output)
      XRRFreeOutputInfo(output);
  }
  if (resources)
    XRRFreeScreenResources(resources);
  return placement;
}

Placement WindowPlacement(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  // XGetWindowAttributes gives x and y relative to the parent, which may be a manager's frame, so
  // the corner is translated to root coordinates instead.
  Placement placement{0, 0, attributes.width, attributes.height};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &placement.x,
                        &placement.y, &child);
  return placement;
}

// The lines of the layout that differ, for failure messages.
std::string LayoutDifference(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
      all.push_back(line);
    return all;
  };
  std::vector<std::string> was = lines(before);
  std::vector<std::string> is = lines(after);
  std::string difference;
  // Lines are compared by position, so one line added or lost can make all later ones differ too;
  // the loop stops once the text has reached 600 characters.
  for (std::size_t i = 0; i < std::max(was.size(), is.size()) && difference.size() < 600; ++i) {
    std::string a = i < was.size() ? was[i] : "(nothing)";
    std::string b = i < is.size() ? is[i] : "(nothing)";
    if (a != b)
      difference += "was \"" + a + "\", is \"" + b + "\"\n";
  }
  return difference;
}

// Full screen as the tests recognise it: override-redirect and viewable. False therefore also
// covers a window that is unmapped or cannot be read, so it does not prove by itself that the
// window is back.
bool OverrideRedirect(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.override_redirect &&
         attributes.map_state == IsViewable;
}

// A laptop panel and an external monitor right of it, as in the field.
const DummyMonitor kPanel{"DUMMY0", "1600x900", 0, 0, true, {"900x700"}};
const DummyMonitor kExternal{"DUMMY1", "1920x1080", 1600, 0, false, {"900x700"}};
const DummyMonitor kExternalWithoutMode{"DUMMY1", "1920x1080", 1600, 0, false, {}};
// Today's large monitors, none with a 900-wide mode.
const DummyMonitor kFourK{"DUMMY0", "3840x2160", 0, 0, true, {}};
const DummyMonitor kFullHdBesideFourK{"DUMMY1", "1920x1080", 3840, 0, false, {}};
const DummyMonitor kQhd{"DUMMY0", "2560x1440", 0, 0, true, {}};

struct MonitorCase {
  const char* name;
  Manager manager;
  std::vector<DummyMonitor> monitors;
  const char* windowOn;  // the output the window is put on
  Placement covered;     // what the full-screen window covers
  PicturePlace picture;  // where the picture is in it, and its scale
  bool screenShrinks;    // one monitor alone: the screen takes its size
  // Full screen by the manager's maximise instead of Alt+Enter.
  bool maximise = false;
};

// The picture unscaled in the corner. The test also compares against it: a row with this value
// expects the monitor to switch to the covered size, any other row expects the layout unchanged.
const PicturePlace kPictureAtTopLeft{0, 0, 900, 700, 1, 1};

// The scaled places follow from the monitor's size. On 3840x2160 the height allows 2160 / 700,
// about 3.09, so the factor is 3, the picture 2700x2100 and its corner at (3840 - 2700) / 2 = 570
// and (2160 - 2100) / 2 = 30. On 1920x1080 the height is filled at 1080/700 instead: 900 * 1080 /
// 700 rounds to 1389 columns, with (1920 - 1389) / 2 = 265 to the left, rounded down.
const MonitorCase kMonitorCases[] = {
    {"Primary",
     Manager::NoManager,
     {kPanel, kExternal},
     "DUMMY0",
     {0, 0, 900, 700},
     kPictureAtTopLeft,
     false},
    {"PrimaryOpenbox",
     Manager::Openbox,
     {kPanel, kExternal},
     "DUMMY0",
     {0, 0, 900, 700},
     kPictureAtTopLeft,
     false},
    {"Secondary",
     Manager::NoManager,
     {kPanel, kExternal},
     "DUMMY1",
     {1600, 0, 900, 700},
     kPictureAtTopLeft,
     false},
    {"SecondaryOpenbox",
     Manager::Openbox,
     {kPanel, kExternal},
     "DUMMY1",
     {1600, 0, 900, 700},
     kPictureAtTopLeft,
     false},
    // No 900-wide mode there: the monitor is covered as it is, the picture
    // as large as fits, at a whole factor where that fills most of it.
    {"SecondaryWithoutModeOpenbox",
     Manager::Openbox,
     {kPanel, kExternalWithoutMode},
     "DUMMY1",
     {1600, 0, 1920, 1080},
     {265, 0, 1389, 1080, 1080, 700},
     false},
    {"FourKBesideFullHd",
     Manager::NoManager,
     {kFourK, kFullHdBesideFourK},
     "DUMMY0",
     {0, 0, 3840, 2160},
     {570, 30, 2700, 2100, 3, 1},
     false},
    {"OneOutputQhdOpenbox",
     Manager::Openbox,
     {kQhd},
     "DUMMY0",
     {0, 0, 2560, 1440},
     {380, 20, 1800, 1400, 2, 1},
     true},
    {"OneOutput",
     Manager::NoManager,
     {kPanel},
     "DUMMY0",
     {0, 0, 900, 700},
     kPictureAtTopLeft,
     true},
    {"OneOutputOpenbox",
     Manager::Openbox,
     {kPanel},
     "DUMMY0",
     {0, 0, 900, 700},
     kPictureAtTopLeft,
     true},
    // Maximised within its monitor, since the size hints allow no more.
    {"SecondaryOpenboxMaximise",
     Manager::Openbox,
     {kPanel, kExternal},
     "DUMMY1",
     {1600, 0, 900, 700},
     kPictureAtTopLeft,
     false,
     true},
};

// Another client's window, to see that full screen moves nothing of it.
class OtherWindow {
 public:
  // Titles must differ between monitors, since each window is later found by its title alone.
  OtherWindow(const std::string& title, int x, int y, const std::string& log)
      : m_title(title),
        m_process({"xlogo", "-title", title, "-geometry",
                   "200x150+" + std::to_string(x) + "+" + std::to_string(y)},
                  {}, log) {}
  const std::string& title() const { return m_title; }

 private:
  std::string m_title;
  ChildProcess m_process;
};

// Runs each row on its own server and desktop. A skip or a failed assertion in SetUp keeps the
// test body from running, so the body can rely on both being up.
class X11Monitors : public ::testing::TestWithParam<MonitorCase> {
 protected:
  void SetUp() override {
    if (std::string missing = XorgDummyMissing(); !missing.empty())
      GTEST_SKIP() << missing;
    if (std::string missing = MissingProgram(GetParam().manager); !missing.empty())
      GTEST_SKIP() << missing << " is not installed";
    if (!InPath("xlogo"))
      GTEST_SKIP() << "xlogo is not installed";
    m_server = std::make_unique<XorgDummyServer>(GetParam().monitors);
    ASSERT_TRUE(m_server->running()) << m_server->problem();
    m_desktop = std::make_unique<Desktop>(GetParam().manager, Desktop::OnCurrentServer{});
    ASSERT_TRUE(m_desktop->ready()) << m_desktop->problem();
  }

  // Members are destroyed in reverse order, so the desktop goes before the server it runs on.
  std::unique_ptr<XorgDummyServer> m_server;
  std::unique_ptr<Desktop> m_desktop;
};

// Goes there and back once: the other clients and the driver are put up, the layout and all
// placements recorded, the window switched to full screen and checked, then switched back and
// compared with the record.
TEST_P(X11Monitors, FullScreenTakesOneMonitorAndGivesItBack) {
  const MonitorCase& row = GetParam();
  TempDir logs;
  std::vector<std::unique_ptr<OtherWindow>> others;
  // In each monitor's bottom right corner, clear of the window.
  for (const DummyMonitor& monitor : row.monitors) {
    std::optional<Placement> area = OutputPlacement(XReader().display(), monitor.output);
    ASSERT_TRUE(area) << monitor.output;
    // On the 1600x900 panel this gives 1301, 701, so the 200x150 window ends 99 pixels from the
    // right edge and 49 from the bottom, and lies outside the 900x700 at the monitor's corner.
    others.push_back(std::make_unique<OtherWindow>(
        "other on " + monitor.output, area->x + area->width - 299, area->y + area->height - 199,
        (logs.path() / "xlogo.log").string()));
  }
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  Display* display = driver.reader().display();
  Window window = driver.window();
  std::vector<Window> otherWindows;
  for (const auto& other : others) {
    Window found = 0;
    ASSERT_TRUE(WaitFor([&] { return (found = driver.reader().FindWindow(other->title())) != 0; }))
        << other->title();
    otherWindows.push_back(found);
  }
  PaintSurface(Stripes);
  ASSERT_TRUE(driver.WaitForPattern(Stripes));

  // A maximise reaches no further than one monitor, the largest.
  Placement largest;
  // Areas are compared with a strict greater-than, so the first of two equal monitors stays; an
  // output that is off counts as no area.
  for (const DummyMonitor& each : row.monitors) {
    Placement area = OutputPlacement(display, each.output).value_or(Placement{});
    if (area.width * area.height > largest.width * largest.height)
      largest = area;
  }
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
  EXPECT_EQ(hints.max_width, largest.width);
  EXPECT_EQ(hints.max_height, largest.height);

  // The window onto its monitor, as the user drags it there.
  std::optional<Placement> monitor = OutputPlacement(display, row.windowOn);
  ASSERT_TRUE(monitor);
  XMoveWindow(display, window, monitor->x + 50, monitor->y + 60);
  XSync(display, False);
  // Only x is checked, which is enough because the monitors stand side by side; a manager may
  // shift the window by its frame, so the exact spot is not asked for.
  ASSERT_TRUE(WaitFor([&] {
    Placement at = WindowPlacement(display, window);
    return at.x >= monitor->x && at.x < monitor->x + monitor->width;
  })) << "the window did not go to "
      << row.windowOn;
  std::this_thread::sleep_for(200ms);
  // Recorded only after the pause, because a late move by a manager would make the comparison at
  // the end fail.
  const Placement windowBefore = WindowPlacement(display, window);
  const std::string before = m_server->Layout();
  std::vector<Placement> othersBefore;
  for (Window other : otherWindows)
    othersBefore.push_back(WindowPlacement(display, other));
  std::vector<std::pair<std::string, std::optional<Placement>>> untouched;
  for (const DummyMonitor& other : row.monitors) {
    if (other.output != row.windowOn)
      untouched.emplace_back(other.output, OutputPlacement(display, other.output));
  }
  // Watched all along; the first change seen is kept for the message.
  std::string changedOutput;
  // Called from inside both waits, so a change that is undone again before the end is still caught
  // if a poll sees it. placement can be dereferenced because every output was asserted to be on at
  // the start.
  auto untouchedStayed = [&] {
    for (const auto& [name, placement] : untouched) {
      std::optional<Placement> now = OutputPlacement(display, name);
      if (changedOutput.empty() && now != placement) {
        std::ostringstream text;
        text << name << " went from " << *placement << " to ";
        now ? text << *now : text << "off";
        changedOutput = text.str();
      }
    }
  };

  // Keys made by XTest go to the focused window, so the focus comes before Alt+Enter.
  FocusWindow(display, window);
  if (row.maximise) {
    // A user's pause: a size the manager forces while it places the
    // window is taken as its placement.
    std::this_thread::sleep_for(600ms);
    RequestMaximise(display, window);
  } else {
    PressAltEnter(display);
  }
  std::string difference;
  // The pixels are read only once the window covers the right area. If it never does, difference
  // stays empty and the placement in the message tells why.
  bool shown = WaitFor([&] {
    untouchedStayed();
    return OverrideRedirect(display, window) && WindowPlacement(display, window) == row.covered &&
           ShowsPatternPlaced(driver.reader().Read(window, 0, row.covered.height), row.picture,
                              Stripes, &difference);
  });
  EXPECT_EQ(changedOutput, "");
  ASSERT_TRUE(shown) << "full screen: " << WindowPlacement(display, window) << ", " << difference;
  if (row.picture == kPictureAtTopLeft)
    EXPECT_EQ(OutputPlacement(display, row.windowOn), row.covered) << "its monitor's mode";
  else
    EXPECT_EQ(LayoutDifference(before, m_server->Layout()), "") << "a mode changed";
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  // Compares two booleans: whether the root window has exactly the covered size, and whether the
  // row says so. The lone 2560x1440 monitor expects true although its mode stays, because there
  // the covered area is the whole screen.
  EXPECT_EQ(root.width == row.covered.width && root.height == row.covered.height, row.screenShrinks)
      << "the screen is " << root.width << "x" << root.height;

  PressAltEnter(display);
  // Viewable is asked for as well, since OverrideRedirect is also false for an unmapped window.
  ASSERT_TRUE(WaitFor([&] {
    untouchedStayed();
    return !OverrideRedirect(display, window) && driver.reader().Viewable(window);
  })) << "back to the window";
  EXPECT_EQ(changedOutput, "");
  EXPECT_TRUE(WaitFor([&] { return m_server->Layout() == before; }, 2s))
      << LayoutDifference(before, m_server->Layout());
  for (std::size_t i = 0; i < otherWindows.size(); ++i)
    EXPECT_EQ(WindowPlacement(display, otherWindows[i]), othersBefore[i]) << others[i]->title();
  // Where the user had it; a maximised window comes back at the corner of
  // the monitor it filled.
  auto backInPlace = [&] {
    // For DUMMY1 at 1600, a maximised window must come back with x from 1600 to 1699 and y from 0
    // to 99, which leaves room for a manager's frame.
    Placement now = WindowPlacement(display, window);
    if (!row.maximise)
      return now == windowBefore;
    return now.width == kWidth && now.height == kHeight && now.x >= monitor->x &&
           now.x < monitor->x + 100 && now.y >= monitor->y && now.y < monitor->y + 100;
  };
  EXPECT_TRUE(WaitFor(backInPlace))
      << "the window came back at " << WindowPlacement(display, window) << ", not " << windowBefore;
  EXPECT_TRUE(driver.WaitForPattern(Stripes));
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Monitors, ::testing::ValuesIn(kMonitorCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// How the program ends in full screen.
enum class Ending { Terminate, HangUp, CtrlC, Kill, ConnectionLost };

struct EndingCase {
  const char* name;
  Manager manager;
  Ending ending;
};

const EndingCase kEndingCases[] = {
    {"Terminate", Manager::NoManager, Ending::Terminate},
    {"HangUp", Manager::NoManager, Ending::HangUp},
    {"CtrlC", Manager::NoManager, Ending::CtrlC},
    {"Kill", Manager::NoManager, Ending::Kill},
    {"ConnectionLost", Manager::NoManager, Ending::ConnectionLost},
    {"TerminateOpenbox", Manager::Openbox, Ending::Terminate},
    {"HangUpOpenbox", Manager::Openbox, Ending::HangUp},
    {"CtrlCOpenbox", Manager::Openbox, Ending::CtrlC},
    {"KillOpenbox", Manager::Openbox, Ending::Kill},
    {"ConnectionLostOpenbox", Manager::Openbox, Ending::ConnectionLost},
};

void End(Program& program, Display* display, Window window, Ending ending) {
  switch (ending) {
    case Ending::Terminate:
      program.Signal(SIGTERM);
      break;
    case Ending::HangUp:
      program.Signal(SIGHUP);
      break;
    case Ending::CtrlC:
      // Byte 3 is what a terminal sends for Ctrl+C, so this ending arrives as typing and not as a
      // direct signal.
      program.WriteKeys("\x03");
      break;
    case Ending::Kill:
      // SIGKILL cannot be caught, so no handler or destructor of the killed process can put the
      // layout back; the restoring has to come from elsewhere.
      program.Signal(SIGKILL);
      break;
    // The process itself is not signalled here; it only finds its connection gone.
    case Ending::ConnectionLost:
      // As xkill does: the server drops the program's connection.
      XKillClient(display, window);
      XSync(display, False);
      break;
  }
}

class X11MonitorsAtTheEnd : public ::testing::TestWithParam<EndingCase> {};

// The program, not the driver alone: the layout must come back when the
// process ends in full screen, whatever ends it.
TEST_P(X11MonitorsAtTheEnd, LayoutComesBackWithinTwoSeconds) {
  if (std::string missing = XorgDummyMissing(); !missing.empty())
    GTEST_SKIP() << missing;
  if (std::string missing = MissingProgram(GetParam().manager); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  XorgDummyServer server({kPanel, kExternal});
  ASSERT_TRUE(server.running()) << server.problem();
  Desktop desktop(GetParam().manager, Desktop::OnCurrentServer{});
  ASSERT_TRUE(desktop.ready()) << desktop.problem();
  const std::string before = server.Layout();
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.env = {"DISPLAY=" + server.displayName()};
  Program program(options);
  XReader reader;
  Display* display = reader.display();
  Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = reader.FindWindow("tagomat")) != 0; }, 10s))
      << program.Output();
  // The X server refuses focus to a window that is not viewable, with a BadMatch error, so this
  // wait has to come before FocusWindow.
  ASSERT_TRUE(WaitFor([&] { return reader.Viewable(window); }));

  FocusWindow(display, window);
  PressAltEnter(display);
  ASSERT_TRUE(WaitFor([&] { return OverrideRedirect(display, window); }))
      << "no full screen: " << program.Output();
  // Shows that the mode really changed; otherwise the layout would match the record without
  // anything having been restored.
  ASSERT_EQ(OutputPlacement(display, "DUMMY0"), (Placement{0, 0, 900, 700}));

  End(program, display, window, GetParam().ending);
  // The layout is checked before the exit, so it may come back while the process is still ending
  // or after it is gone.
  EXPECT_TRUE(WaitFor([&] { return server.Layout() == before; }, 2s))
      << LayoutDifference(before, server.Layout());
  EXPECT_TRUE(program.WaitForExit(5s)) << "the program did not end";
}

INSTANTIATE_TEST_SUITE_P(Endings, X11MonitorsAtTheEnd, ::testing::ValuesIn(kEndingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A compositing manager paints each window from what it was told was
// drawn; with the monitor's mode changing under it, a full-screen window
// whose first drawing it misses stays black.
struct CompositingCase {
  const char* name;
  std::vector<DummyMonitor> monitors;
};

class X11MonitorsCompositing : public ::testing::TestWithParam<CompositingCase> {};

// Switches back and forth under xfwm4 and checks the picture after every key press, so one missed
// drawing in any of the switches fails the test.
TEST_P(X11MonitorsCompositing, EverySwitchShowsTheWholePictureWithinASecond) {
  if (std::string missing = XorgDummyMissing(); !missing.empty())
    GTEST_SKIP() << missing;
  if (std::string missing = MissingProgram(Manager::Xfwm4); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  XorgDummyServer server(GetParam().monitors);
  ASSERT_TRUE(server.running()) << server.problem();
  Desktop desktop(Manager::Xfwm4, Desktop::OnCurrentServer{});
  ASSERT_TRUE(desktop.ready()) << desktop.problem();
  OpenDriver driver(OpenDriver::OnCurrentDisplay{}, 0);
  ASSERT_TRUE(driver.ok()) << "open gave " << driver.openResult();
  XReader& reader = driver.reader();
  Display* display = reader.display();
  Window window = driver.window();
  // The owner of _NET_WM_CM_S0 is the compositing manager of screen 0. Waiting for it matters,
  // because without compositing the test could pass without meeting the case it is for.
  ASSERT_TRUE(WaitFor([&] {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
  })) << "xfwm4 does not composite:\n"
      << desktop.managerLog();
  PaintSurface(Stripes);
  std::string difference;
  // Both states expect the picture at row 0: the window is as large as the picture, and in full
  // screen the monitor's 900x700 mode leaves no black border.
  auto shows = [&](bool fullScreen) {
    return OverrideRedirect(display, window) == fullScreen &&
           ShowsPattern(reader.ReadShown(window), 0, Stripes, &difference);
  };
  ASSERT_TRUE(WaitFor([&] { return shows(false); })) << difference;
  constexpr int kSwitches = 50;
  for (int press = 1; press <= kSwitches; ++press) {
    // Odd presses enter full screen and even ones leave it, so 50 presses make 25 round trips and
    // end in the window.
    bool fullScreen = press % 2 == 1;
    // Before leaving, the monitor must still be in its 900x700 mode, which shows that the press
    // before changed the mode and not only the window. Before entering, the window is focused
    // again, because the focus may have gone elsewhere during the switch and the keys would follow
    // it.
    if (!fullScreen)
      ASSERT_EQ(OutputPlacement(display, "DUMMY0"), (Placement{0, 0, 900, 700}));
    else
      FocusWindow(display, window);
    PressAltEnter(display);
    ASSERT_TRUE(WaitFor([&] { return shows(fullScreen); }, 1s))
        << "after Alt+Enter " << press << ": "
        << (difference.empty() ? "not switched" : difference);
  }
}

// One monitor changes the screen's size too, which the compositor follows.
INSTANTIATE_TEST_SUITE_P(Layouts, X11MonitorsCompositing,
                         ::testing::Values(CompositingCase{"TwoMonitors", {kPanel, kExternal}},
                                           CompositingCase{"OneMonitor", {kPanel}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tagomat::test
