/*
 * Turns typed hexadecimal text into a tag's bytes, and those bytes back into text or into a
 * reader's frame; only parsing can refuse its input.
 */
#include "tools/tag_frame.h"

#include "control/base/hex_digits.h"

namespace tagomat {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<TagId> ParseTagId(std::string_view text) {
  text = Trim(text);
  // Checked before the loop so that both digit indexes stay in range; a blank between digits is
  // refused too.
  if (text.size() != static_cast<std::size_t>(kIdentifierDigits))
    return std::nullopt;
  TagId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int high = HexDigitValue(text[2 * i]);
    int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // "A3" gives 10 * 16 + 3 = 163.
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string TagIdText(const TagId& id) {
  std::string text;
  for (std::uint8_t byte : id)
    AppendHexByte(text, byte);
  return text;
}

std::string FrameBytes(const TagId& id) {
  // Parentheses select the count-and-fill constructor; braces would list two characters.
  std::string frame(kFrameMarkerBytes, static_cast<char>(kFrameMarkerByte));
  for (std::uint8_t byte : id)
    frame.push_back(static_cast<char>(byte));
  return frame;
}

}  // namespace tagomat
