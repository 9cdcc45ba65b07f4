// The program's Wayland window on real headless compositors: sway with the
// picture read back through grim pixel for pixel, cage running the program
// as its kiosk, and weston, whose protocol log shows the window as it
// asked to be; and weston and sway on an X server for the clicks of a real
// pointer, their picture read back from there. The program runs as a user
// runs it, a pty as its reader.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "display/refresh/picture_scale.h"
#include "tests/support/expected_picture.h"
#include "tests/support/frames.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/wayland_compositor.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Place = std::pair<int, int>;

constexpr auto kBound = 15s;
// Where sway puts the floating window and full screen the picture alike
// (weston only the latter): centred on the 1024 x 768 output.
constexpr Place kCentred{(1024 - 900) / 2, (768 - 700) / 2};
const std::vector<std::string> kAltEnter{"-M", "alt", "-k", "Return", "-m", "alt"};

std::string Id(int n) {
  char text[11];
  std::snprintf(text, sizeof text, "%010X", n);
  return text;
}

// Until the compositor's output shows the picture the screen describes and
// the condition holds for that output; where the picture stands.
template <typename Also>
std::optional<Place> WaitForPicture(const WaylandCompositor& compositor, const Screen& screen,
                                    Also also) {
  const ExpectedPicture expected(screen);
  std::optional<Place> place;
  WaitFor(
      [&] {
        const std::optional<Screenshot> shot = compositor.Capture();
        place = shot ? FindPicture(*shot, expected) : std::nullopt;
        return place && also(*shot);
      },
      kBound);
  return place;
}

std::optional<Place> WaitForPicture(const WaylandCompositor& compositor, const Screen& screen) {
  return WaitForPicture(compositor, screen, [](const Screenshot&) { return true; });
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

bool CornerBlack(const Screenshot& shot) {
  return shot.at(0, 0) == kPictureBlack;
}

// The program on a compositor of its own, DISPLAY unset unless a case
// sets it.
class WaylandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_compositor.ready()) << m_compositor.problem();
    ASSERT_GE(m_line.master(), 0);
  }

  void Start(Stdio stdio, std::string display = {}, const std::vector<std::string>& env = {}) {
    ProgramOptions options;
    options.args = {m_line.slavePath()};
    options.stdio = stdio;
    options.env = m_compositor.env();
    options.env.push_back(display.empty() ? "DISPLAY" : "DISPLAY=" + display);
    options.env.insert(options.env.end(), env.begin(), env.end());
    m_program = std::make_unique<Program>(options);
    ASSERT_TRUE(m_line.WaitForReaderSettings(kBound)) << m_program->Output();
    if (stdio != Stdio::kRedirected) {
      // Cuts the start-up pause short.
      ASSERT_TRUE(m_program->WaitForOutput("Press CTRL-C", kBound)) << m_program->Output();
      m_program->WriteKeys(" ");
    }
  }

  void Send(const std::string& tag) {
    ASSERT_TRUE(m_line.Write(Frame(tag)));
    m_screen.Read(tag);
  }

  WaylandCompositor m_compositor{CompositorKind::Sway};
  PtyPair m_line;
  std::unique_ptr<Program> m_program;
  Screen m_screen;
};

TEST_F(WaylandWindow, ShowsThePictureAfterTagsPixelForPixel) {
  Start(Stdio::kRedirected);
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred) << m_compositor.log();
  for (const char* tag : {"F00000000F", "AAAAAAAAAA", "0123456789", "AAAAAAAAAA"})
    Send(tag);
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred);
}

// The surfaces a protocol log (WAYLAND_DEBUG) shows made, in order, as
// "wl_surface@N".
std::vector<std::string> SurfacesMade(const std::string& log) {
  const std::string made = "create_surface(new id ";
  std::vector<std::string> surfaces;
  for (std::size_t at = log.find(made); at != std::string::npos; at = log.find(made, at + 1)) {
    const std::size_t first = at + made.size();
    surfaces.push_back(log.substr(first, log.find(')', first) - first));
  }
  return surfaces;
}

struct MarkCase {
  const char* name;
  bool fullScreen;  // Alt+Enter first: the surface is the output, the picture centred on it
};

class LitMark : public WaylandWindow, public ::testing::WithParamInterface<MarkCase> {};

