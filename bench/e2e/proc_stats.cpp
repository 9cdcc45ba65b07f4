/*
 * Reads a process's CPU time and memory use from Linux's /proc, and returns nothing when they
 * cannot be had.
 */
#include "bench/e2e/proc_stats.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tagomat::bench {

std::optional<std::uint64_t> CpuTimeNs(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error)
    return std::nullopt;
  std::uint64_t total = 0;
  bool any = false;
  for (const auto& task : tasks) {
    // The first field is the thread's time on a CPU, in nanoseconds.
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t onCpu = 0;
    // A thread may end between the listing and the read: it is skipped.
    if (in >> onCpu) {
      total += onCpu;
      any = true;
    }
  }
  if (!any)
    return std::nullopt;
  return total;
}

std::optional<MemoryUse> ReadMemoryUse(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // -1 marks a value not found yet; a process that is gone leaves both so.
  MemoryUse use{-1, -1};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    long kib = 0;
    // Skips lines whose second field is no number, such as the process name.
    if (!(fields >> name >> kib))
      continue;
    if (name == "VmHWM:")
      use.peakResidentKiB = kib;
    else if (name == "RssAnon:")
      use.anonymousKiB = kib;
  }
  if (use.peakResidentKiB < 0 || use.anonymousKiB < 0)
    return std::nullopt;
  return use;
}

}  // namespace tagomat::bench
