#include "display/drivers/open_display.h"

#include <array>
#include <string>

#include "display/core/presentation_driver.h"
#include "display/drawing/text_layer.h"
#include "display/fb/fb_driver.h"
#include "display/wayland/wayland_driver.h"
#include "display/x11/x11_driver.h"

namespace tagomat {
namespace {

// The program's drivers in the order they are tried: an X server that
// DISPLAY reaches (Xwayland's too) first, then a Wayland compositor, and the
// framebuffer console last. OpenDisplay opens over this list and
// WhyNoDisplay reads each record's reason back from it.
std::array<PresentationDriver*, 3> ProgramDrivers() {
  return {&X11Driver(), &WaylandDriver(), &FbDevDriver()};
}

}  // namespace

int OpenDisplay(int width, int height, int depth, int pageCount, int flags, int refreshRate) {
  InstallTextHooks(&TextLayerHooks());
  return OpenDisplayWithDrivers(ProgramDrivers(), width, height, depth, pageCount, flags,
                                refreshRate);
}

std::string WhyNoDisplay() {
  std::string why;
  for (const PresentationDriver* driver : ProgramDrivers()) {
    if (driver->failure.empty())
      continue;
    if (!why.empty())
      why += "; ";
    why += driver->failure;
  }
  return why;
}

}  // namespace tagomat
