// The "Wayland" presentation driver: the picture in a fixed 900 x 700
// xdg-shell window on the compositor named by WAYLAND_DISPLAY (or its
// default socket in XDG_RUNTIME_DIR), kept up to date by a refresh thread.
#pragma once

#include "display/core/presentation_driver.h"

namespace tagomat {

// Its failure names the compositor, such as "WAYLAND_DISPLAY is not set" or
// "Wayland compositor wayland-1 cannot be reached".
PresentationDriver& WaylandDriver();

}  // namespace tagomat
