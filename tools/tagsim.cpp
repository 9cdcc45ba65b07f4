// tagsim: plays a contactless tag reader for tagomat, on a new
// pseudo-terminal or on a real serial port.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "control/base/fd_io.h"
#include "tools/tagsim_line.h"
#include "tools/tagsim_options.h"

namespace tagomat {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
  g_stopSignal = signal;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "tagsim: %s\n", message.c_str());
}

// SIGINT and SIGTERM stay blocked except while the program waits in ppoll, so
// a stop can never slip in between the check of the flag and the wait.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &m_waitMask);
    sigdelset(&m_waitMask, SIGINT);
    sigdelset(&m_waitMask, SIGTERM);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const sigset_t& WaitMask() const { return m_waitMask; }

 private:
  sigset_t m_waitMask;
};

// A symbolic link to the pty, removed again when the program ends, unless
// someone has replaced it in the meantime.
class LinkOwner {
 public:
  LinkOwner() = default;
  ~LinkOwner() {
    if (m_path.empty())
      return;
    std::vector<char> buffer(m_target.size() + 2);
    ssize_t length = readlink(m_path.c_str(), buffer.data(), buffer.size());
    if (length >= 0 && std::string(buffer.data(), static_cast<std::size_t>(length)) == m_target)
      unlink(m_path.c_str());
  }
  LinkOwner(const LinkOwner&) = delete;
  LinkOwner& operator=(const LinkOwner&) = delete;

  int Create(const std::string& path, const std::string& target) {
    if (symlink(target.c_str(), path.c_str()) != 0)
      return errno;
    m_path = path;
    m_target = target;
    return 0;
  }

 private:
  std::string m_path;
  std::string m_target;
};

enum class WaitEvent { kTimeout, kStop, kInput, kWritable };

enum class SendResult { kDone, kStopped, kFailed };

class Sender {
 public:
  Sender(const SimLine& line, const StopSignals& signals, const SimOptions& options)
      : m_line(line),
        m_signals(signals),
        m_options(options),
        m_period(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / options.rate))),
        m_rng(std::random_device{}()) {}

  SendResult WaitForReader();
  SendResult SendSequence();
  SendResult SendFromStdin(bool& badLine);
  void LetReaderCatchUp();

 private:
  WaitEvent Wait(Clock::time_point deadline, bool watchStdin, bool wantWrite);
  SendResult SendFrame(const TagId& id);
  SendResult SendAll(const std::string& bytes);
  bool CountReached() const { return m_options.count && m_sent >= *m_options.count; }

  const SimLine& m_line;
  const StopSignals& m_signals;
  const SimOptions& m_options;
  Clock::duration m_period;
  std::mt19937 m_rng;
  Clock::time_point m_next = Clock::now();
  unsigned long m_sent = 0;
  std::uint8_t m_lastByte = 0;
};

// Waits for the deadline, a stop signal, input on standard input or room to
// write, whichever comes first; what the reader writes back is thrown away.
WaitEvent Sender::Wait(Clock::time_point deadline, bool watchStdin, bool wantWrite) {
  for (;;) {
    if (g_stopSignal != 0)
      return WaitEvent::kStop;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
      return WaitEvent::kTimeout;
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                     static_cast<long>(nanoseconds % 1000000000)};
    pollfd fds[2] = {{m_line.Fd(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    int ready = ppoll(fds, watchStdin ? 2 : 1, &timeout, &m_signals.WaitMask());
    if (ready < 0 && errno != EINTR)
      return WaitEvent::kTimeout;
    if (ready <= 0)
      continue;
    if (fds[0].revents & POLLIN)
      m_line.DiscardInput();
    if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      return WaitEvent::kInput;
    if (wantWrite && (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)))
      return WaitEvent::kWritable;
  }
}

SendResult Sender::WaitForReader() {
  constexpr auto kPollInterval = std::chrono::milliseconds(20);
  while (!m_line.ReaderReady()) {
    if (Wait(Clock::now() + kPollInterval, false, false) == WaitEvent::kStop)
      return SendResult::kStopped;
  }
  m_next = Clock::now();
  return SendResult::kDone;
}

SendResult Sender::SendAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(m_line.Fd(), bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && errno != EAGAIN) {
      PrintError("cannot write to " + m_line.Path() + ": " + std::strerror(errno));
      return SendResult::kFailed;
    }
    if (Wait(Clock::time_point::max(), false, true) == WaitEvent::kStop)
      return SendResult::kStopped;
  }
  return SendResult::kDone;
}

