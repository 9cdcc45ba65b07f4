// A second X client for tests: finds a window by its name and reads its
// pixels back with XGetImage, as colours.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display/core/surface.h"

namespace tagomat::test {

// Polls until the condition holds or the time is up.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Colours read back from a window, each channel scaled to 8 bits; tolerance
// is one step of the server's narrowest channel (0 for 8-bit channels).
struct WindowPicture {
  int width = 0;
  int height = 0;
  int left = 0;  // where pixel (0, 0) is in the window
  int top = 0;
  int tolerance = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

class XReader {
 public:
  XReader();
  ~XReader();
  XReader(const XReader&) = delete;
  XReader& operator=(const XReader&) = delete;

  Display* display() const { return m_display; }
  // The top-level window whose WM_NAME is the name; 0 when there is none.
  Window FindWindow(const std::string& name) const;
  // Colours of a PseudoColor window: through its own colormap, or through
  // the one installed on the screen, which is what a user sees.
  enum class Colours { OwnColormap, AsShown };
  WindowPicture Read(Window window, int top, int height,
                     Colours colours = Colours::OwnColormap) const;
  // The part of the window on the screen, as the screen shows it: covered
  // parts show what covers them.
  WindowPicture ReadShown(Window window) const;
  bool Viewable(Window window) const;

 private:
  Display* m_display = nullptr;
};

}  // namespace tagomat::test
