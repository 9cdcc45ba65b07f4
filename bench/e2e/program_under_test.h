// The built program as a user runs it, but with a pseudo-terminal standing in
// for the reader's serial line and a private X server for its window.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tagomat::bench {

// The pseudo-terminal pair: the program reads the slave, frames are written to
// the master. A thread keeps reading the master, so whatever the slave side
// echoes can never fill the line's buffers.
class ReaderPty {
 public:
  ReaderPty() = default;
  ~ReaderPty();
  ReaderPty(const ReaderPty&) = delete;
  ReaderPty& operator=(const ReaderPty&) = delete;

  bool Open();
  const std::string& SlavePath() const { return m_slavePath; }
  // Writes every byte; false on error.
  bool Write(const std::string& bytes);

 private:
  void Drain();

  int m_master = -1;
  int m_slave = -1;  // held open so the line stays up between the program's opens
  std::string m_slavePath;
  std::atomic<bool> m_draining{false};
  std::thread m_drainer;
  std::mutex m_writing;
};

class ProgramUnderTest {
 public:
  ProgramUnderTest() = default;
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  // Starts the program in a session of its own (no controlling terminal, so
  // its start-up pause is skipped), with standard input and output on
  // /dev/null, DISPLAY naming the given server and the device path as its
  // argument. False when it could not be started at all.
  bool Start(const std::string& program, const std::string& devicePath,
             const std::string& displayName);
  bool Running();
  // SIGINT, as CTRL-C would; SIGKILL when that does not end it.
  void Stop();
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
};

}  // namespace tagomat::bench
