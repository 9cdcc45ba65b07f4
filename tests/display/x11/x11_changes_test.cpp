// The window receives only the pixels that changed: after every way the
// picture can change or be lost, the window still equals the surface, and
// drawing the same picture again sends nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/base/hex_digits.h"
#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "display/drawing/box.h"
#include "display/drawing/text.h"
#include "display/drawing/text_layer.h"
#include "display/x11/x11_driver.h"
#include "tests/display/x11/x11_harness.h"
#include "tests/support/relay.h"

namespace tagomat::test {
namespace {

constexpr int kFullScreenHeight = 768;
constexpr int kFullScreenTop = (kFullScreenHeight - kHeight) / 2;

// How the window's connection reaches the server: the local socket, or TCP
// through a byte-counting relay, as from another machine.
enum class Link { Local, Remote };

// The program's picture in a window opened through the display core, as
// the program opens it, on a screen that also offers full screen. The
// reading client always talks to the server straight.
class PictureWindow {
 public:
  explicit PictureWindow(Link link = Link::Local, const char* screen = "900x768x24")
      : m_server(XvfbOptions{.screen = screen, .tcp = link == Link::Remote}) {
    if (!m_server.running())
      return;
    m_reader = std::make_unique<XReader>();
    if (link == Link::Remote) {
      m_relay = std::make_unique<ByteRelay>(m_server.tcpPort());
      if (!m_relay->running())
        return;
      setenv("DISPLAY", m_relay->displayName().c_str(), 1);
    }
    InstallTextHooks(&TextLayerHooks());
    const std::array<PresentationDriver*, 1> drivers = {&X11Driver()};
    m_opened = OpenDisplayWithDrivers(drivers, kWidth, kHeight, 8, 0, 0, 0) == 0;
    setenv("DISPLAY", m_server.displayName().c_str(), 1);
    if (!m_opened)
      return;
    m_window = m_reader->FindWindow(WindowTitle());
  }
  ~PictureWindow() {
    m_reader.reset();
    CloseDisplay();
  }

  // Bytes the window's connection has sent to the server so far.
  std::uint64_t BytesSent() const { return m_relay ? m_relay->toServer() : 0; }
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  bool ok() const { return m_opened && m_window != 0; }
  Display* display() const { return m_reader->display(); }
  XReader& reader() const { return *m_reader; }
  Window window() const { return m_window; }

  // A frame drawn the way the program draws one: every cell of ten columns
  // of sixteen, the digit's own lit, and the identifier's line in a list
  // that scrolls, all drawn again whether they changed or not.
  void ShowFrame(const std::string& tag) {
    SurfaceLock lock;
    for (int column = 0; column < 10; ++column) {
      const char digit = tag[static_cast<std::size_t>(column)];
      const int value = digit <= '9' ? digit - '0' : digit - 'A' + 10;
      for (int cell = 0; cell < 16; ++cell) {
        const float left = 20.0f + 50.0f * static_cast<float>(column);
        const float top = 20.0f + 25.0f * static_cast<float>(cell);
        // The edge, then the inside: each pixel written once a frame.
        DrawBox(left, top, left + 48.0f, top + 23.0f, 15, BoxStyle::Outlined);
        DrawBox(left + 1.0f, top + 1.0f, left + 47.0f, top + 22.0f, cell == value ? 10u : 0u,
                BoxStyle::Filled);
      }
    }
    if (tag != m_lastTag)
      m_lines.push_back(tag);
    m_lastTag = tag;
    if (m_lines.size() > 30)
      m_lines.erase(m_lines.begin());
    for (std::size_t line = 0; line < m_lines.size(); ++line) {
      SetForeground(m_lines[line] == tag ? 10 : 15);
      LocateText(static_cast<int>(line) + 2, 70);
      PrintLine(m_lines[line]);
    }
  }

  // Whether every window pixel is the palette colour of its surface pixel,
  // with the picture pictureTop rows down and black around it.
  bool ShowsSurface(int pictureTop, int windowHeight, std::string* difference = nullptr) const {
    SurfaceBytes surface;
    Palette palette;
    {
      SurfaceLock lock;
      surface = TheDisplay().ScreenSurface;
      palette = TheDisplay().DisplayPalette;
    }
    WindowPicture picture = m_reader->Read(m_window, 0, windowHeight);
    if (picture.pixels.empty() || picture.width < kWidth) {
      if (difference)
        *difference = "window not readable";
      return false;
    }
    auto near = [&](int a, int b) { return std::abs(a - b) <= picture.tolerance; };
    for (int y = 0; y < picture.height; ++y) {
      const int row = y - pictureTop;
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = row >= 0 && row < kHeight;
        const Rgb want =
            inside ? palette[surface[static_cast<std::size_t>(row * kWidth + x)]] : Rgb{0, 0, 0};
        const Rgb got = picture.at(x, y);
        if (near(got.red, want.red) && near(got.green, want.green) && near(got.blue, want.blue))
          continue;
        if (difference) {
          char text[128];
          std::snprintf(text, sizeof text, "at (%d, %d): got %d %d %d, want %d %d %d", x, y,
                        got.red, got.green, got.blue, want.red, want.green, want.blue);
          *difference = text;
        }
        return false;
      }
    }
    return true;
  }

