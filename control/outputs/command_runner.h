// --exec: a command of the user's run at each presentation, through
// /bin/sh -c, with the presentation's values in its environment alone
// (never in the command's text, which stays what the user wrote), and
// standard input on /dev/null. Nothing waits for a command: each one is
// reaped the moment it ends, so none is left a zombie, and at most four
// run at once.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "control/outputs/log_line.h"

namespace tagomat {

class CommandRunner {
 public:
  static constexpr int kMostRunning = 4;

  // One runner per process: the handler that reaps the commands is the
  // process's. It is installed by the first Run.
  explicit CommandRunner(std::string command);
  ~CommandRunner() = default;
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Starts the command for the presentation without waiting for it. With
  // four still running it is not started, which is said on standard error
  // once until one of them ends.
  void Run(const PresentationRecord& record);

  // Says on standard error, with its status, each command that ended in
  // failure since the last call, and frees the places of those that ended.
  void TellEnded();

 private:
  std::string m_command;
  // The environment without the names the runner sets.
  std::vector<std::string> m_environment;
  std::array<std::string, kMostRunning> m_identifiers;  // of the running commands
  bool m_toldBusy = false;
};

}  // namespace tagomat
