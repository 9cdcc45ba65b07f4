/*
 * Connects to the server DISPLAY names, searches its window tree for a client's window, and turns
 * the pixels it fetches into 8-bit colours. Read and ReadShown work alike: check the window's
 * attributes, fetch an image, and let ToColours decode it into a WindowPicture. Read asks the
 * window itself, while ReadShown asks the root and so gets what covers the window too. A window
 * that cannot be read gives a picture of width 0 without pixels. FindWindow copes with a failed
 * connection; the other readers need display() to be non-null.
 */
#include "tests/support/x_reader.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <map>

namespace tagomat::test {

XReader::XReader() {
  // Comes before the connection is opened, because Xlib sets up its locks for use from several
  // threads here.
  XInitThreads();
  // A null name makes Xlib read DISPLAY at this moment, so the server under test has to be up and
  // named before an XReader is made.
  m_display = XOpenDisplay(nullptr);
}

XReader::~XReader() {
  if (m_display)
    XCloseDisplay(m_display);
}

namespace {

bool HasProtocols(Display* display, Window window) {
  Atom* protocols = nullptr;
  int count = 0;
  // Fails when the window has no WM_PROTOCOLS property; there is no list to free then.
  if (!XGetWMProtocols(display, window, &protocols, &count))
    return false;
  XFree(protocols);
  return count > 0;
}

// Searches below top, depth first: under a window manager the window sits
// in a frame of the manager's, and the manager's own windows (task lists,
// pop-ups) may carry the same name but no protocols of a client.
Window FindBelow(Display* display, Window top, const std::string& name) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, top, &root, &parent, &children, &count))
    return 0;
  // Tests the whole level before the next loop goes deeper, so a match here wins over one further
  // down. Children come in stacking order, bottom first, so the lowest of several matches is
  // taken.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* windowName = nullptr;
    if (XFetchName(display, children[i], &windowName) && windowName) {
      if (name == windowName && HasProtocols(display, children[i]))
        found = children[i];
      XFree(windowName);
    }
  }
  for (unsigned i = 0; i < count && found == 0; ++i)
    found = FindBelow(display, children[i], name);
  // The list is null for a window without children. It is freed only now because the second loop
  // still reads it.
  if (children)
    XFree(children);
  return found;
}

}  // namespace

Window XReader::FindWindow(const std::string& name) const {
  if (!m_display)
    return 0;
  return FindBelow(m_display, DefaultRootWindow(m_display), name);
}

bool XReader::Viewable(Window window) const {
  XWindowAttributes attributes{};
  // IsViewable means that the window and all its ancestors are mapped. A window wholly covered by
  // others still counts.
  return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

namespace {

// A channel's raw value scaled to 8 bits.
int Scaled(unsigned long pixel, unsigned long mask) {
  // For the mask 0xF800 the shift is 11 and the maximum 31, so a raw 16 gives 16 * 255 / 31 = 131
  // and a raw 31 gives 255. The mask must not be 0, as it supplies the divisor.
  int shift = std::countr_zero(mask);
  unsigned long maximum = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

namespace {

Colormap InstalledColormap(Display* display) {
  int installed = 0;
  Colormap* list = XListInstalledColormaps(display, DefaultRootWindow(display), &installed);
  // Only the first installed colormap is used; None stands for an empty list.
  Colormap colormap = installed > 0 ? list[0] : None;
  if (list)
    XFree(list);
  return colormap;
}

// The image's pixels as colours: through the colormap for PseudoColor,
// through the visual's masks otherwise.
void ToColours(Display* display, XImage* image, Visual* visual, Colormap colormap,
               WindowPicture& picture) {
  picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height));
  if (visual->c_class == PseudoColor) {
    // Each XQueryColor is a round trip to the server, so a pixel value is asked for once and then
    // remembered: an 8-bit window needs at most 256 queries, whatever its size.
    std::map<unsigned long, Rgb> cells;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        auto found = cells.find(pixel);
        if (found == cells.end()) {
          XColor cell{};
          cell.pixel = pixel;
          XQueryColor(display, colormap, &cell);
          // XColor channels have 16 bits; the high byte is the 8-bit value, so 0x8000 becomes 128.
          found = cells
                      .emplace(pixel, Rgb{static_cast<std::uint8_t>(cell.red >> 8),
                                          static_cast<std::uint8_t>(cell.green >> 8),
                                          static_cast<std::uint8_t>(cell.blue >> 8)})
                      .first;
        }
        picture.pixels[static_cast<std::size_t>(y * picture.width + x)] = found->second;
      }
    }
    return;
  }
  // Each mask shifted down is its channel's largest value. With 5, 6 and 5 bits these are 31, 63
  // and 31, which makes the tolerance 255 / 31 = 8.
  unsigned long narrowest = std::min({visual->red_mask >> std::countr_zero(visual->red_mask),
                                      visual->green_mask >> std::countr_zero(visual->green_mask),
                                      visual->blue_mask >> std::countr_zero(visual->blue_mask)});
  picture.tolerance = narrowest >= 255 ? 0 : static_cast<int>(255 / narrowest);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      picture.pixels[static_cast<std::size_t>(y * picture.width + x)] =
          Rgb{static_cast<std::uint8_t>(Scaled(pixel, visual->red_mask)),
              static_cast<std::uint8_t>(Scaled(pixel, visual->green_mask)),
              static_cast<std::uint8_t>(Scaled(pixel, visual->blue_mask))};
    }
  }
}

}  // namespace

WindowPicture XReader::Read(Window window, int top, int height, Colours colours) const {
  WindowPicture picture;
  XWindowAttributes attributes{};
  // XGetImage raises an X error for an unmapped window or for rows beyond its lower edge, so both
  // are ruled out first.
  if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable ||
      top + height > attributes.height)
    return picture;
  XImage* image = XGetImage(m_display, window, 0, top, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image)
    return picture;
  picture.width = attributes.width;
  picture.height = height;
  picture.top = top;
  Colormap colormap =
      colours == Colours::AsShown ? InstalledColormap(m_display) : attributes.colormap;
  ToColours(m_display, image, attributes.visual, colormap, picture);
  XDestroyImage(image);
  return picture;
}

WindowPicture XReader::ReadShown(Window window) const {
  WindowPicture picture;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
    return picture;
  Window root = DefaultRootWindow(m_display);
  Window child = 0;
  int x = 0;
  int y = 0;
  // Gives the window's origin in root coordinates, negative where it hangs over the left or upper
  // edge.
  XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child);
  XWindowAttributes screen{};
  XGetWindowAttributes(m_display, root, &screen);
  // Clips to the screen, since XGetImage refuses a rectangle that leaves the root. A 900x700
  // window at (-100, 50) on a 1920x1080 screen gives columns 0 to 800 and rows 50 to 750: a
  // picture of 800x700 whose left is 100 and top 0.
  int left = std::max(0, x);
  int top = std::max(0, y);
  int right = std::min(screen.width, x + attributes.width);
  int bottom = std::min(screen.height, y + attributes.height);
  if (right <= left || bottom <= top)
    return picture;
  XImage* image = XGetImage(m_display, root, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (!image)
    return picture;
  picture.width = right - left;
  picture.height = bottom - top;
  picture.left = left - x;
  picture.top = top - y;
  // The image came from the root, so the root's visual and the installed colormap decode it, not
  // the window's own.
  ToColours(m_display, image, screen.visual, InstalledColormap(m_display), picture);
  XDestroyImage(image);
  return picture;
}

}  // namespace tagomat::test
