#include "tests/support/x_reader.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <map>

namespace tagomat::test {

XReader::XReader() {
  XInitThreads();
  m_display = XOpenDisplay(nullptr);
}

XReader::~XReader() {
  if (m_display)
    XCloseDisplay(m_display);
}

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
  int shift = std::countr_zero(mask);
  unsigned long maximum = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

WindowPicture XReader::Read(Window window, int top, int height) const {
  WindowPicture picture;
  XWindowAttributes attributes{};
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

}  // namespace tagomat::test
