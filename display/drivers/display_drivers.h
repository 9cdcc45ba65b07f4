// The program's way to open its display: the fixed driver list, the X11
// window first and the framebuffer console after it. It sits above the core
// and both drivers, so that the core names no driver.
#pragma once

namespace tagomat {

// 0 when open; 1 for invalid arguments or when no driver could be opened.
int OpenDisplay(int width, int height, int depth, int pageCount, int flags, int refreshRate);

}  // namespace tagomat
