// Entry point of the benchmarks that need an X server: each run gets a private
// Xvfb, and DISPLAY names it before any benchmark opens a connection.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/support/open_display.h"
#include "display/core/display.h"
#include "display/drivers/open_display.h"
#include "tests/support/xvfb.h"

namespace tagomat::bench {

bool SkipWithoutDisplay(benchmark::State& state) {
  static const bool ready = OpenDisplay(900, 700, 8, 0, 0, 0) == 0;
  if (ready)
    return false;
  state.SkipWithError("OpenDisplay(900, 700, 8, 0, 0, 0) failed");
  return true;
}

}  // namespace tagomat::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  tagomat::test::XvfbServer server({.screen = "1024x768x24"});
  if (!server.running()) {
    std::fprintf(stderr, "could not start a private Xvfb\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // The window goes before its server does: a lost connection would end the
  // process through Xlib's I/O error handler.
  tagomat::CloseDisplay();
  benchmark::Shutdown();
  return 0;
}
