/*
 * Runs a program as a child process and feeds it through a pseudo-terminal. ReaderPty writes
 * frames to the master side while a thread of its own discards what comes back; ProgramUnderTest
 * puts together arguments and environment and owns the child until Stop. The line has to be opened
 * first, since a start needs its slave path.
 */
#include "bench/e2e/program_under_test.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "control/base/fd_io.h"

namespace tagomat::bench {

ReaderPty::~ReaderPty() {
  // Cleared before the join, or the thread would never end. This runs before the members are
  // destroyed, so the drainer never polls a closed descriptor.
  m_draining = false;
  if (m_drainer.joinable())
    m_drainer.join();
}

bool ReaderPty::Open() {
  if (m_pty.master() < 0)
    return false;
  // Set before the thread starts, as Drain returns at once when it finds the flag false.
  m_draining = true;
  m_drainer = std::thread(&ReaderPty::Drain, this);
  return true;
}

bool ReaderPty::Write(const std::string& bytes) {
  // Held for the whole write, so frames from two threads cannot mix.
  std::lock_guard lock(m_writing);
  return m_pty.Write(bytes);
}

void ReaderPty::Drain() {
  char buffer[4096];
  while (m_draining) {
    pollfd waiting{m_pty.master(), POLLIN, 0};
    // The 50 ms limit bounds how long a silent line delays the check of the flag.
    if (poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN)) {
      // The echo is of no interest; it only must not pile up.
      [[maybe_unused]] ssize_t ignored = ReadOnce(m_pty.master(), buffer, sizeof buffer);
    }
  }
}

bool ProgramUnderTest::Start(const std::string& program, const std::string& devicePath,
                             const std::string& displayName,
                             const std::vector<std::string>& programOptions) {
  std::vector<std::string> env{"DISPLAY=" + displayName};
  // A server that asks for a cookie names its file here.
  if (const char* authority = std::getenv("XAUTHORITY"))
    env.push_back(std::string("XAUTHORITY=") + authority);
  return StartWith(program, devicePath, std::move(env), programOptions);
}

bool ProgramUnderTest::StartWith(const std::string& program, const std::string& devicePath,
                                 std::vector<std::string> env,
                                 const std::vector<std::string>& programOptions) {
  if (access(program.c_str(), X_OK) != 0)
    return false;
  test::ProgramOptions options;
  options.executable = program;
  options.args = programOptions;
  options.args.push_back(devicePath);
  options.env = std::move(env);
  options.stdio = test::Stdio::kRedirected;
  m_program = std::make_unique<test::Program>(options);
  return m_program->started();
}

bool ProgramUnderTest::Running() {
  // A wait of zero only asks whether the child has ended.
  return m_program && m_program->started() && !m_program->WaitForExit(std::chrono::milliseconds(0));
}

void ProgramUnderTest::Stop() {
  if (Running()) {
    m_program->Signal(SIGINT);
    // What does not end in time is killed as the runner goes.
    m_program->WaitForExit(std::chrono::seconds(3));
  }
  // From here Running is false and Pid gives -1.
  m_program.reset();
}

}  // namespace tagomat::bench
