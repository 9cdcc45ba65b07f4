// The clipboard through the whole program: build/tagomat in its window on a
// private Xvfb with a pty as its reader, keys and clicks through the
// server's input path (XTest), and what was copied pasted back by a real
// client, xclip, or asked for by a requestor of the test's own where the
// answer itself (a refusal, a window gone) is the point.
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// GoogleTest before Xlib, whose None would stand for a name of its own.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/desktop.h"
#include "tests/support/expected_picture.h"
#include "tests/support/frames.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;
// What Paste gives when xclip finds nothing to paste, and when it gets no
// answer at all.
constexpr const char* kNothing = "(nothing)";
constexpr const char* kNoAnswer = "(no answer)";

using layout::InEntry;
using layout::Point;

// Asks the selection's owner for the target into a property on a window of
// the test's own, as a pasting client does, or sends the request straight
// to a given window as if it were the owner. The text, or nullopt for a
// refusal; a request nobody answers fails the test.
std::optional<std::string> Request(Display* display, Atom selection, Atom target,
                                   Window straightTo = None) {
  const Window requestor =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "TAGOMAT_TEST_PASTE", False);
  if (straightTo == None) {
    XConvertSelection(display, selection, target, property, requestor, CurrentTime);
  } else {
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner = straightTo;
    request.xselectionrequest.requestor = requestor;
    request.xselectionrequest.selection = selection;
    request.xselectionrequest.target = target;
    request.xselectionrequest.property = property;
    request.xselectionrequest.time = CurrentTime;
    XSendEvent(display, straightTo, False, NoEventMask, &request);
  }
  XSync(display, False);
  XEvent reply{};
  const bool answered = WaitFor(
      [&] { return XCheckTypedWindowEvent(display, requestor, SelectionNotify, &reply) == True; },
      kBound);
  std::optional<std::string> text;
  if (answered && reply.xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, requestor, property, 0, 1024, True, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    text = std::string(reinterpret_cast<const char*>(data), format == 8 ? items : 0);
    XFree(data);
  }
  XDestroyWindow(display, requestor);
  XSync(display, False);
  EXPECT_TRUE(answered) << "no answer to a selection request";
  return text;
}

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.running());
    ASSERT_GE(m_line.master(), 0);
    ProgramOptions options;
    options.args = {m_line.slavePath()};
    options.stdio = Stdio::kRedirected;
    options.env = {"DISPLAY=" + m_server.displayName()};
    m_program = std::make_unique<Program>(options);
    ASSERT_TRUE(m_line.WaitForReaderSettings(kBound)) << m_program->Output();
    m_reader = std::make_unique<XReader>();
    m_display = m_reader->display();
    ASSERT_TRUE(WaitFor([&] { return (m_window = m_reader->FindWindow("tagomat")) != 0; }, kBound));
    ExpectWindowShows(m_screen);
    // No window manager: the keys go where the focus is set.
    XSetInputFocus(m_display, m_window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
    m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
  }

  void Send(const std::string& tag) {
    ASSERT_TRUE(m_line.Write(Frame(tag)));
    m_screen.Read(tag);
    ExpectWindowShows(m_screen);
  }

  void ExpectWindowShows(const Screen& screen) {
    EXPECT_EQ(AwaitPicture(*m_reader, m_window, screen, kBound), "");
  }

  void PressKey(KeySym key, bool withControl) {
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(m_display, key);
    ASSERT_NE(code, 0);
    if (withControl)
      XTestFakeKeyEvent(m_display, control, True, 0);
    XTestFakeKeyEvent(m_display, code, True, 0);
    XTestFakeKeyEvent(m_display, code, False, 0);
    if (withControl)
      XTestFakeKeyEvent(m_display, control, False, 0);
    XSync(m_display, False);
  }

  void Click(Point at, unsigned button = Button1) {
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), at.x, at.y, &x, &y,
                          &child);
    XTestFakeMotionEvent(m_display, -1, x, y, 0);
    XTestFakeButtonEvent(m_display, button, True, 0);
    XTestFakeButtonEvent(m_display, button, False, 0);
    XSync(m_display, False);
  }

  bool WindowOwns(Atom selection) const {
    return XGetSelectionOwner(m_display, selection) == m_window;
  }

  // What xclip pastes from the selection ("clipboard" or "primary").
  std::string Paste(const std::string& selection, const std::string& target = "") const {
    ProgramOptions options;
    options.executable = TAGOMAT_XCLIP_PATH;
    options.args = {"-o", "-selection", selection};
    if (!target.empty())
      options.args.insert(options.args.end(), {"-target", target});
    options.stdio = Stdio::kRedirected;
    options.env = {"DISPLAY=" + m_server.displayName()};
    Program xclip(options);
    const std::optional<ExitStatus> status = xclip.WaitForExit(kBound);
    if (!status)
      return kNoAnswer;
    return *status == ExitStatus::Exited(0) ? xclip.Output() : kNothing;
  }

  // The copy took place once the window owns both selections; a copy
  // after that is handled before any later request, which the server
  // queues behind the key or the click.
  void ExpectBothSelectionsHold(const std::string& text) {
    EXPECT_TRUE(WaitFor([&] { return WindowOwns(XA_PRIMARY) && WindowOwns(m_clipboard); }));
    EXPECT_EQ(Paste("clipboard"), text);
    EXPECT_EQ(Paste("primary"), text);
  }

  XvfbServer m_server;
  PtyPair m_line;
  std::unique_ptr<Program> m_program;
  std::unique_ptr<XReader> m_reader;
  Display* m_display = nullptr;
  Window m_window = 0;
  Atom m_clipboard = None;
  Screen m_screen;
};

