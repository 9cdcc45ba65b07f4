// PLACEHOLDER: replaced by the pixel conversion.
#include "display/pixel_format.h"

namespace tagomat {

bool IsSupportedPixelFormat(const PixelFormat&) {
  return false;
}
int BytesPerPixel(const PixelFormat&) {
  return 1;
}
void MakePixelTable(const Palette&, const PixelFormat&, PixelTable&) {}
void ConvertRow(const std::uint8_t*, int, const PixelTable&, const PixelFormat&, std::uint8_t*) {}

}  // namespace tagomat