// A frame begun lights the mark at once. The lit mark goes out in a small
// surface over the window, whose own buffers stay as they were, and the
// frame read whole is in the window with the mark put out. The program is
// stopped while the mark is lit, once the compositor has shown it.
TEST_P(LitMark, ShowsOverTheWindowUntilTheFrameIsRead) {
  Start(Stdio::kRedirected, {}, {"WAYLAND_DEBUG=client"});
  auto shown = [&](const Screenshot& shot) { return CornerBlack(shot) == GetParam().fullScreen; };
  if (GetParam().fullScreen) {
    ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
    ASSERT_TRUE(m_compositor.TypeKeys(kAltEnter));
  }
  Send("0123456789");
  ASSERT_EQ(WaitForPicture(m_compositor, m_screen, shown), kCentred) << m_compositor.log();
  const std::vector<std::string> surfaces = SurfacesMade(m_program->Output());
  ASSERT_EQ(surfaces.size(), 2u) << "the window's and the one over it";
  const std::size_t before = m_program->Output().size();
  auto since = [&] { return m_program->Output().substr(before); };
  // The marker alone: silence then reads as the identifier's zero bytes.
  ASSERT_TRUE(m_line.Write(Frame("0000000000").substr(0, 2)));
  ASSERT_TRUE(
      WaitFor([&] { return since().find(surfaces[1] + ".commit()") != std::string::npos; }, kBound))
      << since();
  // The commit is logged as it is put together and written out straight
  // after; it asks for no frame, so no answer tells when it went. The mark
  // stays lit for five silent bytes, 350 ms, far longer than this.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(m_program->Signal(SIGSTOP));
  EXPECT_EQ(since().find(surfaces[0] + ".attach("), std::string::npos) << since();
  m_screen.markLit = true;
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen, shown), kCentred);
  ASSERT_TRUE(m_program->Signal(SIGCONT));
  m_screen.markLit = false;
  m_screen.Read("0000000000");
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen, shown), kCentred);
}

INSTANTIATE_TEST_SUITE_P(Presentations, LitMark,
                         ::testing::Values(MarkCase{"Window", false}, MarkCase{"FullScreen", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A card held on the reader sends the same identifier again and again:
// only the mark lights and goes out, each time in the patch. The lit
// mark's commit may go without a frame of its own, but never two commits
// in a row, so a compositor that stops showing the window is not sent
// commit after commit.
TEST_F(WaylandWindow, AHeldCardNeverSendsTwoCommitsInARowWithoutAFrame) {
  Start(Stdio::kRedirected, {}, {"WAYLAND_DEBUG=client"});
  Send("0123456789");
  ASSERT_EQ(WaitForPicture(m_compositor, m_screen), kCentred) << m_compositor.log();
  const std::vector<std::string> surfaces = SurfacesMade(m_program->Output());
  ASSERT_EQ(surfaces.size(), 2u) << "the window's and the one over it";
  const std::size_t before = m_program->Output().size();
  for (int i = 0; i < 8; ++i) {
    Send("0123456789");
    std::this_thread::sleep_for(120ms);
  }
  ASSERT_EQ(WaitForPicture(m_compositor, m_screen), kCentred);
  const std::string sent = m_program->Output().substr(before);
  const std::string commit = surfaces[0] + ".commit()";
  const std::string frame = surfaces[0] + ".frame(";
  int commits = 0;
  bool lastUnpaced = false;
  std::size_t from = 0;
  for (std::size_t at = sent.find(commit); at != std::string::npos;
       from = at, at = sent.find(commit, at + 1)) {
    const std::size_t asked = sent.find(frame, from);
    const bool unpaced = asked == std::string::npos || asked > at;
    EXPECT_FALSE(unpaced && lastUnpaced) << "commit " << commits << " of\n" << sent;
    lastUnpaced = unpaced;
    ++commits;
  }
  EXPECT_GE(commits, 8) << sent;
}

// A DISPLAY that reaches no X server leaves the window to the compositor.
TEST_F(WaylandWindow, ADisplayThatAnswersNotLeavesTheWindowToTheCompositor) {
  Start(Stdio::kRedirected, UnusedDisplayName());
  Send("00000ABCDE");
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred) << m_program->Output();
}

// Alt+Enter, from a keyboard the seat gets only once the program runs,
// asks for full screen: the picture centred on black over the whole
// output. Again, and the window is back on sway's grey.
TEST_F(WaylandWindow, AltEnterSwitchesToFullScreenAndBack) {
  Start(Stdio::kRedirected);
  ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
  ASSERT_TRUE(m_compositor.TypeKeys(kAltEnter));
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen, CornerBlack), kCentred);
  Send("0000000001");
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen, CornerBlack), kCentred);
  ASSERT_TRUE(m_compositor.TypeKeys(kAltEnter));
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen,
                           [](const Screenshot& shot) { return !CornerBlack(shot); }),
            kCentred);
}

