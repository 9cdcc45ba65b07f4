// Frames as the reader sends them, written the way tests name identifiers:
// ten hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "tools/tag_frame.h"

namespace tagomat::test {

// The marker and the five bytes of the identifier; a mistyped identifier in
// a test throws rather than sending something else.
inline std::string Frame(std::string_view identifier) {
  return FrameBytes(ParseTagId(identifier).value());
}

}  // namespace tagomat::test
