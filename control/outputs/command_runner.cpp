#include "control/outputs/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "control/base/user_message.h"

extern char** environ;

namespace tagomat {
namespace {

constexpr const char* kShell = "/bin/sh";

// A running command's place, shared with the handler that reaps it.
struct CommandPlace {
  std::atomic<pid_t> pid{0};       // 0 while free
  std::atomic<bool> ended{false};  // reaped; its wait status below
  std::atomic<int> status{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constinit CommandPlace g_places[CommandRunner::kMostRunning] = {};

// Reaps this runner's commands only: the program has other children (the
// line set-up's shell, the screen keeper) that are waited for where they
// are started.
extern "C" void OnChildEnded(int) {
  const int savedErrno = errno;
  for (CommandPlace& place : g_places) {
    const pid_t pid = place.pid.load();
    int status = 0;
    if (pid > 0 && !place.ended.load() && waitpid(pid, &status, WNOHANG) == pid) {
      place.status = status;
      place.ended = true;
    }
  }
  errno = savedErrno;
}

void InstallReaper() {
  static bool installed = false;
  if (installed)
    return;
  struct sigaction action {};
  action.sa_handler = OnChildEnded;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGCHLD, &action, nullptr) == 0;
}

// SIGCHLD held off while a command is started and its place filled in, so
// that one ending at once is reaped once its place knows it.
class ChildSignalBlock {
 public:
  ChildSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
  }
  ~ChildSignalBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  ChildSignalBlock(const ChildSignalBlock&) = delete;
  ChildSignalBlock& operator=(const ChildSignalBlock&) = delete;

 private:
  sigset_t m_previous;
};

// The names a command is given its values by, and the values in their order.
constexpr const char* kValueNames[] = {"TAGOMAT_ID",    "TAGOMAT_EVENT", "TAGOMAT_COUNT",
                                       "TAGOMAT_DEZ10", "TAGOMAT_W26",   "TAGOMAT_DEC40",
                                       "TAGOMAT_PORT"};

std::array<std::string, std::size(kValueNames)> ValuesOf(const PresentationRecord& record) {
  return {record.identifier,    EventName(record.event), std::to_string(record.count),
          record.numbers.dez10, record.numbers.w26,      record.numbers.dec40,
          record.port};
}

bool SetByRunner(std::string_view entry) {
  for (std::string_view name : kValueNames) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return true;
  }
  return false;
}

// Owns what posix_spawn is told besides the arguments.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // No signal the program holds off is held off for the command.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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

}  // namespace

CommandRunner::CommandRunner(std::string command) : m_command(std::move(command)) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!SetByRunner(*entry))
      m_environment.emplace_back(*entry);
  }
}

void CommandRunner::Run(const PresentationRecord& record) {
  InstallReaper();
  TellEnded();
  int free = 0;
  while (free < kMostRunning && g_places[free].pid.load() != 0)
    ++free;
  if (free == kMostRunning) {
    if (!m_toldBusy)
      TellUser(
          "four commands are still running; presentations are not handed to the command "
          "until one ends");
    m_toldBusy = true;
    return;
  }

  std::vector<std::string> environment = m_environment;
  const auto values = ValuesOf(record);
  for (std::size_t i = 0; i < values.size(); ++i)
    environment.push_back(std::string(kValueNames[i]) + "=" + values[i]);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shellName = "sh";
  std::string option = "-c";
  char* argv[] = {shellName.data(), option.data(), m_command.data(), nullptr};

  SpawnSetup setup;
  pid_t pid = 0;
  int error = 0;
  {
    ChildSignalBlock block;
    error = posix_spawn(&pid, kShell, &setup.actions, &setup.attributes, argv, envp.data());
    if (error == 0) {
      m_identifiers[static_cast<std::size_t>(free)] = record.identifier;
      g_places[free].ended = false;
      g_places[free].pid = pid;
    }
  }
  if (error != 0)
    TellUser("the command for " + record.identifier +
             " could not be started: " + std::strerror(error));
}

void CommandRunner::TellEnded() {
  for (int i = 0; i < kMostRunning; ++i) {
    CommandPlace& place = g_places[i];
    if (place.pid.load() == 0 || !place.ended.load())
      continue;
    const int status = place.status.load();
    place.pid = 0;
    place.ended = false;
    m_toldBusy = false;
    if (Failed(status))
      TellUser("the command for " + m_identifiers[static_cast<std::size_t>(i)] + " " +
               Ending(status));
  }
}

}  // namespace tagomat