// Empty when the output shows the picture at the place and scale, on
// black: each output pixel whose picture pixels around the one it shows are
// all of one colour has that colour (the compositor chooses the filter,
// which may mix neighbours), and those outside the place are black.
std::string ScaledDifference(const Screenshot& shot, const ExpectedPicture& expected,
                             const PicturePlace& place) {
  const int width = ExpectedPicture::kWidth;
  const int height = ExpectedPicture::kHeight;
  for (int y = 0; y < shot.height; y += 2) {
    for (int x = 0; x < shot.width; x += 2) {
      const int px =
          (2 * (x - place.left) + 1) * place.scaleDenominator / (2 * place.scaleNumerator);
      const int py =
          (2 * (y - place.top) + 1) * place.scaleDenominator / (2 * place.scaleNumerator);
      const bool inside = x >= place.left && x < place.left + place.width && y >= place.top &&
                          y < place.top + place.height;
      std::optional<Rgb> colour = kPictureBlack;
      if (inside) {
        colour = expected.at(std::clamp(px, 0, width - 1), std::clamp(py, 0, height - 1));
        for (int dy = -1; dy <= 1 && colour; ++dy) {
          for (int dx = -1; dx <= 1 && colour; ++dx) {
            if (!(expected.at(std::clamp(px + dx, 0, width - 1),
                              std::clamp(py + dy, 0, height - 1)) == *colour))
              colour.reset();
          }
        }
      }
      if (colour && !(shot.at(x, y) == *colour))
        return "at " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return {};
}

struct ScaledCase {
  const char* name;
  const char* output;
  PicturePlace place;
};

class WaylandScaledFullScreen : public WaylandWindow,
                                public ::testing::WithParamInterface<ScaledCase> {};

// Full screen on an output the picture fits more than once: as large as
// fits, centred on black, the compositor scaling it; what changes
// meanwhile is shown at that scale.
TEST_P(WaylandScaledFullScreen, ShowsThePictureAsLargeAsFits) {
  ASSERT_TRUE(m_compositor.SwayCommand(std::string("output * resolution ") + GetParam().output));
  Start(Stdio::kRedirected);
  ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
  ASSERT_TRUE(m_compositor.TypeKeys(kAltEnter));
  for (const char* tag : {"", "0123456789"}) {
    if (*tag != '\0')
      Send(tag);
    const ExpectedPicture expected(m_screen);
    std::string difference = "no screenshot";
    WaitFor(
        [&] {
          const std::optional<Screenshot> shot = m_compositor.Capture();
          difference = shot ? ScaledDifference(*shot, expected, GetParam().place) : "no screenshot";
          return difference.empty();
        },
        kBound);
    EXPECT_EQ(difference, "") << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WaylandScaledFullScreen,
    ::testing::Values(ScaledCase{"WholeFactor", "2000x1500", {100, 50, 1800, 1400, 2, 1}},
                      ScaledCase{"FullHd", "1920x1080", {265, 0, 1389, 1080, 1080, 700}}),
    [](const auto& param) { return std::string(param.param.name); });

// Frames at 30 a second, each a new identifier: the history ends with all
// thirty in order.
TEST_F(WaylandWindow, TagsAtThirtyASecondAreAllShown) {
  Start(Stdio::kRedirected);
  ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
  auto next = std::chrono::steady_clock::now();
  for (int n = 1; n <= 30; ++n) {
    Send(Id(0x5000 + n));
    next += 33ms;
    std::this_thread::sleep_until(next);
  }
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred);
  EXPECT_EQ(m_screen.history.front(), Id(0x5001));
}

// The compositor going away ends the program as a lost X server does:
// status 1, the reason on the terminal, which is restored without being
// cleared.
TEST_F(WaylandWindow, ACompositorThatGoesAwayEndsTheProgramWithStatus1) {
  Start(Stdio::kForegroundTerminal);
  ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
  m_compositor.Kill();
  const std::optional<ExitStatus> status = m_program->WaitForExit(kBound);
  ASSERT_NE(status, std::nullopt);
  EXPECT_EQ(*status, ExitStatus::Exited(1)) << m_program->Output();
  const std::string output = m_program->Output();
  const std::size_t message = output.find("tagomat: Wayland compositor wayland-");
  ASSERT_NE(message, std::string::npos) << output;
  EXPECT_NE(output.find(" went away", message), std::string::npos) << output;
  EXPECT_EQ(output.find("\x1b[2J", message), std::string::npos) << "cleared after the message";
}

// A key the user types in the window, and what both selections hold after
// it. Headless sway gives its seat no pointer (no pointer device is ever
// plugged in there): the clicks are WaylandPointer's, on an X server.
struct CopyStep {
  const char* name;
  std::vector<std::string> keys;  // wtype's arguments
  std::string holds;
};

// What a client pastes from a selection once it holds the text, or after
// 2 s what it holds then. A copy the window has asked for reaches the
// compositor when it next reads; a paste before that gets the selection
// before, or nothing when the compositor hands it the one just replaced.
std::optional<std::string> PasteOnceItHolds(const WaylandCompositor& compositor, bool primary,
                                            const std::string& text) {
  std::optional<std::string> pasted;
  WaitFor(
      [&] {
        pasted = compositor.Paste(primary);
        return pasted == text;
      },
      2s);
  return pasted;
}

std::vector<std::string> WithControl(const char* key) {
  return {"-M", "ctrl", "-k", key, "-m", "ctrl"};
}

// The copy keys copy the latest identifier into the clipboard and the
// primary selection, which wl-paste reads back; other keys leave both.
TEST_F(WaylandWindow, TheCopyKeysCopyTheLatestIdentifierIntoBothSelections) {
  Start(Stdio::kRedirected);
  for (bool primary : {false, true})
    EXPECT_EQ(m_compositor.Paste(primary), std::nullopt) << "before any copy";
  const std::vector<std::pair<const char*, CopyStep>> steps = {
      {"0123456789", {"CtrlC", WithControl("c"), "0123456789"}},
      {"ABCDEF0123", {"CWithoutControl", {"-k", "c"}, "0123456789"}},
      {"ABCDEF0123", {"CtrlInsert", WithControl("Insert"), "ABCDEF0123"}},
      {"0000000001", {"ControlWithAnotherKey", WithControl("v"), "ABCDEF0123"}},
      {"0000000001", {"CtrlCAgain", WithControl("c"), "0000000001"}},
  };
  for (const auto& [tag, copyStep] : steps) {
    const CopyStep& step = copyStep;  // clang before 16 captures no structured binding
    SCOPED_TRACE(step.name);
    Send(tag);
    ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
    ASSERT_TRUE(m_compositor.TypeKeys(step.keys));
    for (bool primary : {false, true})
      EXPECT_EQ(PasteOnceItHolds(m_compositor, primary, step.holds), step.holds)
          << (primary ? "primary selection" : "clipboard");
  }
  // A copy changes nothing in the picture.
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred);
}

// A click of the pointer, and what it copies (nullopt: nothing).
struct ClickStep {
  const char* name;
  layout::Point at;  // from the picture's top left corner, beyond it too
  unsigned button;   // X's: 1 left, 3 right
  std::optional<std::string> copies;
};

struct PointerCase {
  const char* name;
  CompositorKind kind;
  bool primary;  // the compositor has a primary selection (weston 10 not)
};

// The program on a compositor on an X server, whose seat has the server's
// real pointer and keyboard (headless, no compositor gives its seat a
// pointer). The program logs its requests (WAYLAND_DEBUG), among them
// each time it takes the clipboard.
class WaylandPointer : public ::testing::TestWithParam<PointerCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_compositor.ready()) << m_compositor.problem();
    ASSERT_GE(m_line.master(), 0);
    ProgramOptions options;
    options.args = {m_line.slavePath()};
    options.stdio = Stdio::kRedirected;
    options.env = m_compositor.env();
    options.env.insert(options.env.end(), {"DISPLAY", "WAYLAND_DEBUG=client"});
    m_program = std::make_unique<Program>(options);
    ASSERT_TRUE(m_line.WaitForReaderSettings(kBound)) << m_program->Output();
    // Positions 28 to 30; the first read again is the latest.
    for (const char* tag : {"0123456789", "ABCDEF0123", "0000000001", "0123456789"}) {
      ASSERT_TRUE(m_line.Write(Frame(tag)));
      m_screen.Read(tag);
    }
    // Where the compositor placed the window, and its picture pixel for
    // pixel.
    m_picture = WaitForPicture(m_compositor, m_screen);
    ASSERT_NE(m_picture, std::nullopt) << m_compositor.log();
  }

  // Each click on the picture where m_picture has it. The window takes the
  // clipboard once for each click that copies and never otherwise: a click
  // that wrongly copied shows as one take too many at the next that copies,
  // which the window asks for after it. Each table ends with a click that
  // copies.
  void ExpectClicks(const std::vector<ClickStep>& steps) {
    ASSERT_TRUE(!steps.empty() && steps.back().copies);
    int takes = Takes();
    for (const ClickStep& step : steps) {
      SCOPED_TRACE(step.name);
      ASSERT_TRUE(m_compositor.Click(m_picture->first + step.at.x, m_picture->second + step.at.y,
                                     step.button));
      if (!step.copies)
        continue;
      ++takes;
      ASSERT_TRUE(WaitFor([&] { return Takes() >= takes; }, kBound));
      EXPECT_EQ(Takes(), takes);
      EXPECT_EQ(PasteOnceItHolds(m_compositor, false, *step.copies), step.copies) << "clipboard";
      if (GetParam().primary) {
        EXPECT_EQ(PasteOnceItHolds(m_compositor, true, *step.copies), step.copies)
            << "primary selection";
      }
    }
  }

  int Takes() const { return Count(m_program->Output(), ".set_selection(wl_data_source@"); }

  WaylandCompositor m_compositor{GetParam().kind};
  PtyPair m_line;
  std::unique_ptr<Program> m_program;
  Screen m_screen;
  std::optional<Place> m_picture;
};

