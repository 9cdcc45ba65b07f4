// The framebuffer device as the "FBDev" driver sees it: its fixed facts, its
// video mode, its memory and its colour map. The real device sits behind
// open/ioctl/mmap in fb_device.cpp; tests give the driver a device in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/pixel_format.h"
#include "display/refresh/shown_picture.h"

namespace tagomat {

enum class FbVisual { TrueColour, PseudoColour, DirectColour, Other };

struct FbFixedInfo {
  bool packedPixels = false;
  FbVisual visual = FbVisual::Other;
  int lineLength = 0;  // bytes per framebuffer row
  std::size_t memoryLength = 0;
};

struct FbChannel {
  int offset = 0;
  int length = 0;
};

// The part of a video mode the driver chooses or reads. The virtual size is
// the memory the mode spans (a console keeps its scroll-back there); the
// offsets are where in it the visible part starts.
struct FbMode {
  int width = 0;
  int height = 0;
  int virtualWidth = 0;
  int virtualHeight = 0;
  int xOffset = 0;
  int yOffset = 0;
  int bitsPerPixel = 0;
  FbChannel red;
  FbChannel green;
  FbChannel blue;
};

// 16-bit colour map entries from index 0 on.
struct FbColourMap {
  std::vector<std::uint16_t> red;
  std::vector<std::uint16_t> green;
  std::vector<std::uint16_t> blue;
};

class FbDevice {
 public:
  virtual ~FbDevice() = default;
  virtual bool ReadFixedInfo(FbFixedInfo& info) = 0;
  virtual bool ReadMode(FbMode& mode) = 0;
  // Asks for the mode's visible and virtual size, offsets and depth. The
  // device may refuse it, or take it and answer with other values: read it
  // back.
  virtual bool RequestMode(const FbMode& mode) = 0;
  // The framebuffer memory, memoryLength bytes; null when it cannot be had.
  virtual std::uint8_t* Memory() = 0;
  virtual bool WriteColourMap(const FbColourMap& map) = 0;
  // After the driver changed the mode: the console's mode back whenever the
  // console takes the screen (at a stop, or an end by a signal, where nothing
  // can be worked out any more), the driver's mode again when it returns.
  virtual void PrepareModeSwitches(const FbMode& console, const FbMode& display) = 0;
  virtual void ForgetModeSwitches() = 0;
  // True when a graphical session (an X server, a Wayland compositor) holds
  // the screen the device shows: whatever is drawn into it would not be
  // seen. Asked before the device or the console is changed.
  virtual bool GraphicalSessionHoldsScreen() = 0;
};

// The real device at the path; null when it cannot be opened.
std::unique_ptr<FbDevice> OpenFbDevice(const std::string& path);

// "/dev/fb0", or the device named by the FRAMEBUFFER environment variable.
std::string FbDevicePath();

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

// Tests let the driver open devices of their own; null restores the real one.
using FbDeviceOpener = std::unique_ptr<FbDevice> (*)(const std::string& path);
void SetFbDeviceOpener(FbDeviceOpener opener);

// How many refreshes have begun since the process started; read under the
// display lock. Everything a refresh wrote onto the screen is there once the
// next one has begun, which is how tests read the screen without racing it.
unsigned long FbRefreshesBegun();

}  // namespace tagomat