  bool WaitForSurface(int pictureTop = 0, int windowHeight = kHeight) const {
    return WaitFor([&] { return ShowsSurface(pictureTop, windowHeight); });
  }

 private:
  XvfbServer m_server;
  std::unique_ptr<XReader> m_reader;
  std::unique_ptr<ByteRelay> m_relay;
  bool m_opened = false;
  Window m_window = 0;
  std::vector<std::string> m_lines;
  std::string m_lastTag;
};

std::string RandomTag(std::mt19937& random) {
  std::string tag(10, '0');
  for (char& digit : tag)
    digit = kHexDigits[random() % 16];
  return tag;
}

// Each case changes the picture or loses it, leaving the window and the
// surface to agree again with the picture pictureTop rows down.
struct ChangeCase {
  const char* name;
  void (*change)(PictureWindow& picture);
  int pictureTop = 0;
  int windowHeight = kHeight;
};

void HeldCard(PictureWindow& picture) {
  picture.ShowFrame("0123456789");
  ASSERT_TRUE(picture.WaitForSurface());
  for (int i = 0; i < 5; ++i) {
    picture.ShowFrame("0123456789");
    RunRefreshCycleOnce();
  }
}

void RandomTags(PictureWindow& picture) {
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    picture.ShowFrame(RandomTag(random));
    // Some frames meet a refresh, some are drawn over before one comes.
    if (i % 3 == 0)
      RunRefreshCycleOnce();
  }
}

// Frames drawn before and after text that scrolls the whole picture, all
// before one refresh: the drawing's own operations and the moved pixels
// reach the window together.
void ScrolledBetweenFrames(PictureWindow& picture) {
  picture.ShowFrame("0123456789");
  ASSERT_TRUE(picture.WaitForSurface());
  SurfaceLock pass;
  picture.ShowFrame("FEDCBA9876");
  LocateText(TextRows(), 1);
  PrintLine("scrolled");
  picture.ShowFrame("0011223344");
}

// A scroll alone, nothing drawn with it, after a frame that went out as the
// drawing's own operations alone (the first may go with the palette).
void ScrolledAlone(PictureWindow& picture) {
  picture.ShowFrame("0123456789");
  ASSERT_TRUE(picture.WaitForSurface());
  picture.ShowFrame("FEDCBA9876");
  ASSERT_TRUE(picture.WaitForSurface());
  LocateText(TextRows(), 1);
  PrintLine("");
}

// Overwritten from another client, then exposed: nothing on the surface
// changed, yet all of it must go out again.
void Exposed(PictureWindow& picture) {
  picture.ShowFrame("FEDCBA9876");
  ASSERT_TRUE(picture.WaitForSurface());
  Display* display = picture.display();
  XSetForeground(display, DefaultGC(display, 0), WhitePixel(display, 0));
  XFillRectangle(display, picture.window(), DefaultGC(display, 0), 0, 0, kWidth, kHeight);
  XEvent expose{};
  expose.xexpose.type = Expose;
  expose.xexpose.window = picture.window();
  expose.xexpose.width = kWidth;
  expose.xexpose.height = kHeight;
  XSendEvent(display, picture.window(), False, ExposureMask, &expose);
  XSync(display, False);
}

// Other colours for the same indices, handed over as the core hands over
// its palette: the indices stay, every pixel of the window changes.
void PaletteChanged(PictureWindow& picture) {
  picture.ShowFrame("A5A5A5A5A5");
  ASSERT_TRUE(picture.WaitForSurface());
  const PresentationDriver& driver = X11Driver();
  SurfaceLock lock;
  DisplayState& state = TheDisplay();
  for (Rgb& colour : state.DisplayPalette) {
    colour = Rgb{static_cast<std::uint8_t>(255 - colour.red), colour.blue, colour.green};
  }
  for (int i = 0; i < 256; ++i) {
    const Rgb& colour = state.DisplayPalette[static_cast<std::size_t>(i)];
    driver.setPaletteEntry(i, colour.red, colour.green, colour.blue);
  }
  MarkAllRowsChanged(state);
}

