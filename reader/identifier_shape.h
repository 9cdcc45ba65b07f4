// The shape of a frame on the reader's line, for the frame reader and for
// everything that plays the reader: the marker 255 255, then the identifier's
// five bytes, shown as ten hexadecimal digits.
#pragma once

#include <cstdint>

namespace tagomat {

inline constexpr std::uint8_t kFrameMarkerByte = 0xFF;
inline constexpr int kFrameMarkerBytes = 2;
inline constexpr int kIdentifierBytes = 5;
inline constexpr int kIdentifierDigits = 2 * kIdentifierBytes;

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace tagomat
