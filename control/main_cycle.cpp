#include "control/main_cycle.h"

#include <string>

#include "control/console/console.h"
#include "control/outputs/outputs.h"
#include "display/core/display.h"
#include "display/drawing/box.h"
#include "display/drawing/text.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "reader/tag_reader.h"

namespace tagomat {
namespace {

constexpr unsigned kMarkLit = 10;
constexpr unsigned kMarkDark = 0;
// Long enough for the mark to be seen next to a 30 ms refresh most of the time.
constexpr int kMarkPause = 25;

void DrawActivityMark(unsigned colour) {
  DrawBox(ActivityMark::kLeft, ActivityMark::kTop, ActivityMark::kRight, ActivityMark::kBottom,
          colour, BoxStyle::Filled);
}

}  // namespace

void RunOneFrame(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                 const CycleOptions& options) {
  reader.AwaitFrameStart();
  if (options.picture)
    DrawActivityMark(kMarkLit);
  const std::string shown = reader.TagText();
  const bool whole = reader.ReadIdentifier();
  // Timed as it is read, and told before anything is drawn.
  if (whole && options.outputs != nullptr)
    options.outputs->HandFrame(reader.TagText(), FrameTimeNow());
  if (!options.picture)
    return;
  ConsolePause(kMarkPause);
  // One lock for the whole redraw, never across the pause: a refresh shows
  // the lit mark, and never the picture half redrawn.
  SurfaceLock pass;
  DrawActivityMark(kMarkDark);
  if (!whole || (!options.redrawRepeats && reader.TagText() == shown))
    return;
  grid.ShowTag(reader.TagText());
  history.UpdateAndDraw(reader.TagText());
}

void RunMainCycle(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                  const CycleOptions& options) {
  for (;;)
    RunOneFrame(reader, grid, history, options);
}

}  // namespace tagomat
