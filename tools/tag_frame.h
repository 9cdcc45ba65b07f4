// A tag identifier as the reader sends it, for tagsim and for every test and
// benchmark that plays the reader: five bytes after the marker 255 255.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/identifier_shape.h"

namespace tagomat {

// The identifier's bytes, first to last as they go on the line.
using TagId = std::array<std::uint8_t, kIdentifierBytes>;

// Reads the identifier's hexadecimal digits, either case, surrounding blanks ignored.
std::optional<TagId> ParseTagId(std::string_view text);

// The upper-case hexadecimal digits the program shows for the identifier.
std::string TagIdText(const TagId& id);

// The marker 255 255 and the identifier's bytes.
std::string FrameBytes(const TagId& id);

}  // namespace tagomat
