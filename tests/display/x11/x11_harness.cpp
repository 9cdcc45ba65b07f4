/*
 * Prepares what the X11 driver tests run on and compares what they see. OpenDriver starts or joins
 * a server, resets the shared display state, opens the driver on it, sends the palette, and then
 * connects a second client that finds the window by its title. Tests paint the shared surface
 * under the driver lock, and the comparison maps each window pixel back to a surface pixel,
 * expecting black outside the picture. Keys are made through XTest, so they arrive as input from
 * the server. The display state is one shared object, so two OpenDrivers must not be alive
 * together.
 */
#include "tests/display/x11/x11_harness.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "display/x11/x11_driver.h"

namespace tagomat::test {

const Rgb kBaseColours[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// Bands 57 pixels wide and 45 high each step the index by one, so a shifted picture shows at the
// band edges in both directions. Pixel (301, 203) gives 5 + 4 = 9.
std::uint8_t Stripes(int x, int y) {
  return static_cast<std::uint8_t>((x / 57 + y / 45) % 16);
}

void PrepareDisplay() {
  DisplayState& state = TheDisplay();
  // Replaces the whole state, so nothing an earlier test left, such as KeyArrived, carries over.
  state = DisplayState{};
  state.open = true;
  state.width = kWidth;
  state.height = kHeight;
  state.rowLength = kWidth;
  state.ScreenSurface.assign(std::size_t{kWidth} * kHeight, 0);
  state.ChangedRows.assign(kHeight, 0);
  for (std::size_t i = 0; i < 16; ++i)
    state.DisplayPalette[i] = kBaseColours[i];
}

void PaintSurface(Pattern pattern) {
  X11Driver().lock();
  DisplayState& state = TheDisplay();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      state.ScreenSurface[static_cast<std::size_t>(y * kWidth + x)] = pattern(x, y);
  }
  std::fill(state.ChangedRows.begin(), state.ChangedRows.end(), std::uint8_t{1});
  X11Driver().unlock();
}

void SendPalette() {
  const PresentationDriver& driver = X11Driver();
  driver.lock();
  DisplayState& state = TheDisplay();
  if (driver.setPaletteEntry) {
    for (int i = 0; i < 256; ++i) {
      const Rgb& colour = state.DisplayPalette[static_cast<std::size_t>(i)];
      driver.setPaletteEntry(i, colour.red, colour.green, colour.blue);
    }
  }
  // A new colour changes no surface byte, so the rows are marked by hand to have them drawn again.
  std::fill(state.ChangedRows.begin(), state.ChangedRows.end(), std::uint8_t{1});
  driver.unlock();
}

// Both ends are included and neither is checked: 0 <= first and last < kHeight must hold.
void MarkRows(int first, int last) {
  X11Driver().lock();
  for (int y = first; y <= last; ++y)
    TheDisplay().ChangedRows[static_cast<std::size_t>(y)] = 1;
  X11Driver().unlock();
}

bool KeyArrived() {
  X11Driver().lock();
  bool arrived = TheDisplay().KeyArrived;
  X11Driver().unlock();
  return arrived;
}

bool ShowsPattern(const WindowPicture& picture, int pictureTop, Pattern pattern,
                  std::string* firstDifference) {
  return ShowsPatternAt(picture, 0, pictureTop, pattern, firstDifference);
}

bool ShowsPatternAt(const WindowPicture& picture, int pictureLeft, int pictureTop, Pattern pattern,
                    std::string* firstDifference) {
  return ShowsPatternPlaced(picture, PicturePlace{pictureLeft, pictureTop, kWidth, kHeight, 1, 1},
                            pattern, firstDifference);
}

namespace {

// How far a smoothly scaled colour may stand off the exact mix: the
// server's filter weighs in steps of 1/128.
constexpr int kSmoothTolerance = 6;

// Clamping repeats the edge pixels, which the smooth mix needs when it asks for column -1 or
// kWidth; the mask keeps the index within the sixteen colours.
Rgb PatternColour(Pattern pattern, int column, int row) {
  return kBaseColours[pattern(std::clamp(column, 0, kWidth - 1), std::clamp(row, 0, kHeight - 1)) &
                      15];
}

// Where the centre of place pixel p falls in the picture, less half a
// pixel: the two picture pixels around it are mixed.
double SmoothPoint(int p, const PicturePlace& place) {
  // At 1080/700, p = 0 gives 0.5 * 700 / 1080 - 0.5, about -0.18, so the first pixel mixes column
  // -1 (clamped to 0) with column 0.
  return (p + 0.5) * place.scaleDenominator / place.scaleNumerator - 0.5;
}

// The colour of place pixel (x, y), relative to the place's corner.
Rgb ScaledColour(Pattern pattern, const PicturePlace& place, int x, int y) {
  if (place.whole()) {
    const int factor = place.scaleNumerator / place.scaleDenominator;
    return PatternColour(pattern, x / factor, y / factor);
  }
  const double u = SmoothPoint(x, place);
  const double v = SmoothPoint(y, place);
  // floor and not a cast alone, since a cast would turn -0.18 into 0 and leave a negative weight.
  const int column = static_cast<int>(std::floor(u));
  const int row = static_cast<int>(std::floor(v));
  const double fx = u - column;
  const double fy = v - row;
  auto mix = [&](auto channel) {
    double top = channel(PatternColour(pattern, column, row)) * (1 - fx) +
                 channel(PatternColour(pattern, column + 1, row)) * fx;
    double bottom = channel(PatternColour(pattern, column, row + 1)) * (1 - fx) +
                    channel(PatternColour(pattern, column + 1, row + 1)) * fx;
    return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
  };
  return Rgb{mix([](const Rgb& c) { return c.red; }), mix([](const Rgb& c) { return c.green; }),
             mix([](const Rgb& c) { return c.blue; })};
}

}  // namespace

bool ShowsPatternPlaced(const WindowPicture& picture, const PicturePlace& place, Pattern pattern,
                        std::string* firstDifference) {
  if (picture.pixels.empty()) {
    if (firstDifference)
      *firstDifference = "window not readable";
    return false;
  }
  const int tolerance = picture.tolerance + (place.whole() ? 0 : kSmoothTolerance);
  auto near = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
  for (int y = 0; y < picture.height; ++y) {
    // Window coordinates first, as the picture read may start away from the window's corner, then
    // relative to the place.
    const int row = picture.top + y - place.top;
    for (int x = 0; x < picture.width; ++x) {
      const int column = picture.left + x - place.left;
      const bool inside = row >= 0 && row < place.height && column >= 0 && column < place.width;
      // Pixels outside the place must be black, so stray drawing in the borders fails too.
      const Rgb want = inside ? ScaledColour(pattern, place, column, row) : Rgb{0, 0, 0};
      const Rgb got = picture.at(x, y);
      if (near(got.red, want.red) && near(got.green, want.green) && near(got.blue, want.blue))
        continue;
      if (firstDifference) {
        char text[128];
        std::snprintf(text, sizeof text, "at (%d, %d): got %d %d %d, want %d %d %d",
                      picture.left + x, picture.top + y, got.red, got.green, got.blue, want.red,
                      want.green, want.blue);
        *firstDifference = text;
      }
      return false;
    }
  }
  return true;
}

void PressAltEnter(Display* display) {
  KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  KeyCode enter = XKeysymToKeycode(display, XK_Return);
  // Alt goes down first and up last, so Enter arrives with Alt held.
  XTestFakeKeyEvent(display, alt, True, 0);
  XTestFakeKeyEvent(display, enter, True, 0);
  XTestFakeKeyEvent(display, enter, False, 0);
  XTestFakeKeyEvent(display, alt, False, 0);
  XSync(display, False);
}

void RequestMaximise(Display* display, Window window) {
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = 1;  // add
  message.xclient.data.l[1] =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  message.xclient.data.l[2] =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  message.xclient.data.l[3] = 1;  // from an application
  // Sent to the root window with both substructure masks, which is how a window manager gets
  // requests about the windows it manages.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XSync(display, False);
}

void FocusWindow(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  // XSync only proves that the server has handled the request; the driver learns of the focus over
  // its own connection, perhaps later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

OpenDriver::OpenDriver(const XvfbOptions& options, int flags)
    : m_server(std::make_unique<XvfbServer>(options)) {
  // Without a running server m_openResult stays -1 and m_reader null, so check ok() before calling
  // reader().
  if (m_server->running())
    Open(flags);
}

OpenDriver::OpenDriver(OnCurrentDisplay, int flags) {
  Open(flags);
}

void OpenDriver::Open(int flags) {
  PrepareDisplay();
  std::string failure;
  m_openResult = X11Driver().open(TheDisplay(), kTitle, kWidth, kHeight, 8, 0, flags, failure);
  if (m_openResult == 0)
    SendPalette();
  m_reader = std::make_unique<XReader>();
  if (m_openResult == 0)
    m_window = m_reader->FindWindow(kTitle);
}

OpenDriver::~OpenDriver() {
  // Both clients leave before the server stops, because Xlib by default ends the process when its
  // connection breaks. m_server is null when the caller runs the server.
  m_reader.reset();
  X11Driver().close();
  m_server.reset();
}

bool OpenDriver::WaitForPattern(Pattern pattern, int pictureTop, int windowHeight) {
  return WaitFor(
      [&] { return ShowsPattern(m_reader->Read(m_window, 0, windowHeight), pictureTop, pattern); });
}

}  // namespace tagomat::test
