// The real framebuffer device: the only file that sees the Linux framebuffer
// interface.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "control/console/console_graphics.h"
#include "display/fb/fb_device.h"
#include "display/fb/screen_owner.h"

namespace tagomat {
namespace {

// A call cut short by a signal is made again. Any other failure comes back as -1 with errno still
// set.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Visuals without a case here become Other, which IsUsable refuses, so the driver gives up on such
// a device.
FbVisual VisualOf(std::uint32_t visual) {
  switch (visual) {
    case FB_VISUAL_TRUECOLOR:
      return FbVisual::TrueColour;
    case FB_VISUAL_PSEUDOCOLOR:
      return FbVisual::PseudoColour;
    case FB_VISUAL_DIRECTCOLOR:
      return FbVisual::DirectColour;
    default:
      return FbVisual::Other;
  }
}

// For a 5-6-5 mode, red has offset 11 and length 5, from which MaskOf in fb_presentation.cpp makes
// 0xF800.
FbChannel ChannelOf(const fb_bitfield& field) {
  return {static_cast<int>(field.offset), static_cast<int>(field.length)};
}

// The request's size, offsets and depth put into the device's full mode.
fb_var_screeninfo WithMode(fb_var_screeninfo var, const FbMode& mode) {
  // Fields not assigned here, such as the timings and the channel layout, keep what the device
  // reported.
  var.xres = static_cast<std::uint32_t>(mode.width);
  var.yres = static_cast<std::uint32_t>(mode.height);
  var.xres_virtual = static_cast<std::uint32_t>(mode.virtualWidth);
  var.yres_virtual = static_cast<std::uint32_t>(mode.virtualHeight);
  var.xoffset = static_cast<std::uint32_t>(mode.xOffset);
  var.yoffset = static_cast<std::uint32_t>(mode.yOffset);
  var.bits_per_pixel = static_cast<std::uint32_t>(mode.bitsPerPixel);
  var.activate = FB_ACTIVATE_NOW;
  return var;
}

// The two modes the console's graphics switches set, complete beforehand:
// the handlers that run them may only make the call. The memory stays mapped
// across them, as framebuffer drivers keep it in place between modes.
struct ModeSwitches {
  // -1 means that no switch is prepared, and SwitchTo then returns without a call.
  std::atomic<int> fd{-1};
  fb_var_screeninfo console{};
  fb_var_screeninfo display{};
};

ModeSwitches g_switches;

void SwitchTo(fb_var_screeninfo& mode) {
  const int fd = g_switches.fd;
  if (fd < 0)
    return;
  // A handler can interrupt code that is about to read errno after a failed call of its own, so
  // the value is put back afterwards.
  const int savedErrno = errno;
  Ioctl(fd, FBIOPUT_VSCREENINFO, &mode);
  errno = savedErrno;
}

void SwitchToConsoleMode() {
  SwitchTo(g_switches.console);
}

void SwitchToDisplayMode() {
  SwitchTo(g_switches.display);
}

// Owns the descriptor and the mapping. Copying is deleted because a second destructor would unmap
// and close them again.
class LinuxFbDevice final : public FbDevice {
 public:
  explicit LinuxFbDevice(int fd) : m_fd(fd) {}
  LinuxFbDevice(const LinuxFbDevice&) = delete;
  LinuxFbDevice& operator=(const LinuxFbDevice&) = delete;
  ~LinuxFbDevice() override {
    // The switches go before the descriptor is closed, or a handler could make its call on a
    // closed or reused number. Switches that belong to another descriptor are left alone.
    if (g_switches.fd == m_fd)
      ForgetModeSwitches();
    Unmap();
    close(m_fd);
  }

  bool ReadFixedInfo(FbFixedInfo& info) override {
    fb_fix_screeninfo fixed{};
    if (Ioctl(m_fd, FBIOGET_FSCREENINFO, &fixed) != 0)
      return false;
    info.packedPixels = fixed.type == FB_TYPE_PACKED_PIXELS;
    info.visual = VisualOf(fixed.visual);
    info.lineLength = static_cast<int>(fixed.line_length);
    info.memoryLength = fixed.smem_len;
    return true;
  }

