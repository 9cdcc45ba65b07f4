#include "tests/support/private_terminals.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/base/unique_fd.h"

namespace tagomat::test {
namespace {

// The exit status of a child that could not make its world.
constexpr int kCannotIsolate = 77;

[[noreturn]] void CannotIsolate(const char* step) {
  std::fprintf(stderr, "%s: %s", step, std::strerror(errno));
  std::fflush(stderr);
  _exit(kCannotIsolate);
}

// In the child that is the first process of the new process namespace.
[[noreturn]] void RunIsolated(const std::function<bool()>& part) {
  // A terminal the test was started from would otherwise be this process's
  // own in the port's eyes, and share its number with one of the new ones.
  if (setsid() < 0)
    CannotIsolate("setsid");
  // Nothing mounted here reaches the mounts of the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    CannotIsolate("making the mounts private");
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    CannotIsolate("mounting /proc");
  if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
            "newinstance,ptmxmode=0666,mode=0620") != 0)
    CannotIsolate("mounting a devpts instance on /dev/pts");
  // Where /dev/ptmx is a link, it leads into /dev/pts already.
  struct stat ptmx {};
  if (lstat("/dev/ptmx", &ptmx) == 0 && !S_ISLNK(ptmx.st_mode) &&
      mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
    CannotIsolate("binding /dev/ptmx to the new instance");
  const bool passed = part();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(passed ? 0 : 1);
}

// The child that makes the namespaces; the process namespace takes effect
// for its own child only, which it waits for and ends as.
[[noreturn]] void MakeNamespaces(const std::function<bool()>& part, int output) {
  // Standard input from nowhere, output and error to the test, which reads
  // them whole, terminal or not.
  const int nothing = open("/dev/null", O_RDONLY);
  if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(output, STDERR_FILENO) < 0)
    CannotIsolate("redirecting the standard streams");
  close(nothing);
  close(output);
  if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
    CannotIsolate("unshare");
  const pid_t isolated = fork();
  if (isolated < 0)
    CannotIsolate("fork");
  if (isolated == 0)
    RunIsolated(part);
  int status = 0;
  while (waitpid(isolated, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

PrivateTerminalsRun RunWithPrivateTerminals(const std::function<bool()>& part) {
  PrivateTerminalsRun run;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    run.output = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (child == 0) {
    reading.Reset();
    MakeNamespaces(part, writing.get());
  }
  writing.Reset();
  char bytes[4096];
  for (;;) {
    const ssize_t got = read(reading.get(), bytes, sizeof bytes);
    if (got > 0)
      run.output.append(bytes, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      break;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotIsolate)
    run.outcome = PrivateTerminalsRun::kUnavailable;
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    run.outcome = PrivateTerminalsRun::kPassed;
  else
    run.outcome = PrivateTerminalsRun::kFailed;
  return run;
}

}  // namespace tagomat::test
