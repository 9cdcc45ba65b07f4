/*
 * Runs the tagsim binary as a child process and plays the reader on its terminal, so that a test
 * holds both ends. The constructor forks with pipes on the standard streams, FirstLine() takes the
 * terminal's path from the output, and a ReaderEnd on that path collects bytes for DecodeFrames().
 * What FirstLine() reads past its line stays in m_outBuffer, and Output() puts that buffer before
 * the rest. Output() and Errors() read to end of file, so they block while the child runs.
 */
#include "tests/tools/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "control/base/fd_io.h"
#include "tools/tag_frame.h"

namespace tagomat::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ReadOnce(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Never negative, since poll() would take that as no time limit. A rest below one millisecond is
// cut to 0, which makes poll() look once without waiting.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare copies at execv(), while the dup2() copies stay open.
  // Otherwise tagsim would hold the write end of its own input and never see its end after
  // CloseInput().
  if (pipe2(in, O_CLOEXEC) != 0)
    return;
  UniqueFd inRead(in[0]);
  m_in = UniqueFd(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0)
    return;
  UniqueFd outWrite(out[1]);
  m_out = UniqueFd(out[0]);
  if (pipe2(err, O_CLOEXEC) != 0)
    return;
  UniqueFd errWrite(err[1]);
  m_err = UniqueFd(err[0]);
  std::vector<char*> argv;
  std::string binary = TAGSIM_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(inRead.get(), STDIN_FILENO);
    dup2(outWrite.get(), STDOUT_FILENO);
    dup2(errWrite.get(), STDERR_FILENO);
    execv(argv[0], argv.data());
    // Not exit(), which would run the test program's exit handlers in the child. A failed execv()
    // thus shows up in Wait() as status 127.
    _exit(127);
  }
}

SimProcess::~SimProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool SimProcess::WriteInput(const std::string& text) {
  return WriteAll(m_in.get(), text);
}

void SimProcess::CloseInput() {
  m_in.Reset();
}

std::optional<std::string> SimProcess::FirstLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto end = m_outBuffer.find('\n');
    if (end != std::string::npos)
      return m_outBuffer.substr(0, end);
    pollfd fd{m_out.get(), POLLIN, 0};
    if (poll(&fd, 1, Remaining(deadline)) <= 0)
      return std::nullopt;
    char buffer[256];
    ssize_t got = ReadOnce(m_out.get(), buffer, sizeof buffer);
    if (got <= 0)
      return std::nullopt;
    m_outBuffer.append(buffer, static_cast<std::size_t>(got));
  }
}

void SimProcess::Signal(int signal) const {
  kill(m_pid, signal);
}

std::optional<int> SimProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // The process is reaped and its number may be used again, so the destructor must not kill
      // it.
      m_pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string SimProcess::Output() {
  return m_outBuffer + ReadAll(m_out.get());
}

std::string SimProcess::Errors() {
  return ReadAll(m_err.get());
}

ReaderEnd::ReaderEnd(const std::string& path, bool setUp)
    : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (m_fd.valid() && setUp)
    SetUp();
}

void ReaderEnd::SetUp() const {
  termios settings{};
  tcgetattr(m_fd.get(), &settings);
  cfmakeraw(&settings);
  cfsetispeed(&settings, B19200);
  cfsetospeed(&settings, B19200);
  tcsetattr(m_fd.get(), TCSAFLUSH, &settings);
}

std::string ReaderEnd::Read(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  std::string data;
  while (data.size() < count) {
    pollfd fd{m_fd.get(), POLLIN, 0};
    if (poll(&fd, 1, Remaining(deadline)) <= 0)
      break;
    char buffer[256];
    // Asks for no more than is still missing, so later bytes stay queued for the next Read().
    ssize_t got = ReadOnce(m_fd.get(), buffer, std::min(sizeof buffer, count - data.size()));
    if (got <= 0)
      break;  // hang-up: tagsim has ended
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

std::vector<std::string> DecodeFrames(const std::string& stream) {
  std::vector<std::string> frames;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto byte = static_cast<unsigned char>(stream[i]);
    // All five identifier bytes must be there: with 7 bytes the pair ends at i = 1 and 1 + 5 < 7
    // holds, with 6 the cut-off frame is dropped.
    if (previous == 0xFF && byte == 0xFF && i + 5 < stream.size()) {
      TagId id{};
      for (std::size_t k = 0; k < id.size(); ++k)
        id[k] = static_cast<std::uint8_t>(stream[i + 1 + k]);
      frames.push_back(TagIdText(id));
      i += 5;
      // The identifier's last byte becomes the previous one, so a 255 there pairs with a 255 right
      // after it.
      byte = static_cast<unsigned char>(stream[i]);
    }
    previous = byte;
  }
  return frames;
}

}  // namespace tagomat::test
