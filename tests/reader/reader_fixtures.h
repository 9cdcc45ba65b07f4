// Small fixtures shared by the reader's tests: a private directory for device
// links, and clocks for the time and CPU a call takes.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tagomat::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tagomat-reader-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty())
      std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }

  // Points the link at target, replacing what it pointed at in one step.
  bool Link(const std::string& name, const std::string& target) const {
    std::string link = m_path + "/" + name;
    std::string fresh = link + ".new";
    std::error_code error;
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(target, fresh, error);
    if (error)
      return false;
    std::filesystem::rename(fresh, link, error);
    return !error;
  }

  // As udev does when an adapter is pulled out. Without it, a retrying port
  // could open whichever pseudo-terminal is given the old number next.
  void Unlink(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(m_path + "/" + name, ignored);
  }

 private:
  std::string m_path;
};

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
