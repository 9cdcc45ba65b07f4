// The program's picture as a user should see it, painted from a description
// of the screen: the latest tag's digits and the history list. Shared by the
// tests that read the picture back from a window and from a real screen.
#pragma once

#include <X11/X.h>

#include <chrono>
#include <string>
#include <vector>

#include "display/core/surface.h"
#include "tests/support/expected_layout.h"

namespace tagomat::test {

inline constexpr Rgb kPictureBlack{0, 0, 0};
inline constexpr Rgb kPictureGreen{85, 255, 85};
inline constexpr Rgb kPictureRed{255, 85, 85};
inline constexpr Rgb kPictureWhite{255, 255, 255};

// What the user should see: the digits of the latest tag, the history list
// and the tag it highlights, kept the way a user reads the screen.
struct Screen {
  std::string digits = std::string(layout::kColumns, '0');
  std::vector<std::string> history =
      std::vector<std::string>(layout::kHistoryLength, layout::kPlaceholder);
  std::string current;
  bool markLit = false;  // a frame begun and not yet read whole

  void Read(const std::string& tag);
};

// The expected 900 x 700 picture, painted from the screen's description.
class ExpectedPicture {
 public:
  static constexpr int kWidth = layout::kWidth;
  static constexpr int kHeight = layout::kHeight;

  explicit ExpectedPicture(const Screen& screen);
  Rgb at(int x, int y) const { return m_pixels[static_cast<std::size_t>(y * kWidth + x)]; }

 private:
  void Set(int x, int y, Rgb colour) {
    m_pixels[static_cast<std::size_t>(y * kWidth + x)] = colour;
  }
  void Box(int left, int top, int right, int bottom, bool lit);
  void Text(int row, int column, const std::string& text, Rgb colour);

  std::vector<Rgb> m_pixels;
};

struct WindowPicture;
class XReader;
// Empty when a 900 x 700 window read back shows exactly the picture, else
// where the first difference is.
std::string PictureDifference(const ExpectedPicture& expected, const WindowPicture& window);
// Reads the window back until it shows the screen's picture or the time is
// up; empty then, else the last difference.
std::string AwaitPicture(const XReader& reader, Window window, const Screen& screen,
                         std::chrono::milliseconds bound);

}  // namespace tagomat::test
