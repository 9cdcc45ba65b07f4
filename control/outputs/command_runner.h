// --exec: a command of the user's run at each presentation, through
// /bin/sh -c, with the presentation's values in its environment alone
// (never in the command's text, which stays what the user wrote), and
// standard input on /dev/null. Nothing waits for a command: each one is
// reaped the moment it ends, so none is left a zombie, and at most four
// run at once.
//
// The commands are started by a small process of the program's own, made
// at start-up while the program is still one thread and holds nothing but
// its standard streams. The monitor hands each presentation over in one
// message and goes on; making a process and reaping it, about 60 µs of the
// kernel's time each, happen there and never hold up the thread that reads
// and draws. The starter says on standard error what becomes of the
// commands, and ends when the program does.
#pragma once

#include <sys/types.h>

#include <string>

#include "control/base/unique_fd.h"
#include "control/outputs/log_line.h"

namespace tagomat {

class CommandRunner {
 public:
  static constexpr int kMostRunning = 4;

  CommandRunner() = default;
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Makes the starter, which runs the command. To be called while the
  // process has one thread. 0 when it runs; 1 with the reason in failure.
  int Start(const std::string& command, std::string& failure);

  // Hands the presentation over without waiting. With four commands still
  // running it is not started, which the starter says once until one ends.
  void Run(const PresentationRecord& record);

  // Says once, and reaps it, when the starter has ended (killed, say).
  void LookAfter();

 private:
  void StarterGone();

  UniqueFd m_channel;
  pid_t m_starter = -1;
};

}  // namespace tagomat
