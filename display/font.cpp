// PLACEHOLDER: replaced by the font data.
#include "display/font.h"

namespace tagomat {

const std::array<Glyph, 256> GlyphTable{};

}  // namespace tagomat
