// The drawing a frame costs on the program's own thread: one grid cell, one
// identifier text, and the whole picture update of one frame. All of it should
// be plain memory writes; the window is brought up to date by the refresh
// thread, which runs as it does in the program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/support/open_display.h"
#include "control/base/hex_digits.h"
#include "control/main_cycle.h"
#include "display/core/colours.h"
#include "display/core/display.h"
#include "display/drawing/box.h"
#include "display/drawing/text.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "reader/tag_reader.h"
#include "tools/tag_frame.h"

namespace tagomat::bench {
namespace {

void BM_DrawBoxFilled(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  for (auto _ : state)
    DrawBox(100.0f, 100.0f, 150.0f, 125.0f, kBrightGreen, BoxStyle::Filled);
}
BENCHMARK(BM_DrawBoxFilled);

void BM_DrawBoxOutlined(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  for (auto _ : state)
    DrawBox(100.0f, 100.0f, 150.0f, 125.0f, kBrightRed, BoxStyle::Outlined);
}
BENCHMARK(BM_DrawBoxOutlined);

// An unlit cell as the grid draws it: black fill, then the red outline.
void BM_DrawUnlitCell(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  for (auto _ : state) {
    DrawBox(100.0f, 100.0f, 150.0f, 125.0f, kBlack, BoxStyle::Filled);
    DrawBox(100.0f, 100.0f, 150.0f, 125.0f, kBrightRed, BoxStyle::Outlined);
  }
}
BENCHMARK(BM_DrawUnlitCell);

void BM_PrintLineIdentifier(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  const std::string text = "0123456789";
  for (auto _ : state) {
    LocateText(75, 90);
    PrintLine(text);
  }
}
BENCHMARK(BM_PrintLineIdentifier);

// Distinct ten-digit identifiers, enough that the history always takes the
// path of a new tag.
std::vector<std::string> DistinctIdentifiers(std::size_t count) {
  std::mt19937_64 random(6);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The index in the low digits keeps them distinct; the top digits vary.
    std::uint64_t value = (random() & 0xFFFFFF00000ULL) | (i & 0xFFFFF);
    std::string text(10, '0');
    for (int digit = 9; digit >= 0; --digit, value >>= 4)
      text[static_cast<std::size_t>(digit)] = kHexDigits[value & 0xF];
    texts.push_back(text);
  }
  return texts;
}

// Everything the main cycle draws for one new identifier: the mark on and off,
// the ten columns with captions, and the history update with all thirty rows.
void BM_WholeFrameDrawing(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  DigitGrid grid;
  grid.DrawInitial();
  TagHistory history;
  history.InitialiseAndDraw();
  const std::vector<std::string> texts = DistinctIdentifiers(4096);
  std::size_t next = 0;
  for (auto _ : state) {
    LightActivityMark();
    DrawFrame(grid, history, texts[next++ % texts.size()]);
  }
}
BENCHMARK(BM_WholeFrameDrawing);

// Frames for the reader, served from memory in an endless loop.
std::string g_frameBytes;
std::size_t g_frameNext = 0;

int FrameByte() {
  if (g_frameNext >= g_frameBytes.size())
    g_frameNext = 0;
  return static_cast<unsigned char>(g_frameBytes[g_frameNext++]);
}

// One pass of the main cycle with a reader that never waits: the 25 ms pause
// plus everything else. work_us is what the pass costs beyond the pause.
void BM_MainCyclePass(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  g_frameBytes.clear();
  std::mt19937 random(7);
  for (int frame = 0; frame < 1024; ++frame) {
    TagId id{};
    // The last byte is never 255, so it cannot start the next marker early.
    for (std::size_t byte = 0; byte < id.size(); ++byte)
      id[byte] = static_cast<std::uint8_t>(byte == 4 ? random() % 255 : random() % 256);
    g_frameBytes += FrameBytes(id);
  }
  g_frameNext = 0;
  TagFrameReader reader([](std::uint8_t* into, int) {
    into[0] = static_cast<std::uint8_t>(FrameByte());
    return SourceRead{1, false};
  });
  DigitGrid grid;
  grid.DrawInitial();
  TagHistory history;
  history.InitialiseAndDraw();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    RunOneFrame(reader, grid, history);
  std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  double perPass = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["work_us"] = perPass - 25000.0;
}
BENCHMARK(BM_MainCyclePass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tagomat::bench