const layout::Point kOnTheDigitColumns{layout::CellLeft(4) + 10, layout::CellTop(7) + 10};

// A left click on an entry of the history or on the digit columns copies
// that identifier; on a place not yet filled, beside the list, or with
// another button, nothing.
TEST_P(WaylandPointer, ALeftClickCopiesTheIdentifierUnderThePointer) {
  ExpectClicks({
      {"ClickOnAPlaceNotYetFilled", layout::InEntry(1), 1, std::nullopt},
      {"ClickOnAnEntry", layout::InEntry(29), 1, "ABCDEF0123"},
      {"ClickOnTheLastEntrysLastPixel", layout::InEntry(30, 79, 7), 1, "0000000001"},
      {"ClickOnTheDigitColumns", kOnTheDigitColumns, 1, "0123456789"},
      {"ClickBesideTheList", layout::InEntry(30, 90), 1, std::nullopt},
      {"RightClickOnAnEntry", layout::InEntry(29), 3, std::nullopt},
      {"ClickOnAnotherEntry", layout::InEntry(29), 1, "ABCDEF0123"},
  });
  // A click changes nothing in the picture.
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), m_picture);
}

// Full screen (Alt+Enter) centres the picture on black, and the click goes
// through the same place: on an entry it copies that one, on the black
// around the picture nothing.
TEST_P(WaylandPointer, InFullScreenAClickCopiesTheIdentifierUnderThePointer) {
  const layout::Point besideTheList = layout::InEntry(30, 90);
  // The click makes the window the one the keys go to.
  ASSERT_TRUE(m_compositor.Click(m_picture->first + besideTheList.x,
                                 m_picture->second + besideTheList.y, 1));
  ASSERT_TRUE(m_compositor.PressKeys({"Alt_L", "Return"}));
  // The far corner black: no longer the window on the compositor's
  // background.
  m_picture = WaitForPicture(m_compositor, m_screen, [](const Screenshot& shot) {
    return shot.at(shot.width - 1, shot.height - 1) == kPictureBlack;
  });
  ASSERT_EQ(m_picture, kCentred);
  const layout::Point inEntry = layout::InEntry(29);
  ExpectClicks({
      {"ClickOnTheBlackBesideThePicture", {-20, inEntry.y}, 1, std::nullopt},
      {"ClickOnAnEntry", inEntry, 1, "ABCDEF0123"},
      {"ClickOnTheBlackBelowThePicture", {inEntry.x, layout::kHeight + 10}, 1, std::nullopt},
      {"ClickOnTheDigitColumns", kOnTheDigitColumns, 1, "0123456789"},
  });
}

