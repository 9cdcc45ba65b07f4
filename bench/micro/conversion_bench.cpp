// Converting the whole 900 x 700 surface into a screen pixel format, as a
// refresh does after an Expose or at the first picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/pixel_format.h"

namespace tagomat::bench {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;

PixelFormat FormatFor(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8:
      return {8, 0, 0, 0};
    case 16:
      return {16, 0xF800, 0x07E0, 0x001F};
    case 24:
      return {24, 0xFF0000, 0x00FF00, 0x0000FF};
    default:
      return {32, 0xFF0000, 0x00FF00, 0x0000FF};
  }
}

// A surface holding the colours the program draws, in no useful order.
std::vector<std::uint8_t> ProgramLikeSurface() {
  static constexpr std::uint8_t kColours[] = {0, 10, 12, 15};
  std::mt19937 random(3);
  std::vector<std::uint8_t> surface(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto& pixel : surface)
    pixel = kColours[random() % 4];
  return surface;
}

void BM_ConvertSurface(benchmark::State& state) {
  const PixelFormat format = FormatFor(static_cast<int>(state.range(0)));
  const std::vector<std::uint8_t> surface = ProgramLikeSurface();
  const std::size_t outRow = static_cast<std::size_t>(kWidth) * BytesPerPixel(format);
  std::vector<std::uint8_t> out(outRow * kHeight);
  PixelTable table;
  for (auto _ : state) {
    // The table is made from the palette at every refresh, so it counts here.
    MakePixelTable(DefaultPalette(), format, table);
    for (int row = 0; row < kHeight; ++row)
      ConvertRow(surface.data() + static_cast<std::size_t>(row) * kWidth, kWidth, table, format,
                 out.data() + static_cast<std::size_t>(row) * outRow);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ConvertSurface)
    ->ArgName("bpp")
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tagomat::bench
