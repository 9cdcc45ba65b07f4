// Runs a built program for a test: under a real pseudo-terminal that is its
// controlling terminal, or with its standard streams redirected. The test
// writes keys, sends signals, reads the output and waits for the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include "control/base/unique_fd.h"

namespace tagomat::test {

// The path of build/tagomat.
std::string TagomatBinary();

// How long a test waits for the program to reach a point (a line of output,
// its window, its end): generous, for a loaded machine and the sanitizers.
inline constexpr std::chrono::seconds kBound{10};

// How many times slower a sanitizer's build runs: a limit that stands for
// the program's own speed, not for a loaded machine, is stretched by it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowBuild = 3;
#else
inline constexpr int kSlowBuild = 1;
#endif

// The last line of the set-up; the picture comes after it.
inline const std::string kPressLine = "Press CTRL-C in this window to stop";

// Environment changes under which no display can open: no X server named,
// and a framebuffer device that does not exist.
inline constexpr const char* kNoFramebuffer = "/nonexistent/fb";
inline const std::vector<std::string> kNoDisplay = {"DISPLAY",
                                                    std::string("FRAMEBUFFER=") + kNoFramebuffer};

enum class Stdio {
  // The pty is the controlling terminal and all three streams; the program's
  // process group is the terminal's foreground group.
  kForegroundTerminal,
  // As above, but the program runs in a process group of its own that is not
  // in the foreground (like a shell's "program &").
  kBackgroundTerminal,
  // The pty is the controlling terminal and standard input; standard output
  // and error go to a pipe that the test reads.
  kOutputRedirected,
  // No controlling terminal: standard input is /dev/null, output and error a pipe.
  kRedirected,
};

struct ProgramOptions {
  std::string executable = TagomatBinary();
  std::vector<std::string> args;  // after the program's name
  // The environment is PATH and the sanitizers' options as the test has them
  // and TERM=xterm, changed by
  // these entries: "NAME=VALUE" sets a variable, a bare "NAME" removes it.
  std::vector<std::string> env;
  Stdio stdio = Stdio::kForegroundTerminal;
  std::string workingDirectory;  // empty: the test's own
  unsigned short rows = 24;
  unsigned short columns = 80;
};

struct ExitStatus {
  bool signalled = false;
  int value = 0;  // the exit status, or the number of the signal that ended it

  static ExitStatus Exited(int status) { return {false, status}; }
  static ExitStatus KilledBy(int signal) { return {true, signal}; }
  bool operator==(const ExitStatus&) const = default;
};
std::string Describe(const ExitStatus& status);  // "exit 0", "signal 2 (Interrupt)"

class Program {
 public:
  explicit Program(ProgramOptions options);  // starts it; see started()
  ~Program();                                // kills and reaps it if still running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return m_pid > 0; }
  // The process started; in the background mode a stand-in session leader
  // that ends the way the program does.
  pid_t pid() const { return m_pid; }

  // The test's own descriptor on the terminal side, for tcgetattr and
  // FIONREAD; -1 in the redirected mode. The attributes before the program
  // started are in initialSettings().
  int terminalSlave() const { return m_slave.get(); }
  const termios& initialSettings() const { return m_initialSettings; }

  // Typed at the terminal (CTRL-C is "\x03").
  bool WriteKeys(const std::string& keys) const;
  bool Signal(int signal) const;
  // Sets the terminal's size; the kernel tells the foreground group.
  bool Resize(unsigned short rows, unsigned short columns) const;

  // Everything read so far (pty output has its line ends as "\r\n").
  std::string Output() const;
  // Waits until the output holds text; false on time-out.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits for the end and for the output that was still on its way; nullopt
  // on time-out (the program is left running).
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);

 private:
  void ReadOutput();

  pid_t m_pid = -1;
  std::optional<ExitStatus> m_status;
  UniqueFd m_master;
  UniqueFd m_slave;
  UniqueFd m_outputPipe;  // where the reader thread reads when not the master
  termios m_initialSettings{};

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::string m_output;
  unsigned long m_idlePolls = 0;
  bool m_stop = false;
  std::thread m_reader;
};

}  // namespace tagomat::test
