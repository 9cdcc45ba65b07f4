// Conversion of colour-index rows into a screen's pixel format, shared by the
// X11 and framebuffer drivers.
#pragma once

#include <cstdint>

#include "display/core/surface.h"

namespace tagomat {

// A packed true-colour format given by its channel masks, or 8 bits per pixel
// (indices copied as they are, for a palette-based screen).
struct PixelFormat {
  int bitsPerPixel;  // 8, 15, 16, 24 or 32 (15 stands for 16 bits per pixel at depth 15)
  std::uint32_t redMask;
  std::uint32_t greenMask;
  std::uint32_t blueMask;
};

bool IsSupportedPixelFormat(const PixelFormat& format);
int BytesPerPixel(const PixelFormat& format);

// A colour index to screen pixel lookup, made from the palette at each refresh.
struct PixelTable {
  std::uint32_t pixel[256];
};
void MakePixelTable(const Palette& palette, const PixelFormat& format, PixelTable& table);

// Writes count pixels in the screen's byte order (little-endian host).
void ConvertRow(const std::uint8_t* indices, int count, const PixelTable& table,
                const PixelFormat& format, std::uint8_t* out);

}  // namespace tagomat
