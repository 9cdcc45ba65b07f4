#include "tests/support/pty.h"

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tagomat::test {

PtyPair::PtyPair() {
  char name[128] = {};
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
    m_master = m_slave = -1;
    return;
  }
  m_slavePath = name;
}

PtyPair::~PtyPair() {
  CloseMaster();
  CloseSlave();
}

bool PtyPair::Write(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PtyPair::CloseMaster() {
  if (m_master >= 0)
    close(m_master);
  m_master = -1;
}

void PtyPair::CloseSlave() {
  if (m_slave >= 0)
    close(m_slave);
  m_slave = -1;
}

termios PtyPair::SlaveSettings() const {
  termios settings{};
  tcgetattr(m_slave, &settings);
  return settings;
}

bool PtyPair::WaitForReaderSettings(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    termios settings = SlaveSettings();
    bool raw = (settings.c_lflag & ICANON) == 0 && (settings.c_lflag & ECHO) == 0;
    if (raw && cfgetispeed(&settings) == B19200 && cfgetospeed(&settings) == B19200)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tagomat::test
