// The picture on one framebuffer device: the mode it is shown in, centred,
// and the conversion of the display's changed rows into the device's memory.
// The "FBDev" driver runs it from its refresh thread; tests run it on a
// device in memory.
#pragma once

#include <cstdint>
#include <memory>

#include "display/core/surface.h"
#include "display/fb/fb_device.h"
#include "display/refresh/pixel_format.h"
#include "display/refresh/shown_picture.h"

namespace tagomat {

// A device of packed pixels in a visual the presentation converts to.
bool IsUsable(const FbFixedInfo& info);

// The presentation on one device: mode choice, clearing, centring and the
// conversion of changed rows. The driver runs Refresh from its own thread.
class FbPresentation {
 public:
  explicit FbPresentation(std::unique_ptr<FbDevice> device);
  FbPresentation(const FbPresentation&) = delete;
  FbPresentation& operator=(const FbPresentation&) = delete;
  ~FbPresentation();  // gives the device its former mode back

  // Chooses the mode, clears the memory and centres a width x height
  // picture. 0 on success, -1 when the device is refused.
  int Open(int width, int height);
  // Takes in what changed in the marked rows of the display, and its
  // palette, and clears the flags. The caller holds the display lock.
  void TakeChanges(DisplayState& display);
  // Converts what the last TakeChanges took in onto the screen. It reads
  // only the presentation's own copy, so it needs no lock.
  void ShowChanges();
  // Both at once, for a caller that holds the display lock anyway.
  void Refresh(DisplayState& display) {
    TakeChanges(display);
    ShowChanges();
  }
  // The colour map is written again, and every marked row converted whole,
  // at the next refresh.
  void PaletteChanged() {
    m_paletteChanged = true;
    m_shown.Invalidate();
  }
  // Clears the screen and has the next refresh draw the whole picture and
  // its colours again. The caller holds the display lock.
  void Repaint(DisplayState& display);

  const FbMode& mode() const { return m_mode; }
  int left() const { return m_left; }
  int top() const { return m_top; }

 private:
  bool TryMode(int width, int height, int bitsPerPixel);
  bool ChooseMode(int width, int height);
  bool KeepCurrentMode(int width, int height);
  bool UseMode(int width, int height);
  bool UsePixelFormat();
  void WriteColours(const Palette& palette);

  std::unique_ptr<FbDevice> m_device;
  FbMode m_original;
  bool m_modeChanged = false;
  FbFixedInfo m_fixed;
  FbMode m_mode;
  std::uint8_t* m_memory = nullptr;
  int m_left = 0;
  int m_top = 0;
  int m_width = 0;
  int m_height = 0;
  PixelFormat m_format{};
  PixelTable m_table{};
  bool m_paletteChanged = true;
  bool m_paletteTaken = false;  // m_palette awaits its colour map and table
  Palette m_palette{};
  ShownPicture m_shown;  // what the framebuffer shows, as colour indices
};

}  // namespace tagomat
