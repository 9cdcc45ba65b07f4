// The program in its Wayland window on a private headless sway, beside the
// same program in its X11 window: both get every frame in the same seconds.
#pragma once

#include <string>
#include <vector>

#include "bench/e2e/measurements.h"

namespace tagomat::bench {

// CPU of the program in the Wayland window, of the compositor and of the
// program in the X11 window (the rig's) over the same seconds of random
// frames, in % of one core, and the first as a ratio to the last. With a
// build before, that one runs in a Wayland window of its own beside them,
// on a second sway, and the program's CPU is given as a ratio to its as
// well.
std::vector<Figure> MeasureWaylandBesideX11(Rig& rig, const std::string& program,
                                            const std::string& before, double seconds,
                                            double framesPerSecond);

}  // namespace tagomat::bench