// The last frames would be lost if the pty went away before the reader has
// taken them, so wait for that, though not for ever: the reader may be gone.
// A slow reader that keeps taking bytes is waited for as long as it does.
void Sender::LetReaderCatchUp() {
  constexpr auto kStep = std::chrono::milliseconds(20);
  constexpr auto kNoProgress = std::chrono::seconds(2);
  auto giveUp = Clock::now() + kNoProgress;
  // The queue must be seen empty twice: bytes just written may not have
  // reached it yet.
  int emptySeen = 0;
  auto pending = m_line.PendingBytes();
  while (emptySeen < 2 && Clock::now() < giveUp) {
    const auto now = m_line.PendingBytes();
    emptySeen = now == 0 ? emptySeen + 1 : 0;
    if (now < pending)
      giveUp = Clock::now() + kNoProgress;
    pending = now;
    if (Wait(Clock::now() + kStep, false, false) == WaitEvent::kStop)
      return;
  }
}

// Sends one frame at its time, after random bytes when --junk asks for them.
SendResult Sender::SendFrame(const TagId& id) {
  if (m_sent > 0) {
    while (Clock::now() < m_next) {
      if (Wait(m_next, false, false) == WaitEvent::kStop)
        return SendResult::kStopped;
    }
  }
  std::string bytes = m_options.junk && m_sent > 0 ? JunkBytes(m_rng, m_lastByte) : "";
  bytes += FrameBytes(id);
  SendResult result = SendAll(bytes);
  if (result != SendResult::kDone)
    return result;
  ++m_sent;
  m_lastByte = id.back();
  // A frame held up by a full line does not make the next ones come in a burst.
  m_next = std::max(m_next + m_period, Clock::now());
  return SendResult::kDone;
}

SendResult Sender::SendSequence() {
  FrameSequence sequence(m_options, m_rng);
  while (!CountReached()) {
    auto id = sequence.Next();
    if (!id)
      break;
    SendResult result = SendFrame(*id);
    if (result != SendResult::kDone)
      return result;
  }
  return SendResult::kDone;
}

// Each line is sent as soon as it has been read, though never sooner after
// the previous frame than the rate allows. A line that is not an identifier
// is reported and skipped.
SendResult Sender::SendFromStdin(bool& badLine) {
  std::string pending;
  bool endOfInput = false;
  while (!endOfInput && !CountReached()) {
    if (Wait(Clock::time_point::max(), true, false) == WaitEvent::kStop)
      return SendResult::kStopped;
    char buffer[512];
    ssize_t got = ReadOnce(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN)
      continue;
    if (got <= 0) {
      endOfInput = true;
      pending += '\n';
    } else {
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t lineEnd;
    while ((lineEnd = pending.find('\n')) != std::string::npos && !CountReached()) {
      std::string line = pending.substr(0, lineEnd);
      pending.erase(0, lineEnd + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos)
        continue;
      auto id = ParseTagId(line);
      if (!id) {
        PrintError("not an identifier (ten hexadecimal digits expected): \"" + line + "\"");
        badLine = true;
        continue;
      }
      SendResult result = SendFrame(*id);
      if (result != SendResult::kDone)
        return result;
    }
  }
  return SendResult::kDone;
}

int Run(const SimOptions& options) {
  StopSignals signals;
  SimLine line;
  if (options.device.empty()) {
    if (int error = line.OpenPty(); error != 0) {
      PrintError(std::string("cannot create a pseudo-terminal: ") + std::strerror(error));
      return kSimRunError;
    }
  } else if (int error = line.OpenDevice(options.device); error != 0) {
    PrintError("cannot open serial port " + options.device + ": " + std::strerror(error));
    return kSimRunError;
  }
  LinkOwner link;
  if (!options.link.empty()) {
    if (int error = link.Create(options.link, line.Path()); error != 0) {
      PrintError("cannot create link " + options.link + ": " + std::strerror(error));
      return kSimRunError;
    }
  }

  // Printed once the link is there, so that a script reading this line can use either.
  std::printf("%s\n", line.Path().c_str());
  std::fflush(stdout);

  Sender sender(line, signals, options);
  SendResult result = SendResult::kDone;
  if (options.device.empty() && options.waitForReader)
    result = sender.WaitForReader();
  bool badLine = false;
  if (result == SendResult::kDone)
    result = options.fromStdin ? sender.SendFromStdin(badLine) : sender.SendSequence();
  if (result == SendResult::kDone)
    sender.LetReaderCatchUp();
  return result == SendResult::kFailed || badLine ? kSimRunError : kSimOk;
}

}  // namespace

}  // namespace tagomat

int main(int argc, char** argv) {
  using namespace tagomat;
  std::vector<std::string> args(argv + 1, argv + argc);
  SimOptions options;
  std::string error;
  if (ParseSimOptions(args, options, error) != kSimOk) {
    PrintError(error);
    return kSimUsageError;
  }
  if (options.help) {
    std::fputs(SimUsageText().c_str(), stdout);
    return kSimOk;
  }
  if (options.version) {
    std::printf("tagsim %s\n", TAGOMAT_VERSION);
    return kSimOk;
  }
  int status = Run(options);
  // Everything is cleaned up by now (the link removed); end by the signal
  // itself, so that the shell sees how the program stopped.
  if (int signal = g_stopSignal; signal != 0) {
    std::signal(signal, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
  }
  return status;
}
