// Small fixtures shared by the reader's tests: clocks for the time and CPU a
// call takes, and the shared private directory for device links.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace tagomat::test {

// User and system time of the whole process.
inline double ProcessCpuSeconds() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// Runs the call and gives the wall time it took, in milliseconds.
template <typename Call>
double MillisecondsOf(Call&& call) {
  auto start = std::chrono::steady_clock::now();
  call();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace tagomat::test
