#include "display/picture/picture_copy_source.h"

namespace tagomat {

std::string PictureCopySource::TextAt(int x, int y) const {
  if (m_grid.Covers(x, y))
    return m_history.Latest();
  return m_history.IdentifierAt(x, y);
}

}  // namespace tagomat
