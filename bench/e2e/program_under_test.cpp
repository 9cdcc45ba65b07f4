#include "bench/e2e/program_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace tagomat::bench {

ReaderPty::~ReaderPty() {
  m_draining = false;
  if (m_drainer.joinable())
    m_drainer.join();
  if (m_master >= 0)
    close(m_master);
  if (m_slave >= 0)
    close(m_slave);
}

bool ReaderPty::Open() {
  char name[128] = {};
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
    m_master = m_slave = -1;
    return false;
  }
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  m_slavePath = name;
  m_draining = true;
  m_drainer = std::thread(&ReaderPty::Drain, this);
  return true;
}

bool ReaderPty::Write(const std::string& bytes) {
  std::lock_guard lock(m_writing);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ReaderPty::Drain() {
  char buffer[4096];
  while (m_draining) {
    pollfd waiting{m_master, POLLIN, 0};
    if (poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN)) {
      // The echo is of no interest; it only must not pile up.
      [[maybe_unused]] ssize_t ignored = read(m_master, buffer, sizeof buffer);
    }
  }
}

ProgramUnderTest::~ProgramUnderTest() {
  Stop();
}

bool ProgramUnderTest::Start(const std::string& program, const std::string& devicePath,
                             const std::string& displayName) {
  if (access(program.c_str(), X_OK) != 0)
    return false;
  // Arguments and environment are made before fork; the child only makes
  // async-signal-safe calls until exec.
  std::string programCopy = program;
  std::string pathCopy = devicePath;
  char* argv[] = {programCopy.data(), pathCopy.data(), nullptr};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
      environment.emplace_back(*entry);
  environment.push_back("DISPLAY=" + displayName);
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    setsid();
    int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, STDIN_FILENO);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  m_pid = pid;
  m_ended = false;
  return true;
}

bool ProgramUnderTest::Running() {
  if (m_pid <= 0 || m_ended)
    return false;
  if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
    m_ended = true;
  return !m_ended;
}

void ProgramUnderTest::Stop() {
  if (m_pid <= 0)
    return;
  if (Running()) {
    kill(m_pid, SIGINT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Running() && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    if (Running()) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  m_pid = -1;
}

}  // namespace tagomat::bench
