// A real pseudo-terminal pair for tests: the test keeps the master side and
// hands the slave's path to the code under test as its serial device.
#pragma once

#include <chrono>
#include <string>

#include <termios.h>

#include "control/base/unique_fd.h"

namespace tagomat::test {

class PtyPair {
 public:
  PtyPair();  // on failure master() is -1 and the test should fail

  int master() const { return m_master.get(); }
  int slave() const { return m_slave.get(); }
  const std::string& slavePath() const { return m_slavePath; }

  // Writes all bytes to the master side; false on error.
  bool Write(const std::string& bytes) const;
  // Closes the master, so the slave side sees a hang-up.
  void CloseMaster() { m_master.Reset(); }
  // Closes the test's own slave descriptor (the code under test opens its own).
  void CloseSlave() { m_slave.Reset(); }

  // The slave's current settings, read through the test's slave descriptor.
  termios SlaveSettings() const;

  // Waits until the slave shows raw mode at 19200 baud, the sign that the
  // program's open has flushed the line and bytes written now will be read.
  bool WaitForReaderSettings(std::chrono::milliseconds timeout) const;

 private:
  UniqueFd m_master;
  UniqueFd m_slave;
  std::string m_slavePath;
};

}  // namespace tagomat::test