// Waits until the switch is over: the window is not read while it is
// unmapped, which XGetImage would refuse.
bool WaitForPresentation(PictureWindow& picture, int height, bool fullScreen) {
  return WaitFor([&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(picture.display(), picture.window(), &attributes);
    return attributes.map_state == IsViewable && attributes.height == height &&
           (attributes.override_redirect != False) == fullScreen;
  });
}

void FullScreen(PictureWindow& picture) {
  picture.ShowFrame("1111122222");
  ASSERT_TRUE(picture.WaitForSurface());
  FocusWindow(picture.display(), picture.window());
  PressAltEnter(picture.display());
  ASSERT_TRUE(WaitForPresentation(picture, kFullScreenHeight, true));
}

void FullScreenAndBack(PictureWindow& picture) {
  FullScreen(picture);
  ASSERT_TRUE(picture.WaitForSurface(kFullScreenTop, kFullScreenHeight));
  picture.ShowFrame("3333344444");
  ASSERT_TRUE(picture.WaitForSurface(kFullScreenTop, kFullScreenHeight));
  PressAltEnter(picture.display());
  ASSERT_TRUE(WaitForPresentation(picture, kHeight, false));
}

class X11Changes : public ::testing::TestWithParam<ChangeCase> {};

void ExpectChangeShown(Link link, const ChangeCase& change) {
  PictureWindow picture(link);
  ASSERT_TRUE(picture.ok());
  ASSERT_NO_FATAL_FAILURE(change.change(picture));
  EXPECT_TRUE(picture.WaitForSurface(change.pictureTop, change.windowHeight));
  std::string difference;
  EXPECT_TRUE(picture.ShowsSurface(change.pictureTop, change.windowHeight, &difference))
      << difference;
}

