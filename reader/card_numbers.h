// The numbers printed on cards and fobs, worked out from the identifier:
// installers match a tag by these rather than by its hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tagomat {

struct CardNumbers {
  // The last four bytes as one number, ten decimal digits, zero-padded.
  std::string dez10;
  // The Wiegand 26 form "FFF,CCCCC": byte 3 as a three-digit facility code,
  // bytes 4 and 5 as a five-digit card number.
  std::string w26;
  // All five bytes as one number, thirteen decimal digits, zero-padded.
  std::string dec40;
};

// The identifier's value from its ten hexadecimal digits, the first byte
// most significant. 0 when it was read; 1, with the value untouched, for a
// text that is not ten hexadecimal digits.
int IdentifierValue(std::string_view digits, std::uint64_t& value);

// The card numbers of a five-byte identifier value.
CardNumbers CardNumbersOf(std::uint64_t identifier);

}  // namespace tagomat
