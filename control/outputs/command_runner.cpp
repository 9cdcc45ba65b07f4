#include "control/outputs/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "control/base/fd_io.h"
#include "control/base/spawn_setup.h"
#include "control/base/user_message.h"

extern char** environ;

namespace tagomat {
namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kStarterName = "tagomat-exec";
// The starter's end of the channel, once it has let go of everything else.
constexpr int kStarterChannel = STDERR_FILENO + 1;
// The largest presentation a message carries: seven values, a path among them.
constexpr std::size_t kMostMessage = 16384;

// The names a command is given its values by, and the values in their order.
constexpr const char* kValueNames[] = {"TAGOMAT_ID",    "TAGOMAT_EVENT", "TAGOMAT_COUNT",
                                       "TAGOMAT_DEZ10", "TAGOMAT_W26",   "TAGOMAT_DEC40",
                                       "TAGOMAT_PORT"};

std::array<std::string, std::size(kValueNames)> ValuesOf(const PresentationRecord& record) {
  return {record.identifier,    EventName(record.event), std::to_string(record.count),
          record.numbers.dez10, record.numbers.w26,      record.numbers.dec40,
          record.port};
}

// "NAME=value" entries, each ended by a NUL: the message and, in the
// starter, the command's environment entries alike.
std::string Message(const PresentationRecord& record) {
  const auto values = ValuesOf(record);
  std::string message;
  for (std::size_t i = 0; i < values.size(); ++i) {
    message += kValueNames[i];
    message += '=';
    message += values[i];
    message += '\0';
  }
  return message;
}

bool SetByRunner(std::string_view entry) {
  for (std::string_view name : kValueNames) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return true;
  }
  return false;
}

// A command's standard input is /dev/null; the starter holds SIGCHLD off
// for its own waiting, the command not.
void PrepareCommand(SpawnSetup& setup) {
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK);
}

std::string Ending(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

bool Failed(int status) {
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// The starter's side: it runs in a process of its own and never returns.
class Starter {
 public:
  explicit Starter(std::string command) : m_command(std::move(command)) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!SetByRunner(*entry))
        m_environment.emplace_back(*entry);
    }
  }

  [[noreturn]] void Serve(int ended) {
    for (;;) {
      pollfd waits[] = {{kStarterChannel, POLLIN, 0}, {ended, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        _exit(1);
      }
      if ((waits[1].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        [[maybe_unused]] const ssize_t read = ReadOnce(ended, &info, sizeof info);
        ReapEnded();
      }
      if (waits[0].revents != 0)
        TakeMessage();
    }
  }

 private:
  // The program has ended, or let go of the commands: so does the starter.
  // Commands still running go on by themselves.
  void TakeMessage() {
    std::vector<char> message(kMostMessage);
    const ssize_t got = recv(kStarterChannel, message.data(), message.size(), 0);
    if (got < 0 && errno == EINTR)
      return;
    if (got <= 0)
      _exit(0);
    if (m_running.size() >= CommandRunner::kMostRunning) {
      if (!m_toldBusy)
        TellUser(
            "four commands are still running; presentations are not handed to the command "
            "until one ends");
      m_toldBusy = true;
      return;
    }
    RunCommand(std::string_view(message.data(), static_cast<std::size_t>(got)));
  }

  void RunCommand(std::string_view values) {
    std::vector<std::string> environment = m_environment;
    // The identifier, for what is said about the command.
    const std::string_view identifierName = kValueNames[0];
    std::string identifier;
    for (std::size_t end; (end = values.find('\0')) != std::string_view::npos;
         values.remove_prefix(end + 1)) {
      const std::string_view entry = values.substr(0, end);
      if (entry.size() > identifierName.size() && entry.starts_with(identifierName))
        identifier = entry.substr(identifierName.size() + 1);
      environment.emplace_back(entry);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shellName = "sh";
    std::string option = "-c";
    char* argv[] = {shellName.data(), option.data(), m_command.data(), nullptr};
    SpawnSetup setup;
    PrepareCommand(setup);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, kShell, &setup.actions, &setup.attributes, argv, envp.data());
    if (error != 0) {
      TellUser("the command for " + identifier + " could not be started: " + std::strerror(error));
      return;
    }
    m_running[pid] = std::move(identifier);
  }

  // The starter's children are its commands alone.
  void ReapEnded() {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
      const auto running = m_running.find(pid);
      if (running == m_running.end())
        continue;
      if (Failed(status))
        TellUser("the command for " + running->second + " " + Ending(status));
      m_running.erase(running);
      m_toldBusy = false;
    }
  }

  std::string m_command;
  // The environment without the names the runner sets.
  std::vector<std::string> m_environment;
  std::map<pid_t, std::string> m_running;  // identifiers by process
  bool m_toldBusy = false;
};

// In the new process: lets go of everything but the standard streams and
// its end of the channel, and serves.
[[noreturn]] void BecomeStarter(int channel, const std::string& command) {
  prctl(PR_SET_NAME, kStarterName);
  if (dup2(channel, kStarterChannel) < 0)
    _exit(1);
  fcntl(kStarterChannel, F_SETFD, FD_CLOEXEC);
  close_range(kStarterChannel + 1, ~0U, 0);
  FillClosedStandardStreams();
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  sigprocmask(SIG_BLOCK, &children, nullptr);
  const int ended = signalfd(-1, &children, SFD_CLOEXEC);
  if (ended < 0)
    _exit(1);
  Starter(command).Serve(ended);
}

}  // namespace

CommandRunner::~CommandRunner() {
  m_channel.Reset();
  if (m_starter > 0)
    waitpid(m_starter, nullptr, 0);
}

int CommandRunner::Start(const std::string& command, std::string& failure) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    failure = std::string("--exec: ") + std::strerror(errno);
    return 1;
  }
  // Nothing the program has buffered may come out twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    BecomeStarter(ends[1], command);
  }
  const int error = errno;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    failure = std::string("--exec: ") + std::strerror(error);
    return 1;
  }
  m_starter = pid;
  m_channel = UniqueFd(MoveAboveStandardStreams(ends[0]));
  return 0;
}

void CommandRunner::Run(const PresentationRecord& record) {
  if (!m_channel.valid())
    return;
  const std::string message = Message(record);
  if (message.size() > kMostMessage)
    return;
  if (send(m_channel.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
      errno != EAGAIN)
    StarterGone();
}

void CommandRunner::LookAfter() {
  if (m_starter > 0 && waitpid(m_starter, nullptr, WNOHANG) == m_starter) {
    m_starter = -1;
    StarterGone();
  }
}

void CommandRunner::StarterGone() {
  if (!m_channel.valid())
    return;
  m_channel.Reset();
  TellUser(
      "the process that starts the commands has ended; presentations are no longer handed "
      "to the command");
}

}  // namespace tagomat
