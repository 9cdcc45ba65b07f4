// Opening the program's display: the fixed driver list, the X11 window first
// and the framebuffer console after it. It sits above the core and both
// drivers, so that the core names no driver. CloseDisplay, which closes
// whichever driver opened, is the core's and comes with this header.
#pragma once

#include <string>

#include "display/core/display.h"

namespace tagomat {

// 0 when open; 1 for invalid arguments or when no driver could be opened.
int OpenDisplay(int width, int height, int depth, int pageCount, int flags, int refreshRate);

// After an OpenDisplay that failed: each driver's reason in the order tried,
// joined by "; ", such as "DISPLAY is not set; /dev/fb0: Permission denied".
std::string WhyNoDisplay();

}  // namespace tagomat
