// The sixteen hexadecimal digits in upper case, digit n at index n: an
// identifier's text, the digit grid's captions and labels and the frames the
// reader simulator shows are all spelt with these.
#pragma once

#include <cstdint>
#include <string>

namespace tagomat {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The byte as two digits, the high one first.
inline void AppendHexByte(std::string& text, std::uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

}  // namespace tagomat
