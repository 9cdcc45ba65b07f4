// A tag identifier as the reader sends it, for tagsim and for every test and
// benchmark that plays the reader: five bytes after the marker 255 255.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagomat {

// Five identifier bytes, first to last as they go on the line.
using TagId = std::array<std::uint8_t, 5>;

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int HexDigitValue(char c);

// Reads ten hexadecimal digits, either case, surrounding blanks ignored.
std::optional<TagId> ParseTagId(std::string_view text);

// The ten upper-case hexadecimal digits the program shows for the identifier.
std::string TagIdText(const TagId& id);

// 255 255 and the five identifier bytes.
std::string FrameBytes(const TagId& id);

}  // namespace tagomat
