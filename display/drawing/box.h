// Axis-parallel boxes on the display's surface, outlined or filled. While the
// display is closed nothing is drawn.
#pragma once

namespace tagomat {

enum class BoxStyle { Outlined, Filled };

// Both corners belong to the box; either may come first. Corners are rounded
// half away from zero; only the low 8 bits of the colour count.
void DrawBox(float x1, float y1, float x2, float y2, unsigned colour, BoxStyle style);

}  // namespace tagomat