  bool ReadMode(FbMode& mode) override {
    fb_var_screeninfo var{};
    if (Ioctl(m_fd, FBIOGET_VSCREENINFO, &var) != 0)
      return false;
    mode.width = static_cast<int>(var.xres);
    mode.height = static_cast<int>(var.yres);
    mode.virtualWidth = static_cast<int>(var.xres_virtual);
    mode.virtualHeight = static_cast<int>(var.yres_virtual);
    mode.xOffset = static_cast<int>(var.xoffset);
    mode.yOffset = static_cast<int>(var.yoffset);
    mode.bitsPerPixel = static_cast<int>(var.bits_per_pixel);
    mode.red = ChannelOf(var.red);
    mode.green = ChannelOf(var.green);
    mode.blue = ChannelOf(var.blue);
    return true;
  }

  // Once the current mode has been read, a pointer from an earlier Memory() is invalid even if the
  // request is then refused. FbPresentation::UseMode asks for the memory afresh.
  bool RequestMode(const FbMode& mode) override {
    fb_var_screeninfo var{};
    if (Ioctl(m_fd, FBIOGET_VSCREENINFO, &var) != 0)
      return false;
    var = WithMode(var, mode);
    // A new mode may move or resize the memory: map it again when needed.
    Unmap();
    return Ioctl(m_fd, FBIOPUT_VSCREENINFO, &var) == 0;
  }

  void PrepareModeSwitches(const FbMode& console, const FbMode& display) override {
    fb_var_screeninfo var{};
    if (Ioctl(m_fd, FBIOGET_VSCREENINFO, &var) != 0)
      return;
    // With fd at -1, a handler that runs between the two copies does nothing instead of setting a
    // half-written mode. The descriptor is stored last, when both modes are complete.
    g_switches.fd = -1;
    g_switches.console = WithMode(var, console);
    g_switches.display = WithMode(var, display);
    g_switches.fd = m_fd;
    SetConsoleModeSwitches(SwitchToConsoleMode, SwitchToDisplayMode);
  }

  void ForgetModeSwitches() override {
    SetConsoleModeSwitches(nullptr, nullptr);
    g_switches.fd = -1;
  }

  bool GraphicalSessionHoldsScreen() override {
    // The qualified name reaches the free function; unqualified, it would find this member.
    return tagomat::GraphicalSessionHoldsScreen(ReadScreenFacts());
  }

  // Maps on first use and hands out the same pointer until Unmap.
  std::uint8_t* Memory() override {
    if (m_memory != nullptr)
      return m_memory;
    FbFixedInfo info;
    if (!ReadFixedInfo(info) || info.memoryLength == 0)
      return nullptr;
    void* memory = mmap(nullptr, info.memoryLength, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (memory == MAP_FAILED)
      return nullptr;
    m_memory = static_cast<std::uint8_t*>(memory);
    // Kept for munmap, as the device may report another length after a mode change.
    m_mapLength = info.memoryLength;
    return m_memory;
  }

  bool WriteColourMap(const FbColourMap& map) override {
    FbColourMap copy = map;  // the interface takes non-const pointers
    fb_cmap colours{};
    colours.start = 0;
    // Red's size stands for all three channels, so the vectors must be equally long. LinearRamps
    // pads for this: a 5-6-5 mode gives 32, 64 and 32 entries, and each vector gets 64.
    colours.len = static_cast<std::uint32_t>(copy.red.size());
    colours.red = copy.red.data();
    colours.green = copy.green.data();
    colours.blue = copy.blue.data();
    colours.transp = nullptr;
    return Ioctl(m_fd, FBIOPUTCMAP, &colours) == 0;
  }

 private:
  // Clearing both fields makes a second call harmless and lets Memory() map again.
  void Unmap() {
    if (m_memory != nullptr)
      munmap(m_memory, m_mapLength);
    m_memory = nullptr;
    m_mapLength = 0;
  }

  int m_fd;
  std::uint8_t* m_memory = nullptr;
  std::size_t m_mapLength = 0;
};

}  // namespace

// On failure errno still holds open's reason, which the driver's Open puts into its message.
std::unique_ptr<FbDevice> OpenFbDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  return std::make_unique<LinuxFbDevice>(fd);
}

std::string FbDevicePath() {
  // An empty FRAMEBUFFER counts as unset.
  const char* named = std::getenv("FRAMEBUFFER");
  return named != nullptr && *named != '\0' ? named : "/dev/fb0";
}

}  // namespace tagomat
