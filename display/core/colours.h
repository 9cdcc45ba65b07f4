// The entries of the default palette that the program draws with, by name:
// the text modes' black, bright green, bright red and white. palette.cpp
// checks that the palette holds these colours there.
#pragma once

namespace tagomat {

inline constexpr unsigned kBlack = 0;
inline constexpr unsigned kBrightGreen = 10;
inline constexpr unsigned kBrightRed = 12;
inline constexpr unsigned kWhite = 15;

}  // namespace tagomat
