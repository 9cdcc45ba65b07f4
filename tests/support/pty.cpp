/*
 * Opens a pseudo-terminal pair for a test to play the serial device with. The test writes to the
 * master and watches the slave's settings to learn when the reader has configured the line.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <pty.h>

#include <thread>

#include "control/base/fd_io.h"

namespace tagomat::test {

PtyPair::PtyPair() {
  char name[128] = {};
  int master = -1;
  int slave = -1;
  // Both descriptors stay invalid and the path empty.
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
    return;
  m_master = UniqueFd(master);
  m_slave = UniqueFd(slave);
  // Programs the test starts open the slave by its path; they inherit neither side.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  m_slavePath = name;
}

bool PtyPair::Write(const std::string& bytes) const {
  return WriteAll(m_master.get(), bytes);
}

termios PtyPair::SlaveSettings() const {
  termios settings{};
  tcgetattr(m_slave.get(), &settings);
  return settings;
}

bool PtyPair::WaitForReaderSettings(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    termios settings = SlaveSettings();
    // A new terminal starts with line editing and echo on, so this does not match until something
    // has changed the settings. Both speeds must match as well, since raw mode alone could be a
    // half-finished setup.
    bool raw = (settings.c_lflag & ICANON) == 0 && (settings.c_lflag & ECHO) == 0;
    if (raw && cfgetispeed(&settings) == B19200 && cfgetospeed(&settings) == B19200)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tagomat::test