// A user's action in the window, and what both selections hold after it.
struct CopyStep {
  const char* name;
  KeySym key;  // NoSymbol for a click
  bool withControl;
  Point at;
  unsigned button;
  std::string holds;
};

TEST_F(Clipboard, CopiesWhatTheUserPicksIntoBothSelections) {
  // Positions 28 to 30; the first read again is the latest, in green.
  for (const char* tag : {"0123456789", "ABCDEF0123", "0000000001", "0123456789"})
    Send(tag);
  const Point onTheGrid{layout::CellLeft(4) + 10, layout::CellTop(7) + 10};
  const std::vector<CopyStep> steps = {
      {"CtrlC", XK_c, true, {}, 0, "0123456789"},
      {"ClickOnAnEntry", NoSymbol, false, InEntry(29), Button1, "ABCDEF0123"},
      {"CtrlInsert", XK_Insert, true, {}, 0, "0123456789"},
      {"ClickOnTheLastEntrysLastPixel", NoSymbol, false, InEntry(30, 79, 7), Button1, "0000000001"},
      {"ClickOnTheDigitColumns", NoSymbol, false, onTheGrid, Button1, "0123456789"},
      {"ClickOnAnotherEntry", NoSymbol, false, InEntry(29), Button1, "ABCDEF0123"},
      // What copies nothing leaves both selections as they were.
      {"ClickOnAPlaceNotYetFilled", NoSymbol, false, InEntry(1), Button1, "ABCDEF0123"},
      {"ClickBesideTheList", NoSymbol, false, InEntry(30, 90), Button1, "ABCDEF0123"},
      {"RightClickOnAnEntry", NoSymbol, false, InEntry(30), Button3, "ABCDEF0123"},
      {"CWithoutControl", XK_c, false, {}, 0, "ABCDEF0123"},
      {"ControlWithAnotherKey", XK_v, true, {}, 0, "ABCDEF0123"},
  };
  for (const CopyStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.key != NoSymbol)
      PressKey(step.key, step.withControl);
    else
      Click(step.at, step.button);
    ExpectBothSelectionsHold(step.holds);
  }
  // A copy changes nothing in the picture.
  ExpectWindowShows(m_screen);
}

