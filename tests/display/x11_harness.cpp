/*
 * Plays the drawing program's part for the X11 driver and checks, over a separate X connection,
 * what the server really holds. Helpers write the shared DisplayState and mark rows under the
 * driver's lock; the driver sends them to its window, which XReader reads back as RGB for
 * ShowsPattern to compare with the same pattern function. OpenDriver keeps the order this needs:
 * server, fresh state, driver, palette, then reader and window lookup.
 */
#include "tests/display/x11_harness.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "display/driver.h"

namespace tagomat::test {

// Serves both as the palette the driver is given and as the colours ShowsPattern expects, so the
// two cannot drift apart.
const Rgb kBaseColours[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// Pixel (100, 50) gives 1 + 1 = 2, green. Neighbouring bands differ in both directions, so a
// shifted or partly sent picture shows up.
std::uint8_t Stripes(int x, int y) {
  return static_cast<std::uint8_t>((x / 57 + y / 45) % 16);
}

// Replaces the whole state, so a key flag or marked row from an earlier test is gone. It takes no
// lock and therefore belongs before the driver is opened.
void PrepareDisplay() {
  DisplayState& state = TheDisplay();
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

// Pixels and row marks change under one lock, so a refresh cycle cannot see a half-drawn surface
// or clear marks too early.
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
  // A driver may leave this callback empty; the rows are marked either way.
  if (driver.setPaletteEntry) {
    for (int i = 0; i < 256; ++i) {
      const Rgb& colour = state.DisplayPalette[static_cast<std::size_t>(i)];
      driver.setPaletteEntry(i, colour.red, colour.green, colour.blue);
    }
  }
  std::fill(state.ChangedRows.begin(), state.ChangedRows.end(), std::uint8_t{1});
  driver.unlock();
}

// Both ends are included, so 300 to 310 marks eleven rows. The surface stays untouched, and the
// caller keeps the rows within the window's height.
void MarkRows(int first, int last) {
  X11Driver().lock();
  for (int y = first; y <= last; ++y)
    TheDisplay().ChangedRows[static_cast<std::size_t>(y)] = 1;
  X11Driver().unlock();
}

// Reading does not clear the flag, so it can be polled.
bool KeyArrived() {
  X11Driver().lock();
  bool arrived = TheDisplay().KeyArrived;
  X11Driver().unlock();
  return arrived;
}

XReader::XReader() {
  XInitThreads();
  // A null name means the server in DISPLAY, which must be set by now. On failure the pointer
  // stays null.
  m_display = XOpenDisplay(nullptr);
}

XReader::~XReader() {
  if (m_display)
    XCloseDisplay(m_display);
}

// Looks only at direct children of the root, so a window already reparented into a manager's frame
// is not found. Returns 0 if no name matches exactly.
Window XReader::FindWindow(const std::string& name) const {
  if (!m_display)
    return 0;
  Window root = DefaultRootWindow(m_display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
    return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* windowName = nullptr;
    if (XFetchName(m_display, children[i], &windowName) && windowName) {
      if (name == windowName)
        found = children[i];
      XFree(windowName);
    }
  }
  if (children)
    XFree(children);
  return found;
}

bool XReader::Viewable(Window window) const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

namespace {

// A channel's raw value scaled to 8 bits.
int Scaled(unsigned long pixel, unsigned long mask) {
  // With mask 0xF800 the shift is 11 and the maximum 31, so a raw 21 becomes 21 * 255 / 31 = 172.
  // The mask must not be zero.
  int shift = std::countr_zero(mask);
  unsigned long maximum = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

WindowPicture XReader::Read(Window window, int top, int height) const {
  WindowPicture picture;
  XWindowAttributes attributes{};
  // Asking XGetImage for rows outside the window is an X error, which by default ends the process;
  // an empty picture reports it instead.
  if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable ||
      top + height > attributes.height)
    return picture;
  XImage* image = XGetImage(m_display, window, 0, top, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image)
    return picture;
  picture.width = attributes.width;
  picture.height = height;
  picture.pixels.resize(static_cast<std::size_t>(picture.width * height));
  Visual* visual = attributes.visual;
  if (visual->c_class == PseudoColor) {
    // The colours the window's own colormap gives the pixel values.
    std::map<unsigned long, Rgb> cells;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        auto found = cells.find(pixel);
        // XQueryColor is a round trip to the server, so each pixel value is asked for once per
        // read.
        if (found == cells.end()) {
          XColor cell{};
          cell.pixel = pixel;
          XQueryColor(m_display, attributes.colormap, &cell);
          found = cells
                      .emplace(pixel, Rgb{static_cast<std::uint8_t>(cell.red >> 8),
                                          static_cast<std::uint8_t>(cell.green >> 8),
                                          static_cast<std::uint8_t>(cell.blue >> 8)})
                      .first;
        }
        picture.pixels[static_cast<std::size_t>(y * picture.width + x)] = found->second;
      }
    }
  } else {
    // The coarsest channel sets the tolerance: 5 bits give 255 / 31 = 8, enough for 170 coming
    // back as 172, while 8 bits must match exactly.
    unsigned long narrowest = std::min({visual->red_mask >> std::countr_zero(visual->red_mask),
                                        visual->green_mask >> std::countr_zero(visual->green_mask),
                                        visual->blue_mask >> std::countr_zero(visual->blue_mask)});
    picture.tolerance = narrowest >= 255 ? 0 : static_cast<int>(255 / narrowest);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        picture.pixels[static_cast<std::size_t>(y * picture.width + x)] =
            Rgb{static_cast<std::uint8_t>(Scaled(pixel, visual->red_mask)),
                static_cast<std::uint8_t>(Scaled(pixel, visual->green_mask)),
                static_cast<std::uint8_t>(Scaled(pixel, visual->blue_mask))};
      }
    }
  }
  XDestroyImage(image);
  return picture;
}

