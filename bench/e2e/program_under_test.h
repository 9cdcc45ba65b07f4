// The built program as a user runs it, but with a pseudo-terminal standing in
// for the reader's serial line and a private X server for its window.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/pty.h"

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
  const std::string& SlavePath() const { return m_pty.slavePath(); }
  // Until the program has set the line up; false on time-out.
  bool WaitForReader(std::chrono::milliseconds timeout) const {
    return m_pty.WaitForReaderSettings(timeout);
  }
  // Writes every byte; false on error. Safe from several threads.
  bool Write(const std::string& bytes);

 private:
  void Drain();

  // The test's slave side stays open, so the line stays up between the
  // program's opens.
  test::PtyPair m_pty;
  std::atomic<bool> m_draining{false};
  std::thread m_drainer;
  std::mutex m_writing;
};

class ProgramUnderTest {
 public:
  // Starts the program in a session of its own (no controlling terminal, so
  // its start-up pause is skipped), with standard input on /dev/null,
  // DISPLAY naming the given server and the device path as its argument,
  // after the options given. False when it could not be started at all.
  bool Start(const std::string& program, const std::string& devicePath,
             const std::string& displayName, const std::vector<std::string>& options = {});
  // The same with the environment's changes given ("NAME=VALUE", a bare
  // "NAME" removes it) in place of DISPLAY: a Wayland compositor's, say.
  bool StartWith(const std::string& program, const std::string& devicePath,
                 std::vector<std::string> env, const std::vector<std::string>& options = {});
  bool Running();
  // SIGINT, as CTRL-C would; SIGKILL when that does not end it.
  void Stop();
  pid_t Pid() const { return m_program ? m_program->pid() : -1; }

 private:
  std::unique_ptr<test::Program> m_program;
};

}  // namespace tagomat::bench
