// The window the program opens, once per process, for the benchmarks that
// draw into it or refresh it while its refresh thread runs.
#pragma once

#include <benchmark/benchmark.h>

namespace tagomat::bench {

// Opens the display on first use; false (and the benchmark marked as
// skipped with an error) when it cannot open.
bool SkipWithoutDisplay(benchmark::State& state);

}  // namespace tagomat::bench
