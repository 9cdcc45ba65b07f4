// The endless cycle: wait for a frame, flash the activity mark while it comes
// in, then bring the digit grid and the history up to date.
#pragma once

#include <string>

namespace tagomat {

class TagFrameReader;
struct DigitGrid;
class TagHistory;
class FrameOutputs;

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

// What a pass draws, in its order: the activity mark lit once a frame has
// begun; then, after the identifier is in and the mark's pause is over, the
// mark put out and the identifier shown on the grid and in the history.
// DrawFrame is meant to run under one display lock, held by the caller.
void LightActivityMark();
void DrawFrame(DigitGrid& grid, TagHistory& history, const std::string& identifier);

// One pass: returns after the frame's identifier has been drawn. A frame that
// a hang-up cut off is neither drawn nor handed to the outputs.
void RunOneFrame(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                 const CycleOptions& options = {});

[[noreturn]] void RunMainCycle(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                               const CycleOptions& options = {});

}  // namespace tagomat
