// The endless cycle: wait for a frame, flash the activity mark while it comes
// in, then bring the digit grid and the history up to date.
#pragma once

namespace tagomat {

class TagFrameReader;
struct DigitGrid;
class TagHistory;

// The square that is green while a frame is being taken in.
struct ActivityMark {
  static constexpr float kLeft = 50;
  static constexpr float kTop = 50;
  static constexpr float kRight = 60;
  static constexpr float kBottom = 60;
};

// One pass: returns after the frame's identifier has been drawn.
void RunOneFrame(TagFrameReader& reader, DigitGrid& grid, TagHistory& history);

[[noreturn]] void RunMainCycle(TagFrameReader& reader, DigitGrid& grid, TagHistory& history);

}  // namespace tagomat
