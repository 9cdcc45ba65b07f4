// What the picture gives to copy: the identifier of the history entry under
// a click, the latest identifier for a click on the digit grid and for the
// copy keys, nothing before the first identifier and nothing for a place
// not yet filled.
#pragma once

#include <string>

#include "display/core/copy_source.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"

namespace tagomat {

// Reads the grid and the history, which the program's thread changes under
// the display lock only: install it with InstallCopySource, and it is asked
// under that lock. Both must outlive it.
class PictureCopySource final : public CopySource {
 public:
  PictureCopySource(const DigitGrid& grid, const TagHistory& history)
      : m_grid(grid), m_history(history) {}

  std::string TextAt(int x, int y) const override;
  std::string Latest() const override { return m_history.Latest(); }

 private:
  const DigitGrid& m_grid;
  const TagHistory& m_history;
};

}  // namespace tagomat
