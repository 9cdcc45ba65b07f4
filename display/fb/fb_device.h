// The framebuffer device as the "FBDev" driver sees it: its fixed facts, its
// video mode, its memory and its colour map. The real device sits behind
// open/ioctl/mmap in fb_device.cpp; tests give the driver a device in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace tagomat
