// A private X server for the benchmarks: Xvfb on a display number of its own
// choosing (-displayfd), reachable only through its local socket.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tagomat::bench {

class PrivateXvfb {
 public:
  PrivateXvfb() = default;
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Starts the server with one screen of the given geometry ("1024x768x24")
  // and waits until it accepts connections; false when it did not come up.
  bool Start(const std::string& screen, const std::vector<std::string>& extraArguments = {});
  void Stop();

  // ":N", empty before a successful Start.
  const std::string& DisplayName() const { return m_displayName; }
  pid_t Pid() const { return m_pid; }

 private:
  bool StartOnce(const std::string& screen, const std::vector<std::string>& extraArguments);

  pid_t m_pid = -1;
  std::string m_displayName;
};

}  // namespace tagomat::bench