// Everything outside the surface must be black: with pictureTop 34 in a 768-row window, rows 0 to
// 33 and 734 to 767. A picture smaller than the surface is compared only as far as it reaches. The
// text is written only on failure.
bool ShowsPattern(const WindowPicture& picture, int pictureTop, Pattern pattern,
                  std::string* firstDifference) {
  if (picture.pixels.empty()) {
    if (firstDifference)
      *firstDifference = "window not readable";
    return false;
  }
  auto near = [&](int a, int b) { return std::abs(a - b) <= picture.tolerance; };
  for (int y = 0; y < picture.height; ++y) {
    int row = y - pictureTop;
    for (int x = 0; x < picture.width; ++x) {
      bool inside = row >= 0 && row < kHeight && x < kWidth;
      Rgb want = inside ? kBaseColours[pattern(x, row) & 15] : Rgb{0, 0, 0};
      Rgb got = picture.at(x, y);
      if (near(got.red, want.red) && near(got.green, want.green) && near(got.blue, want.blue))
        continue;
      if (firstDifference) {
        char text[128];
        std::snprintf(text, sizeof text, "at (%d, %d): got %d %d %d, want %d %d %d", x, y, got.red,
                      got.green, got.blue, want.red, want.green, want.blue);
        *firstDifference = text;
      }
      return false;
    }
  }
  return true;
}

OpenDriver::OpenDriver(const XvfbOptions& options, int flags)
    : m_server(std::make_unique<XvfbServer>(options)) {
  // Without a server no reader is created, so callers check the result before using it.
  if (!m_server->running())
    return;
  PrepareDisplay();
  m_openResult = X11Driver().open(kTitle, kWidth, kHeight, 8, 0, flags);
  if (m_openResult == 0)
    SendPalette();
  m_reader = std::make_unique<XReader>();
  if (m_openResult == 0)
    m_window = m_reader->FindWindow(kTitle);
}

OpenDriver::~OpenDriver() {
  // Both connections close before the server stops, because Xlib ends the process when it loses a
  // server in use.
  m_reader.reset();
  X11Driver().close();
  m_server.reset();
}

// Each try reads the window afresh; one still shorter than windowHeight counts as a mismatch, so
// this also waits for it to grow.
bool OpenDriver::WaitForPattern(Pattern pattern, int pictureTop, int windowHeight) {
  return WaitFor(
      [&] { return ShowsPattern(m_reader->Read(m_window, 0, windowHeight), pictureTop, pattern); });
}

}  // namespace tagomat::test