INSTANTIATE_TEST_SUITE_P(OnX, WaylandPointer,
                         ::testing::Values(PointerCase{"Weston", CompositorKind::WestonOnX, false},
                                           PointerCase{"Sway", CompositorKind::SwayOnX, true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct CloseCase {
  const char* name;
  Stdio stdio;
  bool ends;  // with status 0
};

class CloseRequest : public WaylandWindow, public ::testing::WithParamInterface<CloseCase> {};

// The compositor's close request (sway's kill) ends a program without a
// terminal, from which no CTRL-C could come, and nothing else.
TEST_P(CloseRequest, EndsTheProgramOnlyWithoutATerminal) {
  Start(GetParam().stdio);
  ASSERT_TRUE(WaitForPicture(m_compositor, m_screen));
  ASSERT_TRUE(m_compositor.SwayCommand("[title=\"^tagomat$\"] kill"));
  const std::optional<ExitStatus> status = m_program->WaitForExit(GetParam().ends ? kBound : 1s);
  if (GetParam().ends) {
    EXPECT_EQ(status, ExitStatus::Exited(0)) << m_program->Output();
    return;
  }
  EXPECT_EQ(status, std::nullopt) << m_program->Output();
  // Still showing what comes.
  Send("00000CAFE0");
  EXPECT_EQ(WaitForPicture(m_compositor, m_screen), kCentred);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CloseRequest,
                         ::testing::Values(CloseCase{"NoTerminal", Stdio::kRedirected, true},
                                           CloseCase{"Terminal", Stdio::kForegroundTerminal,
                                                     false}),
                         [](const auto& param) { return std::string(param.param.name); });

// cage runs the program as its only client, as a kiosk does, with no X
// server for it: the window it maximises shows the picture whole, centred
// on black on cage's 1280 x 720 headless output.
TEST(WaylandKiosk, CageShowsThePictureOfItsOnlyClient) {
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  WaylandCompositor cage(CompositorKind::Cage, {TagomatBinary(), line.slavePath()}, {"DISPLAY"});
  ASSERT_TRUE(cage.ready()) << cage.problem();
  // The kiosk's user reads the line, as a reader's owner would.
  if (cage.clientUid() != static_cast<uid_t>(-1)) {
    ASSERT_EQ(chown(line.slavePath().c_str(), cage.clientUid(), static_cast<gid_t>(-1)), 0);
  }
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << cage.log();
  Screen screen;
  for (const char* tag : {"1234567890", "ABCDEF0123"}) {
    ASSERT_TRUE(line.Write(Frame(tag)));
    screen.Read(tag);
  }
  EXPECT_EQ(WaitForPicture(cage, screen, CornerBlack), Place((1280 - 900) / 2, (720 - 700) / 2))
      << cage.log();
}

// weston's desktop shell: the window as its protocol log shows it, titled,
// in buffers of 900 x 700, and still shown (frames done) after tags.
TEST(WaylandWeston, TheWindowIsTitledOfItsSizeAndStaysMapped) {
  WaylandCompositor weston(CompositorKind::Weston);
  ASSERT_TRUE(weston.ready()) << weston.problem();
  PtyPair line;
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.stdio = Stdio::kRedirected;
  options.env = weston.env();
  options.env.emplace_back("DISPLAY");
  Program program(options);
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = weston.ProtocolLog();
        return log.find(".set_title(\"tagomat\")") != std::string::npos &&
               log.find("create_buffer(") != std::string::npos &&
               log.find(", 900, 700, 3600, 1)") != std::string::npos && Count(log, ".done(") > 2;
      },
      kBound))
      << weston.ProtocolLog().substr(0, 4000);
  const int framesBefore = Count(weston.ProtocolLog(), "ev wl_callback@");
  ASSERT_TRUE(line.Write(Frame("0FEDCBA987")));
  EXPECT_TRUE(WaitFor([&] { return Count(weston.ProtocolLog(), "ev wl_callback@") > framesBefore; },
                      kBound));
  std::istringstream lines(weston.ProtocolLog());
  for (std::string request; std::getline(lines, request);)
    EXPECT_FALSE(request.find("xdg_toplevel@") != std::string::npos &&
                 request.find(".destroy(") != std::string::npos)
        << request;
  EXPECT_EQ(program.WaitForExit(200ms), std::nullopt) << program.Output();
}

}  // namespace
}  // namespace tagomat::test
