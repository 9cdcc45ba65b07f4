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

}  // namespace tagomat
