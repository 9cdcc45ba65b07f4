// What a presentation last put on its screen, kept as colour indices, and
// the walk over the marked rows that finds what really changed since. Both
// drivers refresh through it, so a row drawn again with the same pixels
// costs a comparison and nothing more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display/display_core.h"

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

// The columns that changed in one row, from the first to the last.
struct RowChange {
  int left;
  int width;
};

class ShownPicture {
 public:
  // Sizes the copy for a picture of width x height pixels, none of them
  // known yet: the first walk takes every marked row whole.
  void Reset(int width, int height);
  // The screen may no longer show the copy (uncovered, switched, other
  // colours): the next walk takes every marked row whole.
  void Invalidate();

  // Compares every row marked in ChangedRows with the copy and takes the
  // changed pixels into it, then clears every flag. Returns the bands to
  // convert and show, top to bottom, valid until the next call. The caller
  // holds the display lock.
  const std::vector<ChangedBand>& TakeChangedBands(DisplayState& display);
  // What changed in row y of the last bands, within its band's columns:
  // only these pixels need converting, the rest of the band is as shown.
  RowChange ChangeInRow(int y) const { return m_rowChanges[static_cast<std::size_t>(y)]; }

 private:
  // Whether row y differs from the copy, and where; takes the difference in.
  bool TakeRowChange(const std::uint8_t* row, int y, int width, int& first, int& last);
  void AddToBands(int y, int first, int last);

  int m_width = 0;
  int m_height = 0;
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  // m_width bytes per row, zeroed by the system: a page that only ever
  // holds black is never written and takes no memory.
  std::unique_ptr<std::uint8_t[], FreeBytes> m_indices;
  std::vector<std::uint8_t> m_rowKnown;  // non-zero: the screen shows this copy row
  std::vector<RowChange> m_rowChanges;   // for the rows of m_bands
  std::vector<ChangedBand> m_bands;
};

}  // namespace tagomat