TEST_F(Clipboard, NothingIsCopiedBeforeTheFirstTag) {
  PressKey(XK_c, true);
  PressKey(XK_Insert, true);
  Click(InEntry(layout::kHistoryLength));  // a placeholder
  Click({layout::CellLeft(0) + 10, layout::CellTop(15) + 10});
  // Time for the program to have taken a selection, were it to.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(XGetSelectionOwner(m_display, m_clipboard), None);
  EXPECT_EQ(XGetSelectionOwner(m_display, XA_PRIMARY), None);
  EXPECT_EQ(Paste("clipboard"), kNothing);
  ExpectWindowShows(m_screen);
}

TEST_F(Clipboard, OffersItsTargetsAndRefusesOthers) {
  Send("00C0FFEE42");
  PressKey(XK_c, true);
  ExpectBothSelectionsHold("00C0FFEE42");

  struct TargetCase {
    const char* target;
    std::string pasted;
  };
  for (const TargetCase& target :
       {TargetCase{"TARGETS", "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n"},
        TargetCase{"UTF8_STRING", "00C0FFEE42"}, TargetCase{"STRING", "00C0FFEE42"},
        TargetCase{"TEXT", "00C0FFEE42"}}) {
    SCOPED_TRACE(target.target);
    EXPECT_EQ(Paste("clipboard", target.target), target.pasted);
  }
  // A form not offered is refused at once, with no property.
  for (const char* target : {"image/png", "MULTIPLE", "TIMESTAMP"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Request(m_display, m_clipboard, XInternAtom(m_display, target, False)), std::nullopt);
  }
  // A selection the window never took: refused too.
  EXPECT_EQ(Request(m_display, XA_SECONDARY, XA_STRING, m_window), std::nullopt);
}

TEST_F(Clipboard, ARequestorWhoseWindowIsGoneLeavesTheProgramRunning) {
  Send("0A0B0C0D0E");
  PressKey(XK_Insert, true);
  ExpectBothSelectionsHold("0A0B0C0D0E");
  // The request reaches the program after the window it names is gone:
  // writing the answer there is an error the program must survive.
  for (int i = 0; i < 3; ++i) {
    const Window gone =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(m_display, m_clipboard, XInternAtom(m_display, "UTF8_STRING", False),
                      XA_PRIMARY, gone, CurrentTime);
    XDestroyWindow(m_display, gone);
    XSync(m_display, False);
  }
  EXPECT_EQ(Request(m_display, m_clipboard, XA_STRING), "0A0B0C0D0E");
  Send("0A0B0C0D0F");
  EXPECT_EQ(m_program->WaitForExit(0ms), std::nullopt) << m_program->Output();
}

TEST_F(Clipboard, GivesUpWhatAnotherClientTakesAndTakesItBackAtTheNextCopy) {
  Send("1234567890");
  PressKey(XK_c, true);
  ExpectBothSelectionsHold("1234567890");

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string other = (dir.path() / "other").string();
  std::ofstream(other) << "copied elsewhere";
  ChildProcess xclip({TAGOMAT_XCLIP_PATH, "-i", "-selection", "clipboard", "-quiet", other},
                     {"DISPLAY=" + m_server.displayName()}, (dir.path() / "xclip.log").string());
  ASSERT_TRUE(WaitFor([&] { return !WindowOwns(m_clipboard); }));
  EXPECT_EQ(Paste("clipboard"), "copied elsewhere");
  // The program no longer answers for the clipboard, even when asked
  // straight; the primary selection is still its own.
  EXPECT_EQ(Request(m_display, m_clipboard, XA_STRING, m_window), std::nullopt);
  EXPECT_EQ(Paste("primary"), "1234567890");

  Send("0987654321");
  PressKey(XK_c, true);
  ExpectBothSelectionsHold("0987654321");
}

}  // namespace
}  // namespace tagomat::test
