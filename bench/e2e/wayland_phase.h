// The program in its Wayland window on a private headless sway, beside the
// same program in its X11 window: both get every frame in the same seconds.
#pragma once

#include <string>
#include <vector>

#include "bench/e2e/measurements.h"

namespace tagomat::bench {

// CPU of the program in the Wayland window, of the compositor and of the
// program in the X11 window (the rig's) over the same seconds of random
// frames, in % of one core, and the first as a ratio to the last.
std::vector<Figure> MeasureWaylandBesideX11(Rig& rig, const std::string& program, double seconds,
                                            double framesPerSecond);

}  // namespace tagomat::bench
