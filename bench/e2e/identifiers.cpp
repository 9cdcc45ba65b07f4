/*
 * Draws random identifiers digit by digit, and draws again until one is unused and fits, holding
 * on to the last accepted one as what the next must differ from.
 */
#include "bench/e2e/identifiers.h"

#include "control/base/hex_digits.h"

namespace tagomat::bench {

Identifier IdentifierSource::Next() {
  for (;;) {
    Identifier identifier{};
    identifier.text.resize(10);
    for (std::size_t i = 0; i < 10; ++i) {
      int previous = HexDigitValue(m_previous[i]);
      // One of the fifteen values other than the previous one.
      int value = static_cast<int>(m_random() % 15);
      // With previous 7, a drawn 6 stays 6 and a drawn 7 becomes 8.
      if (value >= previous)
        ++value;
      identifier.text[i] = kHexDigits[value];
      auto& byte = identifier.bytes[i / 2];
      byte = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : byte | value);
    }
    if (identifier.bytes[4] == 255 || !m_used.insert(identifier.text).second)
      continue;
    m_previous = identifier.text;
    return identifier;
  }
}

}  // namespace tagomat::bench
