/*
 * Turns rows of colour indices into screen pixels by table lookup, so the channel packing is done
 * once per palette entry and not once per pixel. MakePixelTable fills the table for a format, and
 * ConvertRow must then get that same format, since it picks its store width from it. No state is
 * kept between calls.
 */
#include "display/refresh/pixel_format.h"

#include <bit>
#include <cstring>

namespace tagomat {
namespace {

// Places an 8-bit channel value into the bits of its mask, keeping the
// value's most significant bits when the mask is narrower than 8 bits.
std::uint32_t PackChannel(std::uint8_t value, std::uint32_t mask) {
  // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0)
    return 0;
  int shift = std::countr_zero(mask);
  int width = std::popcount(mask);
  // For mask 0xF800 the width is 5 and the shift 11: value 255 becomes 31, then 0xF800.
  std::uint32_t bits = width >= 8 ? std::uint32_t{value} << (width - 8) : value >> (8 - width);
  return (bits << shift) & mask;
}

}  // namespace

bool IsSupportedPixelFormat(const PixelFormat& format) {
  switch (format.bitsPerPixel) {
    case 8:
      return true;
    case 15:
    case 16:
    case 24:
    case 32:
      return format.redMask != 0 && format.greenMask != 0 && format.blueMask != 0;
    default:
      return false;
  }
}

int BytesPerPixel(const PixelFormat& format) {
  switch (format.bitsPerPixel) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    // Unlisted depths also land here, so the result means something only for formats
    // IsSupportedPixelFormat accepts.
    default:
      return 4;
  }
}

void MakePixelTable(const Palette& palette, const PixelFormat& format, PixelTable& table) {
  for (int index = 0; index < 256; ++index) {
    if (format.bitsPerPixel == 8) {
      table.pixel[index] = static_cast<std::uint32_t>(index);
      continue;
    }
    const Rgb& colour = palette[static_cast<std::size_t>(index)];
    table.pixel[index] = PackChannel(colour.red, format.redMask) |
                         PackChannel(colour.green, format.greenMask) |
                         PackChannel(colour.blue, format.blueMask);
  }
}

void ConvertRow(const std::uint8_t* indices, int count, const PixelTable& table,
                const PixelFormat& format, std::uint8_t* out) {
  switch (BytesPerPixel(format)) {
    case 1:
      // A palette-based screen shows the indices themselves.
      std::memcpy(out, indices, static_cast<std::size_t>(count));
      return;
    case 2:
      for (int i = 0; i < count; ++i) {
        // The masks of a two-byte format lie in the low 16 bits; memcpy allows an unaligned out.
        auto pixel = static_cast<std::uint16_t>(table.pixel[indices[i]]);
        std::memcpy(out + 2 * i, &pixel, 2);
      }
      return;
    case 3:
      for (int i = 0; i < count; ++i) {
        std::uint32_t pixel = table.pixel[indices[i]];
        // Stored bytewise, lowest first: a four-byte store would run past the row's last pixel.
        out[3 * i] = static_cast<std::uint8_t>(pixel);
        out[3 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(pixel >> 16);
      }
      return;
    default:
      for (int i = 0; i < count; ++i)
        std::memcpy(out + 4 * i, &table.pixel[indices[i]], 4);
      return;
  }
}

}  // namespace tagomat
