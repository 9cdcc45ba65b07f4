/*
 * Turns arbitrary bytes into quoted text for a message. QuotedForMessage walks the input from the
 * front, and each round removes the bytes it has shown or escaped. Bytes from 0x80 up go through
 * the UTF-8 check, which either accepts a whole sequence or has one byte escaped.
 */
#include "control/base/quoted_text.h"

#include <cstdint>

namespace tagomat {
namespace {

void AppendHexEscape(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::size_t WellFormedUtf8Length(std::string_view text) {
  if (text.empty())
    return 0;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80)
    return 1;
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    // Continuation bytes, C0 and C1 (only overlong forms) and F5 upwards cannot begin a sequence.
    return 0;
  }
  if (text.size() < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    value = (value << 6) | (next & 0x3Fu);
  }
  // Indexed by length, the smallest value that needs that many bytes: E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of the text that
// encodes a printable character (not a C1 control), or 0.
std::size_t PrintableSequence(std::string_view text) {
  const std::size_t length = WellFormedUtf8Length(text);
  // C1 controls, U+0080 to U+009F, are the two bytes C2 80 to C2 9F.
  if (length == 2 && static_cast<std::uint8_t>(text[0]) == 0xC2 &&
      static_cast<std::uint8_t>(text[1]) <= 0x9F)
    return 0;
  return length;
}

}  // namespace

std::string QuotedForMessage(std::string_view text) {
  std::string out = "'";
  while (!text.empty()) {
    const auto byte = static_cast<std::uint8_t>(text[0]);
    std::size_t taken = 1;
    if (byte == '\\' || byte == '\'') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == 0x1B) {
      out += "\\e";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHexEscape(out, byte);
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if ((taken = PrintableSequence(text)) > 0) {
      out.append(text.substr(0, taken));
    } else {
      // The failed test left taken at 0, which would loop forever. One byte is escaped and the
      // next judged afresh, so C2 85 becomes \xc2\x85.
      taken = 1;
      AppendHexEscape(out, byte);
    }
    text.remove_prefix(taken);
  }
  out += '\'';
  return out;
}

}  // namespace tagomat
