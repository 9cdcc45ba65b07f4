#include "display/x11/fullscreen/x11_screen_keeper.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "control/base/fd_io.h"
#include "control/base/spawn_setup.h"

extern char** environ;

namespace tagomat::x11 {
namespace {

constexpr const char* kKeeperName = "tagomat-screen-keeper";
// Connecting and reading the layout take a few milliseconds.
constexpr int kReadyLimitMs = 2000;

// Next to the running program (the build tree), else where the install
// puts it beside the program's folder.
std::string KeeperPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return {};
  std::filesystem::path folder = self.parent_path();
  for (const std::filesystem::path& keeper :
       {folder / kKeeperName, folder / TAGOMAT_KEEPER_FROM_BIN / kKeeperName}) {
    if (access(keeper.c_str(), X_OK) == 0)
      return keeper.string();
  }
  return {};
}

// Its own session: CTRL-C and a hang-up of the program's terminal reach
// the whole foreground group, and the keeper must outlive them. No signal
// the program blocks or ignores is blocked or ignored for it.
void PrepareAttributes(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGPIPE, SIGCHLD})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

bool AwaitReady(int fd) {
  pollfd ready{fd, POLLIN, 0};
  int polled = 0;
  do {
    polled = poll(&ready, 1, kReadyLimitMs);
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  return polled > 0 && ReadOnce(fd, &byte, 1) == 1 && byte == 'r';
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool ScreenKeeper::Start(const std::string& displayName) {
  if (running())
    return true;
  std::string path = KeeperPath();
  // A socket rather than a pipe: a keeper that died before the program's
  // last word must not bring SIGPIPE upon the program.
  int ends[2];
  if (path.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return false;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  SpawnSetup setup;
  // Its standard input is its end, on which it reports in and then waits;
  // the copy loses close-on-exec, the original does not, so no other
  // program the shell starts holds the end open.
  posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), STDIN_FILENO);
  PrepareAttributes(setup.attributes);
  std::string name = displayName;
  char* argv[] = {path.data(), name.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ) != 0)
    return false;
  theirs.Reset();
  if (!AwaitReady(ours.get())) {
    kill(pid, SIGKILL);
    Reap(pid);
    return false;
  }
  m_pid = pid;
  m_end = std::move(ours);
  return true;
}

void ScreenKeeper::Stop(bool restored) {
  if (!running())
    return;
  if (restored)
    send(m_end.get(), "d", 1, MSG_NOSIGNAL);
  m_end.Reset();
  Reap(m_pid);
  m_pid = -1;
}

}  // namespace tagomat::x11
