// CPU time and memory of a process, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tagomat::bench {

// Nanoseconds on a CPU, summed over all threads of the process (schedstat:
// exact, where the tick counts of stat are 10 ms coarse). Threads that ended
// are not counted.
std::optional<std::uint64_t> CpuTimeNs(pid_t pid);

struct MemoryUse {
  long peakResidentKiB;  // VmHWM
  long anonymousKiB;     // RssAnon
};
std::optional<MemoryUse> ReadMemoryUse(pid_t pid);

}  // namespace tagomat::bench
