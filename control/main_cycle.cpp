#include "control/main_cycle.h"

#include <string>

#include "control/console/console.h"
#include "control/outputs/outputs.h"
#include "display/core/colours.h"
#include "display/core/display.h"
#include "display/drawing/box.h"
#include "display/picture/digit_grid.h"
#include "display/picture/picture_layout.h"
#include "display/picture/tag_history.h"
#include "reader/identifier_shape.h"
#include "reader/tag_reader.h"

namespace tagomat {
namespace {

constexpr const PictureLayout& kLayout = kPictureLayout;

// The picture holds an identifier as the reader sends it: a grid column and
// a history character for each of its digits.
static_assert(kLayout.columns == kIdentifierDigits,
              "the grid needs one column for each digit of an identifier");
static_assert(kLayout.entryLength == kIdentifierDigits,
              "a history entry must hold an identifier's digits");

constexpr unsigned kMarkLit = kBrightGreen;
constexpr unsigned kMarkDark = kBlack;
// Long enough for the mark to be seen next to a 30 ms refresh most of the time.
constexpr int kMarkPause = 25;

void DrawActivityMark(unsigned colour) {
  DrawBox(static_cast<float>(kLayout.markLeft), static_cast<float>(kLayout.markTop),
          static_cast<float>(kLayout.markRight), static_cast<float>(kLayout.markBottom), colour,
          BoxStyle::Filled);
}

}  // namespace

void LightActivityMark() {
  DrawActivityMark(kMarkLit);
}

void DrawFrame(DigitGrid& grid, TagHistory& history, const std::string& identifier) {
  DrawActivityMark(kMarkDark);
  grid.ShowTag(identifier);
  history.UpdateAndDraw(identifier);
}

void RunOneFrame(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                 const CycleOptions& options) {
  reader.AwaitFrameStart();
  if (options.picture)
    LightActivityMark();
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
  if (!whole || (!options.redrawRepeats && reader.TagText() == shown)) {
    DrawActivityMark(kMarkDark);
    return;
  }
  DrawFrame(grid, history, reader.TagText());
}

void RunMainCycle(TagFrameReader& reader, DigitGrid& grid, TagHistory& history,
                  const CycleOptions& options) {
  for (;;)
    RunOneFrame(reader, grid, history, options);
}

}  // namespace tagomat
