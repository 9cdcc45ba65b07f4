#include "reader/card_numbers.h"

#include <cstdio>

#include "reader/identifier_shape.h"

namespace tagomat {
namespace {

constexpr std::uint64_t kLastFourBytes = 0xFFFFFFFFu;
constexpr std::uint64_t kAllFiveBytes = 0xFFFFFFFFFFu;

// The number in decimal, zero-padded to the width.
std::string Decimal(std::uint64_t number, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(number));
  return text;
}

}  // namespace

int IdentifierValue(std::string_view digits, std::uint64_t& value) {
  if (digits.size() != kIdentifierDigits)
    return 1;
  std::uint64_t read = 0;
  for (char digit : digits) {
    const int nibble = HexDigitValue(digit);
    if (nibble < 0)
      return 1;
    read = (read << 4) | static_cast<std::uint64_t>(nibble);
  }
  value = read;
  return 0;
}

CardNumbers CardNumbersOf(std::uint64_t identifier) {
  const std::uint64_t facility = (identifier >> 16) & 0xFF;
  const std::uint64_t card = identifier & 0xFFFF;
  return {Decimal(identifier & kLastFourBytes, 10), Decimal(facility, 3) + "," + Decimal(card, 5),
          Decimal(identifier & kAllFiveBytes, 13)};
}

}  // namespace tagomat
