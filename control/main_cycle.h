// The endless cycle: wait for a frame, flash the activity mark while it comes
// in, then bring the digit grid and the history up to date.
#pragma once

namespace tagomat {

class TagFrameReader;
struct DigitGrid;
class TagHistory;
class FrameOutputs;

// The square that is green while a frame is being taken in.
struct ActivityMark {
  static constexpr float kLeft = 50;
  static constexpr float kTop = 50;
  static constexpr float kRight = 60;
  static constexpr float kBottom = 60;
};

struct CycleOptions {
  // A frame that repeats the identifier shown redraws the picture. Off where
  // the picture is text going to a file or a pipe, which would otherwise
  // grow for as long as a card is held to the reader.
  bool redrawRepeats = true;
  // Off with --no-picture: nothing is drawn, and no text picture printed.
  bool picture = true;
  // Handed every whole frame as soon as it is read; null for none.
  FrameOutputs* outputs = nullptr;
};

// One pass: returns after the frame's identifier has been drawn. A frame that
// a hang-up cut off is neither drawn nor handed to the outputs.
void RunOneFrame(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                 const CycleOptions& options = {});

[[noreturn]] void RunMainCycle(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                               const CycleOptions& options = {});

}  // namespace tagomat
