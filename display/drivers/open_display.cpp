#include "display/drivers/open_display.h"

#include <array>
#include <string>

#include "display/fb/fb_driver.h"
#include "display/presentation_driver.h"
#include "display/x11/x11_driver.h"

namespace tagomat {

int OpenDisplay(int width, int height, int depth, int pageCount, int flags, int refreshRate) {
  const std::array<const PresentationDriver*, 2> drivers = {&X11Driver(), &FbDevDriver()};
  return OpenDisplayWithDrivers(drivers, width, height, depth, pageCount, flags, refreshRate);
}

std::string WhyNoDisplay() {
  std::string why;
  for (const std::string* failure : {&X11OpenFailure(), &FbOpenFailure()}) {
    if (failure->empty())
      continue;
    if (!why.empty())
      why += "; ";
    why += *failure;
  }
  return why;
}

}  // namespace tagomat
