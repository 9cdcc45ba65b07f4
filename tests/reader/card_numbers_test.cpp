// The numbers printed on cards, against values worked out by hand.
#include "reader/card_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace tagomat::test {
namespace {

TEST(CardNumbers, FromTheIdentifiersDigits) {
  struct Case {
    const char* digits;
    const char* dez10;
    const char* w26;
    const char* dec40;
  };
  const Case cases[] = {
      // 23456789 hex is 591751049; 45 hex is 69, 6789 hex 26505; the five
      // bytes are 4886718345.
      {"0123456789", "0591751049", "069,26505", "0004886718345"},
      // The first byte counts only in dec40: AB hex is 171, 171 * 2^32 +
      // 5184557 = 734444592173; 4F is 79, 1C2D is 7213.
      {"AB004F1C2D", "0005184557", "079,07213", "0734444592173"},
      {"ab004f1c2d", "0005184557", "079,07213", "0734444592173"},
      {"0000000000", "0000000000", "000,00000", "0000000000000"},
      {"FFFFFFFFFF", "4294967295", "255,65535", "1099511627775"},
      // A facility byte of 0 and a card number below 256 keep their zeros.
      {"00FF0000FF", "4278190335", "000,00255", "0004278190335"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    std::uint64_t value = 0;
    ASSERT_EQ(IdentifierValue(c.digits, value), 0);
    const CardNumbers numbers = CardNumbersOf(value);
    EXPECT_EQ(numbers.dez10, c.dez10);
    EXPECT_EQ(numbers.w26, c.w26);
    EXPECT_EQ(numbers.dec40, c.dec40);
  }
}

TEST(CardNumbers, OnlyTenHexadecimalDigitsAreAnIdentifier) {
  for (const char* text :
       {"", "012345678", "01234567890", "012345678G", "01234 6789", "-123456789"}) {
    SCOPED_TRACE(text);
    std::uint64_t value = 7;
    EXPECT_EQ(IdentifierValue(text, value), 1);
    EXPECT_EQ(value, 7u);
  }
}

}  // namespace
}  // namespace tagomat::test
