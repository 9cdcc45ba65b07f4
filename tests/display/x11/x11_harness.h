// Shared pieces of the X11 driver tests: a display state prepared the way
// the display core prepares it, the driver opened on a private Xvfb, and a
// second client that reads the window back.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/picture_scale.h"
#include "tests/support/expected_layout.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

namespace tagomat::test {

inline constexpr int kWidth = layout::kWidth;
inline constexpr int kHeight = layout::kHeight;
inline constexpr const char* kTitle = "tagomat x11 test";

// The sixteen base colours of the VGA palette.
extern const Rgb kBaseColours[16];

// A colour index for every surface pixel.
using Pattern = std::uint8_t (*)(int x, int y);
std::uint8_t Stripes(int x, int y);  // all sixteen colours, in both directions

// Paints the surface under the driver lock and marks every row changed.
void PaintSurface(Pattern pattern);
// Hands the palette to the driver as the display core does after open.
void SendPalette();
// Marks the given rows changed under the driver lock, leaving pixels alone.
void MarkRows(int first, int last);
bool KeyArrived();

// Whether picture rows match the pattern through kBaseColours, with the
// picture's row 0 at window row pictureTop and black above and below it.
bool ShowsPattern(const WindowPicture& picture, int pictureTop, Pattern pattern,
                  std::string* firstDifference = nullptr);
// The same with the picture's column 0 at window column pictureLeft.
bool ShowsPatternAt(const WindowPicture& picture, int pictureLeft, int pictureTop, Pattern pattern,
                    std::string* firstDifference = nullptr);
// The same with the picture at a place and scale: at a whole factor each
// pixel exactly a block of its colour, at another scale within a few steps
// of the colours a smooth (bilinear) scaling gives.
bool ShowsPatternPlaced(const WindowPicture& picture, const PicturePlace& place, Pattern pattern,
                        std::string* firstDifference = nullptr);

// The driver opened on a fresh Xvfb, with a reading client beside it.
class OpenDriver {
 public:
  explicit OpenDriver(const XvfbOptions& options, int flags = 0);
  // On the server DISPLAY names, which the caller runs.
  struct OnCurrentDisplay {};
  OpenDriver(OnCurrentDisplay, int flags);
  ~OpenDriver();
  OpenDriver(const OpenDriver&) = delete;
  OpenDriver& operator=(const OpenDriver&) = delete;

  bool ok() const { return m_openResult == 0 && m_window != 0; }
  int openResult() const { return m_openResult; }
  XReader& reader() { return *m_reader; }
  Window window() const { return m_window; }
  bool WaitForPattern(Pattern pattern, int pictureTop = 0, int windowHeight = kHeight);

 private:
  void Open(int flags);

  std::unique_ptr<XvfbServer> m_server;
  std::unique_ptr<XReader> m_reader;
  int m_openResult = -1;
  Window m_window = 0;
};

// Prepares TheDisplay() as the display core does before it opens a driver.
void PrepareDisplay();

// Alt+Enter through the server's input path.
void PressAltEnter(Display* display);
// What a user's click on the maximise button asks of the manager.
void RequestMaximise(Display* display, Window window);
// Gives the window the input focus and the driver a few cycles to see it.
void FocusWindow(Display* display, Window window);

}  // namespace tagomat::test
