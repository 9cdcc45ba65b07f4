/*
 * Starts a program in a session of its own and lets a test drive and observe it. The constructor
 * sets up the terminal or pipe, forks, and then starts a reader thread that gathers output until
 * the destructor stops it. The thread and the test share the output text, the idle-poll count and
 * the stop flag under m_mutex, and m_changed announces each pass. The process id and exit status
 * stay out of the thread's hands; once WaitForExit has reaped the process, that id is not
 * signalled again.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control/base/fd_io.h"
#include "tests/support/child_process.h"

namespace tagomat::test {
namespace {

constexpr int kPollMilliseconds = 20;

// Starts from an empty list rather than the test's own environment, so a stray variable there
// cannot change the program's behaviour. The caller's changes come last and can therefore override
// or remove the defaults.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  if (const char* path = std::getenv("PATH"))
    env.push_back(std::string("PATH=") + path);
  env.push_back("TERM=xterm");
  // A sanitizer build's program must report to the test the way the test
  // binary itself was told to.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name))
      env.push_back(std::string(name) + "=" + value);
  ChangeEnvironment(env, changes);
  return env;
}

void SetCloseOnExec(int fd) {
  if (fd >= 0)
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the child of fork(): only async-signal-safe calls from here on.
[[noreturn]] void ExecProgram(const char* path, char** argv, char** envp) {
  // execve returns only when it fails; 127 is what a shell reports for a command it cannot run.
  // _exit skips the exit handlers and stdio buffers copied from the test process.
  execve(path, argv, envp);
  _exit(127);
}

// Runs the program in a new background process group and ends the way it does.
[[noreturn]] void RunInBackground(const char* path, char** argv, char** envp) {
  // The caller remains session leader and keeps the foreground group, so a child in a group of its
  // own is in the background.
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // Killing the stand-in (as the destructor does) takes the program along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ExecProgram(path, argv, envp);
  }
  if (child < 0)
    _exit(126);
  // Parent and child both set the group, so it exists whichever of them runs first. If the child
  // has already called execve, this call merely fails.
  setpgid(child, child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // To end by the same signal, its default action is restored and it is unblocked before being
  // sent to this process. WaitForExit then sees the signal as if the program had been its direct
  // child.
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), signal);
  }
  // 125 is reached after a signal only if sending it did not end this process.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

}  // namespace

std::string TagomatBinary() {
  return TAGOMAT_BINARY;
}

std::string Describe(const ExitStatus& status) {
  if (!status.signalled)
    return "exit " + std::to_string(status.value);
  return "signal " + std::to_string(status.value) + " (" + strsignal(status.value) + ")";
}

// An early return leaves m_pid at -1, which is how started() reports that the terminal or pipe
// could not be made.
Program::Program(ProgramOptions options) {
  const bool withTerminal = options.stdio != Stdio::kRedirected;
  const bool outputToPipe =
      options.stdio == Stdio::kRedirected || options.stdio == Stdio::kOutputRedirected;
  if (withTerminal) {
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      return;
    m_master = UniqueFd(master);
    m_slave = UniqueFd(slave);
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    tcgetattr(slave, &m_initialSettings);
  }
  UniqueFd pipeWrite;
  if (outputToPipe) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
      return;
    m_outputPipe = UniqueFd(pipeFds[0]);
    pipeWrite = UniqueFd(pipeFds[1]);
  }
  const int output = outputToPipe ? pipeWrite.get() : m_slave.get();

  // The argument and environment arrays are built before the fork because allocating memory in the
  // child is not async-signal-safe. The text vectors own the characters and must outlive the
  // pointer arrays.
  std::vector<std::string> argvTexts{options.executable};
  argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envTexts = BuildEnvironment(options.env);
  std::vector<char*> argv = ExecPointers(argvTexts);
  std::vector<char*> envp = ExecPointers(envTexts);
  const char* directory =
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  UniqueFd devNull(withTerminal ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC));

  m_pid = fork();
  if (m_pid == 0) {
    // Only a session leader without a controlling terminal can acquire one with TIOCSCTTY. In the
    // redirected mode the new session simply stays without a terminal.
    setsid();
    if (withTerminal) {
      ioctl(m_slave.get(), TIOCSCTTY, 0);
      dup2(m_slave.get(), STDIN_FILENO);
    } else {
      dup2(devNull.get(), STDIN_FILENO);
    }
    // Copies made by dup2 do not inherit close-on-exec, so the three standard streams survive
    // execve. Everything from 3 up is then closed, including descriptors the test opened without
    // that flag.
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    close_range(3, ~0U, 0);
    if (directory != nullptr && chdir(directory) != 0)
      _exit(127);
    if (options.stdio == Stdio::kBackgroundTerminal)
      RunInBackground(argv[0], argv.data(), envp.data());
    ExecProgram(argv[0], argv.data(), envp.data());
  }
  // Only the program holds the pipe's write end, so its end is the pipe's.
  pipeWrite.Reset();
  if (m_pid < 0)
    return;
  // Started after the fork, so this object's reader thread does not yet exist when the child is
  // split off.
  m_reader = std::thread([this] { ReadOutput(); });
}

Program::~Program() {
  // A stored status means the process is already reaped and its id may have been reused, so it
  // must not be killed here.
  if (m_pid > 0 && !m_status) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  if (m_reader.joinable())
    m_reader.join();
}

// Polls with a short time-out so that the stop flag is noticed even when no output comes. The lock
// is not held while polling or reading, so the test can look at the output meanwhile. The end of
// the stream does not end the loop: WaitForExit still needs the idle count to grow.
void Program::ReadOutput() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop)
        return;
    }
    const int fd = m_outputPipe.valid() ? m_outputPipe.get() : m_master.get();
    pollfd wanted{fd, POLLIN, 0};
    const int ready = poll(&wanted, 1, kPollMilliseconds);
    char buffer[4096];
    ssize_t n = 0;
    if (ready > 0)
      n = ReadOnce(fd, buffer, sizeof buffer);
    // An empty poll, the end of the pipe or EIO once no one holds the
    // terminal: nothing is waiting at the moment.
    const bool idle = ready == 0 || (ready > 0 && n <= 0);
    {
      std::lock_guard lock(m_mutex);
      if (n > 0)
        m_output.append(buffer, static_cast<std::size_t>(n));
      if (idle)
        ++m_idlePolls;
    }
    m_changed.notify_all();
    // At the end of the stream poll returns at once, and without this pause the loop would spin.
    if (ready > 0 && n <= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
  }
}

bool Program::WriteKeys(const std::string& keys) const {
  return m_master.valid() && WriteAll(m_master.get(), keys);
}

bool Program::Signal(int signal) const {
  return m_pid > 0 && !m_status && kill(m_pid, signal) == 0;
}

bool Program::Resize(unsigned short rows, unsigned short columns) const {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  return m_master.valid() && ioctl(m_master.get(), TIOCSWINSZ, &size) == 0;
}

std::string Program::Output() const {
  std::lock_guard lock(m_mutex);
  return m_output;
}

bool Program::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The text is searched for before the first wait, so output that has already arrived returns at
  // once.
  return m_changed.wait_for(lock, timeout,
                            [&] { return m_output.find(text) != std::string::npos; });
}

std::optional<ExitStatus> Program::WaitForExit(std::chrono::milliseconds timeout) {
  if (m_pid <= 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A status kept from an earlier call skips waitpid, which could not report the same child twice.
  // A zero time-out still checks once.
  while (!m_status) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_status = WIFSIGNALED(status) ? ExitStatus::KilledBy(WTERMSIG(status))
                                     : ExitStatus::Exited(WEXITSTATUS(status));
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Output written just before the end may still be on its way through the
  // terminal; two empty polls in a row say it has all been read.
  std::unique_lock lock(m_mutex);
  // The first empty poll may have begun before the last output arrived; the second began after
  // this count was taken. With 7 here, the wait ends at 9. After two seconds the status is
  // returned regardless.
  const unsigned long idleAtExit = m_idlePolls;
  m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_idlePolls >= idleAtExit + 2; });
  return m_status;
}

}  // namespace tagomat::test