TEST_P(X11Changes, WindowEqualsTheSurface) {
  ExpectChangeShown(Link::Local, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, X11Changes,
    ::testing::Values(ChangeCase{"HeldCard", HeldCard}, ChangeCase{"RandomTags", RandomTags},
                      ChangeCase{"Scroll", ScrolledBetweenFrames},
                      ChangeCase{"ScrollAlone", ScrolledAlone}, ChangeCase{"Expose", Exposed},
                      ChangeCase{"PaletteChange", PaletteChanged},
                      ChangeCase{"FullScreen", FullScreen, kFullScreenTop, kFullScreenHeight},
                      ChangeCase{"FullScreenAndBack", FullScreenAndBack}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The same over TCP, without shared memory; full screen needs a local
// server, so those cases stay local.
class X11RemoteChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(X11RemoteChanges, WindowEqualsTheSurface) {
  ExpectChangeShown(Link::Remote, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Remote, X11RemoteChanges,
                         ::testing::Values(ChangeCase{"HeldCard", HeldCard},
                                           ChangeCase{"RandomTags", RandomTags},
                                           ChangeCase{"Scroll", ScrolledBetweenFrames},
                                           ChangeCase{"ScrollAlone", ScrolledAlone},
                                           ChangeCase{"Expose", Exposed},
                                           ChangeCase{"PaletteChange", PaletteChanged}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The bytes sent once the window's connection has been quiet for a while:
// whatever the last change called for is out.
std::uint64_t SettledBytes(const PictureWindow& picture) {
  std::uint64_t last = picture.BytesSent();
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::uint64_t now = picture.BytesSent();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// A corner covered and uncovered by another window, from the reading client.
void UncoverCorner(PictureWindow& picture) {
  Display* display = picture.display();
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, picture.window(), DefaultRootWindow(display), 0, 0, &x, &y,
                        &child);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, 0);
  Window cover =
      XCreateWindow(display, DefaultRootWindow(display), x, y, 100, 100, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XDestroyWindow(display, cover);
  XSync(display, False);
}

void FocusInAndOut(PictureWindow& picture) {
  FocusWindow(picture.display(), picture.window());
  XSetInputFocus(picture.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(picture.display(), False);
}

// Nothing of the picture changed: the server's copy answers for it, and
// what crosses the link is a few requests, never the picture's pixels.
TEST(X11Remote, UncoveringAndFocusSendNoPicture) {
  struct Case {
    const char* name;
    void (*act)(PictureWindow& picture);
  };
  constexpr std::uint64_t kFewRequests = 1024;  // bytes; the corner's pixels are 40 000
  PictureWindow picture(Link::Remote);
  ASSERT_TRUE(picture.ok());
  picture.ShowFrame("0123456789");
  ASSERT_TRUE(picture.WaitForSurface());
  for (const Case& c : {Case{"uncovered corner", UncoverCorner}, Case{"focus", FocusInAndOut}}) {
    const std::uint64_t before = SettledBytes(picture);
    c.act(picture);
    EXPECT_TRUE(picture.WaitForSurface()) << c.name;
    EXPECT_LE(SettledBytes(picture) - before, kFewRequests) << c.name;
  }
}

// A window on a HiDPI desktop is scaled by the server from its copy of the
// picture: a new tag costs the link what it costs at scale 1, not four
// times as many pixels.
TEST(X11Remote, AWindowAtScaleTwoCostsTheBytesOfOneAtScaleOne) {
  std::uint64_t bytes[2] = {};
  for (int scale = 1; scale <= 2; ++scale) {
    setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
    PictureWindow picture(Link::Remote, "1920x1440x24");
    unsetenv("GDK_SCALE");
    ASSERT_TRUE(picture.ok());
    XWindowAttributes attributes{};
    XGetWindowAttributes(picture.display(), picture.window(), &attributes);
    ASSERT_EQ(attributes.width, kWidth * scale);
    picture.ShowFrame("0000000000");
    const std::uint64_t before = SettledBytes(picture);
    picture.ShowFrame("0123456789");
    bytes[scale - 1] = SettledBytes(picture) - before;
  }
  EXPECT_GT(bytes[0], 0u);
  EXPECT_LE(bytes[1], bytes[0] + bytes[0] / 4) << "at scale 1: " << bytes[0];
}

std::uint64_t HashColour(std::uint64_t hash, const Rgb& colour) {
  for (std::uint8_t byte : {colour.red, colour.green, colour.blue})
    hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}
constexpr std::uint64_t kHashStart = 0xCBF29CE484222325u;

std::uint64_t HashSurface() {
  SurfaceLock lock;
  const DisplayState& state = TheDisplay();
  std::uint64_t hash = kHashStart;
  for (std::uint8_t index : state.ScreenSurface)
    hash = HashColour(hash, state.DisplayPalette[index]);
  return hash;
}

std::uint64_t HashPicture(const WindowPicture& picture) {
  std::uint64_t hash = kHashStart;
  for (const Rgb& colour : picture.pixels)
    hash = HashColour(hash, colour);
  return hash;
}

// Frames drawn while the window is read back, as fast as the server
// answers: every picture read is one of the frames whole, never the rows
// of one with the rows of another.
TEST(X11Remote, NoReadCatchesAFrameHalfShown) {
  PictureWindow picture(Link::Remote);
  ASSERT_TRUE(picture.ok());
  std::set<std::uint64_t> drawn{HashSurface()};
  std::mutex guard;
  std::atomic<bool> drawing{true};
  std::atomic<std::size_t> reads{0};
  // At least 50 frames, and more until the window has been read 20 times:
  // a slow build (a sanitizer's) reads less often.
  std::thread painter([&] {
    std::mt19937 random(7);
    for (int frame = 0; frame < 50 || (reads < 20 && frame < 1000); ++frame) {
      picture.ShowFrame(RandomTag(random));
      const std::uint64_t hash = HashSurface();
      {
        std::lock_guard<std::mutex> lock(guard);
        drawn.insert(hash);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    drawing = false;
  });
  std::vector<std::uint64_t> read;
  while (drawing) {
    WindowPicture shown = picture.reader().Read(picture.window(), 0, kHeight);
    if (shown.width == kWidth && shown.height == kHeight) {
      read.push_back(HashPicture(shown));
      reads = read.size();
    }
  }
  painter.join();
  ASSERT_GT(read.size(), 20u);
  const auto torn = std::count_if(read.begin(), read.end(),
                                  [&](std::uint64_t hash) { return drawn.count(hash) == 0; });
  EXPECT_EQ(torn, 0) << "of " << read.size() << " reads";
}

// Runs refresh cycles until three in a row send nothing: the events that
// followed the window's appearance have all been answered.
bool Settle() {
  int quiet = 0;
  for (int i = 0; i < 100 && quiet < 3; ++i) {
    std::uint64_t before = X11ImagesSent();
    if (RunRefreshCycleOnce() != 0)
      return false;
    quiet = X11ImagesSent() == before ? quiet + 1 : 0;
  }
  return quiet == 3;
}

TEST(X11Changes, HeldCardSendsNoImage) {
  PictureWindow picture;
  ASSERT_TRUE(picture.ok());
  picture.ShowFrame("0123456789");
  ASSERT_TRUE(picture.WaitForSurface());
  ASSERT_TRUE(Settle());

  const std::uint64_t sent = X11ImagesSent();
  for (int i = 0; i < 10; ++i) {
    picture.ShowFrame("0123456789");
    ASSERT_EQ(RunRefreshCycleOnce(), 0);
  }
  EXPECT_EQ(X11ImagesSent(), sent);

  // The counter does count: another card sends its changes.
  picture.ShowFrame("0123456788");
  ASSERT_EQ(RunRefreshCycleOnce(), 0);
  EXPECT_GT(X11ImagesSent(), sent);
}

}  // namespace
}  // namespace tagomat::test
