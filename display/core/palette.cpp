// The default palette of the IBM VGA 256-colour mode. The adapter holds 6-bit
// components; they are widened to 8 bits as c * 255 / 63, rounded down.
#include <cstddef>

#include "display/core/colours.h"
#include "display/core/surface.h"

namespace tagomat {
namespace {

struct Rgb6 {
  int red;
  int green;
  int blue;
};

// The sixteen colours of the CGA and EGA text modes.
constexpr Rgb6 kTextModeColours[16] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

// Entries 16-31: a ramp from black to white.
constexpr int kGreyRamp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// Entries 32-247: nine rings of 24 hues. Each ring runs from the lowest to the
// highest of its five component levels: high, medium and low intensity, each
// at high, medium and low saturation.
constexpr int kRingLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};

// The hues of one ring as level numbers per component: blue, through
// magenta, red, yellow, green and cyan, back towards blue.
constexpr int kRingHues[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

constexpr std::uint8_t Widen(int component) {
  return static_cast<std::uint8_t>(component * 255 / 63);
}

constexpr Rgb Widen(Rgb6 colour) {
  return {Widen(colour.red), Widen(colour.green), Widen(colour.blue)};
}

constexpr Palette MakeDefaultPalette() {
  Palette palette{};
  std::size_t index = 0;
  for (const Rgb6& colour : kTextModeColours)
    palette[index++] = Widen(colour);
  for (int grey : kGreyRamp)
    palette[index++] = Widen(Rgb6{grey, grey, grey});
  for (const auto& levels : kRingLevels) {
    for (const auto& hue : kRingHues)
      palette[index++] = Widen(Rgb6{levels[hue[0]], levels[hue[1]], levels[hue[2]]});
  }
  // The last eight entries stay black.
  return palette;
}

constexpr Palette kDefaultPalette = MakeDefaultPalette();
static_assert(kDefaultPalette[kBlack] == Rgb{0, 0, 0});
static_assert(kDefaultPalette[kBrightGreen] == Rgb{85, 255, 85});
static_assert(kDefaultPalette[kBrightRed] == Rgb{255, 85, 85});
static_assert(kDefaultPalette[kWhite] == Rgb{255, 255, 255});
static_assert(kDefaultPalette[247] == Rgb{44, 48, 64});

}  // namespace

const Palette& DefaultPalette() {
  return kDefaultPalette;
}

}  // namespace tagomat
