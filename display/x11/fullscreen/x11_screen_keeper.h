// The screen keeper seen from the program: a small process of the
// project's own, started before full screen changes a monitor, that holds
// the monitors' layout as it was and writes it back when the program ends
// without having done so itself, whatever ends it (a signal, SIGKILL, a
// lost X connection). It learns of the end by the closing of a socket, which
// the kernel does for any end, so no signal handler has anything to do.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "control/base/unique_fd.h"

namespace tagomat::x11 {

class ScreenKeeper {
 public:
  ScreenKeeper() = default;
  // Lets it go without telling it the screen is back: it restores.
  ~ScreenKeeper() { Stop(false); }
  ScreenKeeper(ScreenKeeper&& other) noexcept
      : m_pid(std::exchange(other.m_pid, -1)), m_end(std::move(other.m_end)) {}
  ScreenKeeper& operator=(ScreenKeeper&& other) noexcept {
    if (this != &other) {
      Stop(false);
      m_pid = std::exchange(other.m_pid, -1);
      m_end = std::move(other.m_end);
    }
    return *this;
  }

  // Starts the keeper on the named display and waits until it has read
  // the layout. False when it cannot be found or started, or does not
  // report in time; nothing is left running then.
  bool Start(const std::string& displayName);
  // Ends it: told that the program gave the screen back itself, or not,
  // and then it restores before it goes. Waits for its end.
  void Stop(bool restored);
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
  UniqueFd m_end;  // our end of its socket; its close is the keeper's signal
};

}  // namespace tagomat::x11
