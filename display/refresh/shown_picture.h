// What a presentation last put on its screen, kept as colour indices, and
// the walk over the marked rows that finds what really changed since. Both
// drivers refresh through it, so a row drawn again with the same pixels
// costs a comparison and nothing more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display/core/drawing_log.h"
#include "display/core/surface.h"

namespace tagomat {

// Consecutive rows that differ from what was shown, with the columns from
// the leftmost to the rightmost differing pixel over all of them.
struct ChangedBand {
  int top;
  int rowCount;
  int left;
  int width;
  friend bool operator==(const ChangedBand&, const ChangedBand&) = default;
};

// Pixels of one row that the presentation must convert again: a run of
// differing pixels, or the whole row when its converted pixels are unknown.
struct PixelRun {
  int y;
  int left;
  int width;
  friend bool operator==(const PixelRun&, const PixelRun&) = default;
};

class ShownPicture {
 public:
  // Sizes the copy for a picture of width x height pixels, none of them
  // known yet: the first walk takes every marked row whole.
  void Reset(int width, int height);
  // The screen may no longer show the copy (uncovered, switched, other
  // colours): the next walk takes every marked row whole.
  void Invalidate();
  // A palette entry took a new colour: whatever was converted with the old
  // one is stale, so every row goes out whole again. Pixel memory that holds
  // nothing but colour 0 converted stays valid while that colour stays black.
  void ColourChanged(int index, bool black);
  // The screen lost what it showed (uncovered, mapped again, switched) while
  // the presentation's pixel memory kept it: marked rows go out whole again,
  // converted only where they differ from the copy.
  void ScreenLost();
  // The presentation's own pixel memory holds the copy converted (both start
  // zeroed, and colour 0 converts to 0) though the screen was never sent it:
  // the next walk still sends each marked row whole but converts only what
  // differs from the copy, so memory of rows that stay black is never touched.
  void PixelsHoldCopy();

  // The presentation draws these operations on its screen itself, from the
  // drawing's log instead of the copy. When rows are marked for the walk
  // that follows, the copy repeats them, so that the walk sends only what
  // differs from their result; otherwise it only forgets what it held in
  // their rows, which a later walk then takes whole: that costs nothing
  // while nothing but the log draws.
  void FollowOperations(const std::vector<DrawingOperation>& operations,
                        const DisplayState& display);
  // For a presentation with several pixel memories, each of which repeats
  // the operations it missed or converts from the copy when its turn comes,
  // and so needs the copy to hold the whole picture whenever it reads it.
  // The copy takes the operations' pixels when a walk is about to compare
  // marked rows with it, or when RepeatDeferred asks for them before the
  // copy is read; until then it keeps them, a bounded number, leaving out
  // every few dozen frames those drawn over again since. While only the log
  // draws, the copy is then seldom written, if ever, instead of once a
  // refresh.
  void DeferOperations(const std::vector<DrawingOperation>& operations,
                       const DisplayState& display);
  // Repeats the deferred operations: before Pixels() is read.
  void RepeatDeferred();

  // Compares every row marked in ChangedRows with the copy, where
  // ChangedSpans says, and takes the changed pixels into it, then clears
  // every flag and span. Returns the bands to
  // convert and show, top to bottom, valid until the next call. The caller
  // holds the display lock.
  const std::vector<ChangedBand>& TakeChangedBands(DisplayState& display);
  // The pixels of the last bands that need converting, row by row from the
  // top: the rest of each band already holds what the screen shows. Runs of
  // equal pixels at least a word of eight long split a row's change.
  const std::vector<PixelRun>& RunsToConvert() const { return m_runs; }
  // The copy itself, Width() bytes a row: what the last walk took in, and
  // the operations, once none are deferred. Only
  // the presentation's thread changes it, so it may read it without the
  // display lock.
  const std::uint8_t* Pixels() const { return m_indices.get(); }
  int Width() const { return m_width; }

 private:
  // Whether row y differs from the copy, and where; takes the difference in
  // and notes what to convert.
  bool TakeRowChange(const std::uint8_t* row, int y, int width, std::uint64_t spans, int& first,
                     int& last);
  void AddToBands(int y, int first, int last);
  // Forgets the deferred operations that later ones draw over again.
  void DropCovered();
  // Repeats the deferred operations left, none of them covered, into the
  // copy.
  void RepeatKept();
  // The operation's pixels into the copy; whether any of them changed.
  bool Repeat(const DrawingOperation& operation);
  // The operation's rectangle within the copy; false when none of it is.
  bool Clip(const DrawingOperation& operation, PixelRect& r) const;

  int m_width = 0;
  int m_height = 0;
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  // m_width bytes per row, zeroed by the system: a page that only ever
  // holds black is never written and takes no memory.
  std::unique_ptr<std::uint8_t[], FreeBytes> m_indices;
  // Per row: what the screen and the presentation's pixel memory hold.
  static constexpr std::uint8_t kRowUnknown = 0;        // neither: all of it again
  static constexpr std::uint8_t kRowShown = 1;          // both hold the copy
  static constexpr std::uint8_t kRowOnlyConverted = 2;  // the memory does, the screen not
  std::vector<std::uint8_t> m_rowKnown;
  bool m_pixelsBlank = false;                // the pixel memory holds only colour 0 converted
  std::vector<DrawingOperation> m_deferred;  // oldest first
  std::vector<std::uint8_t> m_covered;       // DropCovered's, kept to spare allocations
  std::vector<PixelRun> m_runs;              // within m_bands
  std::vector<ChangedBand> m_bands;
};

}  // namespace tagomat
