#include "reader/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

#include "control/base/never_destroyed.h"
#include "control/base/unique_fd.h"
#include "reader/device_naming.h"
#include "reader/line_settings.h"
#include "reader/uucp_lock.h"

namespace tagomat {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFirstFileNumber = 1;
constexpr int kLastFileNumber = 254;
constexpr long kReadWaitMicroseconds = 70000;
constexpr auto kReadWait = std::chrono::microseconds(kReadWaitMicroseconds);
constexpr unsigned kOpenTimeLimitSeconds = 3;
constexpr auto kReopenInterval = 500ms;
// One read never asks for more than this; a shorter result is allowed.
constexpr int kMaxReadCount = 4096;
// Unix 98 pseudo-terminal slaves (/dev/pts/N) have these major numbers.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr const char* kOwnTerminal = "the terminal this program runs in";
constexpr const char* kSessionTerminal = "a terminal another session runs in";
constexpr const char* kInUse = "in use by another program";

// A device with the reader's line set up, and the settings it had before.
struct OpenLine {
  UniqueFd fd;
  termios kept{};
  bool ptySlave = false;  // a pseudo-terminal, whose number is reused once freed
  UucpLock uucpLock;      // released with the line
};

// What a path was when its device was opened: a link, and which one. A link
// that still stands, unchanged, still names the same freed pseudo-terminal.
// A file system may give a new link the number of one just removed; the
// time of its making tells them apart.
struct PathIdentity {
  bool link = false;
  dev_t device = 0;
  ino_t inode = 0;
  long long changedSeconds = 0;
  long changedNanoseconds = 0;
  bool operator==(const PathIdentity&) const = default;
};

PathIdentity IdentityOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return {};
  return {true, status.st_dev, status.st_ino, static_cast<long long>(status.st_ctim.tv_sec),
          status.st_ctim.tv_nsec};
}

struct LineOpening {
  int code = kPortRefused;
  OpenLine line;
  std::string reason;  // why it did not open, for the user
};

enum class PortState { Closed, Open, Away, Gone };

struct PortSlot {
  PortState state = PortState::Closed;
  // Opened afresh on every retry, so a by-id or by-path link is followed anew.
  std::string device;
  OpenLine line;
  Clock::time_point nextReopen{};
  // The reason last told while the device is waited for; empty when none.
  std::string toldWaiting;
  // The path when its device was last opened, and whether that device was a
  // pseudo-terminal: such a link is followed again only once it changed.
  PathIdentity openedPath;
  bool openedPtySlave = false;
};

struct SerialPorts {
  std::array<PortSlot, kLastFileNumber + 1> slots;
  PortReporter reporter;
};

SerialPorts& Ports() {
  static NeverDestroyed<SerialPorts> ports;
  return *ports;
}

PortSlot* FindSlot(int fileNumber) {
  if (fileNumber < kFirstFileNumber || fileNumber > kLastFileNumber)
    return nullptr;
  return &Ports().slots[static_cast<std::size_t>(fileNumber)];
}

void Tell(const std::string& device, PortOutcome outcome, std::string reason) {
  if (Ports().reporter)
    Ports().reporter(PortReport{device, outcome, std::move(reason)});
}

void IgnoreAlarm(int) {}

// Some drivers can hold an open for ever; the alarm cuts it short after 3 s.
int OpenWithTimeLimit(const std::string& device) {
  struct sigaction quiet {};
  struct sigaction previous {};
  quiet.sa_handler = IgnoreAlarm;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the alarm must interrupt the open
  sigaction(SIGALRM, &quiet, &previous);
  alarm(kOpenTimeLimitSeconds);
  // Close-on-exec so that no child process keeps the line (and its name) held.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int openError = errno;
  alarm(0);
  sigaction(SIGALRM, &previous, nullptr);
  errno = openError;
  return fd;
}

// The device number of a process's controlling terminal, from its stat line
// in /proc (field 7, after the name in parentheses); 0 for none.
dev_t TerminalOfProcess(const std::string& statPath) {
  std::string line;
  std::getline(std::ifstream(statPath), line);
  const std::size_t nameEnd = line.rfind(')');
  unsigned long long number = 0;
  if (nameEnd == std::string::npos ||
      std::sscanf(line.c_str() + nameEnd + 1, " %*c %*d %*d %*d %llu", &number) != 1 || number == 0)
    return 0;
  const auto major = static_cast<unsigned>((number >> 8) & 0xfff);
  const auto minor = static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00));
  return makedev(major, minor);
}

// The terminals the program runs in: its controlling terminal, /dev/tty,
// and the terminals of its standard streams.
bool IsOwnTerminal(dev_t device) {
  if (device == makedev(5, 0))
    return true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat status {};
    if (isatty(fd) && fstat(fd, &status) == 0 && status.st_rdev == device)
      return true;
  }
  return TerminalOfProcess("/proc/self/stat") == device;
}

// Some process has the terminal as its controlling terminal: it is a
// session's, somebody's shell or program. Only processes the system lets
// this one see can tell.
bool IsSessionTerminal(dev_t device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr)
    return false;
  bool found = false;
  while (const dirent* entry = readdir(processes)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    if (TerminalOfProcess("/proc/" + std::string(name) + "/stat") == device) {
      found = true;
      break;
    }
  }
  closedir(processes);
  return found;
}

bool IsPtySlave(dev_t device) {
  return major(device) >= kFirstPtySlaveMajor && major(device) <= kLastPtySlaveMajor;
}

bool ApplyReaderLine(int fd, const termios& base) {
  termios wanted = BuildReaderLineSettings(base);
  if (tcsetattr(fd, TCSAFLUSH, &wanted) != 0)
    return false;
  // tcsetattr succeeds when any part of the change took; look at the result.
  termios actual{};
  return tcgetattr(fd, &actual) == 0 && ShowsReaderLine(actual);
}

LineOpening Failed(int code, std::string reason) {
  LineOpening opening;
  opening.code = code;
  opening.reason = std::move(reason);
  return opening;
}

// A directory can never become the line; anything else may be plugged in,
// permitted or let go of later.
LineOpening FailedOpen(int error) {
  if (error == EISDIR)
    return Failed(kPortRefused, "not a terminal");
  if (error == EINTR)
    return Failed(kPortCannotOpen, "the open did not finish within 3 s");
  return Failed(kPortCannotOpen, std::strerror(error));
}

// Opens the device, takes it for this program alone and sets the reader's
// line up, starting from whatever the device holds; bytes that arrived
// before are discarded. The step runs on the held line before the set-up.
LineOpening OpenReaderLine(const std::string& device, const HeldLineStep& beforeSetUp = {}) {
  // Taking the terminal the user types in would lock the user out; it is
  // known without opening it.
  // A session's controlling terminal is somebody's shell, whatever its name.
  // Both are looked for before the open, so that the line is set up as soon
  // as possible after it: bytes that come before that are discarded.
  struct stat named {};
  const bool namedDevice = stat(device.c_str(), &named) == 0 && S_ISCHR(named.st_mode);
  if (namedDevice) {
    if (IsOwnTerminal(named.st_rdev))
      return Failed(kPortRefused, kOwnTerminal);
    if (IsSessionTerminal(named.st_rdev))
      return Failed(kPortRefused, kSessionTerminal);
  }
  // A serial program that keeps a lock file (minicom, say) may not lock
  // the device itself; its lock is looked at before the device is touched.
  // A pseudo-terminal's number goes to the next terminal opened as soon as
  // it is free, so a lock by that name would soon name somebody else's:
  // one is honoured there, but none is taken.
  UucpLock uucpLock;
  const bool numberReused = namedDevice && IsPtySlave(named.st_rdev);
  if (numberReused ? UucpLockedByAnother(device) : uucpLock.Take(device) == UucpLockOutcome::kInUse)
    return Failed(kPortCannotOpen, kInUse);
  UniqueFd fd(OpenWithTimeLimit(device));
  if (fd.get() < 0)
    return FailedOpen(errno);
  // Looking at the device changes nothing on it: only a terminal can be the
  // line, and never one that somebody works in.
  if (!isatty(fd.get()))
    return Failed(kPortRefused, errno == ENOTTY ? "not a terminal" : std::strerror(errno));
  struct stat status {};
  // The path may have led elsewhere by the time of the open (a link made
  // anew): what was opened is looked at again then.
  if (fstat(fd.get(), &status) == 0 && S_ISCHR(status.st_mode) &&
      (!namedDevice || status.st_rdev != named.st_rdev)) {
    if (IsOwnTerminal(status.st_rdev))
      return Failed(kPortRefused, kOwnTerminal);
    if (IsSessionTerminal(status.st_rdev))
      return Failed(kPortRefused, kSessionTerminal);
  }
  // Two readers of one line would split its bytes between them and each show
  // identifiers that were never sent. The lock is taken before anything
  // touches the line, so a refused open leaves the holder's bytes alone; a
  // device that cannot be locked at all is used unlocked.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return Failed(kPortCannotOpen, kInUse);
  // select() cannot watch a descriptor beyond its fixed set.
  if (fd.get() >= FD_SETSIZE)
    return Failed(kPortRefused, std::strerror(EMFILE));
  LineOpening opening;
  if (tcgetattr(fd.get(), &opening.line.kept) != 0)
    return Failed(kPortRefused, errno == ENOTTY ? "not a terminal" : std::strerror(errno));
  opening.line.ptySlave = S_ISCHR(status.st_mode) && IsPtySlave(status.st_rdev);
  if (beforeSetUp)
    beforeSetUp(device);
  termios base{};
  bool ready = tcflush(fd.get(), TCIOFLUSH) == 0 && tcgetattr(fd.get(), &base) == 0 &&
               ApplyReaderLine(fd.get(), base);
  if (!ready) {
    tcsetattr(fd.get(), TCSAFLUSH, &opening.line.kept);
    return Failed(kPortRefused, "the line cannot be set to 19200 baud, 8N1, raw");
  }
  opening.line.fd = std::move(fd);
  opening.line.uucpLock = std::move(uucpLock);
  opening.code = kPortOpened;
  return opening;
}

void MarkOpen(PortSlot& slot, OpenLine line) {
  slot.openedPath = IdentityOf(slot.device);
  slot.openedPtySlave = line.ptySlave;
  slot.line = std::move(line);
  slot.state = PortState::Open;
}

// A hung-up descriptor stays readable for ever, and while it is held the
// kernel gives a replugged adapter the next name, so let it go at once. A
// pseudo-terminal's number goes to the next terminal opened, so one named
// by its own number is never opened again; a link to one is followed again
// once it has changed, as a simulator makes it anew for its next line.
void MarkAway(PortSlot& slot) {
  slot.line.fd.Reset();
  slot.line.uucpLock.Release();
  slot.nextReopen = Clock::now() + kReopenInterval;
  if (slot.openedPtySlave && !slot.openedPath.link) {
    slot.state = PortState::Gone;
    Tell(slot.device, PortOutcome::kGone,
         "hung up; not opened again, as its number goes to the next terminal opened");
    return;
  }
  slot.state = PortState::Away;
}

void TryReopen(PortSlot& slot) {
  Clock::time_point now = Clock::now();
  if (now < slot.nextReopen)
    return;
  slot.nextReopen = now + kReopenInterval;
  if (slot.openedPtySlave && IdentityOf(slot.device) == slot.openedPath)
    return;
  LineOpening opening = OpenReaderLine(slot.device);
  if (opening.code == kPortOpened) {
    MarkOpen(slot, std::move(opening.line));
    if (!slot.toldWaiting.empty())
      Tell(slot.device, PortOutcome::kOpened, {});
    slot.toldWaiting.clear();
  } else if (opening.reason != slot.toldWaiting) {
    slot.toldWaiting = opening.reason;
    Tell(slot.device, PortOutcome::kWaiting, opening.reason);
  }
}

// The device part of an open text, for telling the user about a refusal.
std::string DeviceNameOf(const std::string& openText) {
  std::size_t optionColon = openText.rfind(':');
  return optionColon == std::string::npos ? openText : openText.substr(0, optionColon);
}

// A signal the program catches (a terminal resize, say) cuts select short.
// The wait then goes on for the rest of its time: only real silence on the
// line may count as a missing byte, or a resize would put a 00 into a frame.
// The handler has run by the time select returns, so the resize is seen at
// once; a stop signal ends the process inside its handler.
//
// The caller's hook runs at the start and whenever the descriptor it names
// has input; that input never ends the wait. Without a line (fd -1) the wait
// runs its whole time, for the hook alone.
int WaitForInput(int fd, Clock::time_point waitEnd, const PortWaitHook& hook) {
  int watched = hook.whileWaiting ? hook.whileWaiting() : -1;
  if (watched >= FD_SETSIZE)
    watched = -1;
  for (;;) {
    fd_set input;
    FD_ZERO(&input);
    if (fd >= 0)
      FD_SET(fd, &input);
    if (watched >= 0)
      FD_SET(watched, &input);
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(waitEnd - Clock::now());
    left = std::max(left, std::chrono::microseconds(0));
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    int ready = select(std::max(fd, watched) + 1, &input, nullptr, nullptr, &timeout);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return ready;
    if (watched >= 0 && FD_ISSET(watched, &input)) {
      watched = hook.whileWaiting();
      if (watched >= FD_SETSIZE)
        watched = -1;
    }
    if (fd >= 0 && FD_ISSET(fd, &input))
      return 1;
  }
}

bool IsHangUp(ssize_t got) {
  return got == 0 || (got < 0 && (errno == EIO || errno == ENXIO));
}

}  // namespace

int OpenSerialPort(const std::string& openText, int fileNumber, const HeldLineStep& beforeSetUp) {
  PortSlot* slot = FindSlot(fileNumber);
  if (slot == nullptr || slot->state != PortState::Closed)
    return kPortRefused;
  DeviceNaming naming = NameSerialDevice(openText);
  if (naming.code != kPortOpened) {
    Tell(DeviceNameOf(openText), PortOutcome::kRefused, naming.refusal);
    return kPortRefused;
  }

  LineOpening opening = OpenReaderLine(naming.device, beforeSetUp);
  if (opening.code == kPortRefused) {
    Tell(naming.device, PortOutcome::kRefused, opening.reason);
    return kPortRefused;
  }
  slot->device = std::move(naming.device);
  if (opening.code == kPortCannotOpen) {
    // The reader may simply not be plugged in yet, or be held by another
    // program for a while.
    slot->state = PortState::Away;
    slot->nextReopen = Clock::now() + kReopenInterval;
    slot->toldWaiting = opening.reason;
    Tell(slot->device, PortOutcome::kWaiting, opening.reason);
    return kPortCannotOpen;
  }
  MarkOpen(*slot, std::move(opening.line));
  return kPortOpened;
}

PortBytes ReadPortBytes(int fileNumber, std::uint8_t* into, int count, const PortWaitHook& hook) {
  const Clock::time_point waitEnd = Clock::now() + kReadWait;
  PortSlot* slot = FindSlot(fileNumber);
  if (slot != nullptr && slot->state == PortState::Away)
    TryReopen(*slot);
  // Without a device, wait as an idle line would, so that callers never spin.
  if (slot == nullptr || slot->state != PortState::Open) {
    WaitForInput(-1, waitEnd, hook);
    return {};
  }
  if (count < 1)
    return {};

  const int fd = slot->line.fd.get();
  int ready = WaitForInput(fd, waitEnd, hook);
  if (ready == 0)
    return {};
  if (ready < 0) {
    WaitForInput(-1, waitEnd, hook);
    return {};
  }

  ssize_t got = read(fd, into, static_cast<std::size_t>(std::min(count, kMaxReadCount)));
  if (got > 0)
    return {static_cast<int>(got), false};
  if (IsHangUp(got)) {
    MarkAway(*slot);
    WaitForInput(-1, waitEnd, hook);
    return {0, true};
  }
  // Another reader of the device may have taken the byte (EAGAIN), or a signal
  // came (EINTR): no byte this time. Anything else must not make callers spin.
  if (errno != EAGAIN && errno != EINTR)
    WaitForInput(-1, waitEnd, hook);
  return {};
}

std::string ReadPort(int fileNumber, int count) {
  std::string bytes(static_cast<std::size_t>(std::clamp(count, 0, kMaxReadCount)), '\0');
  PortBytes got = ReadPortBytes(fileNumber, reinterpret_cast<std::uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size()), {});
  bytes.resize(static_cast<std::size_t>(got.count));
  return bytes;
}

int ClosePort(int fileNumber) {
  PortSlot* slot = FindSlot(fileNumber);
  if (slot == nullptr || slot->state == PortState::Closed)
    return 1;
  if (slot->state == PortState::Open)
    tcsetattr(slot->line.fd.get(), TCSAFLUSH, &slot->line.kept);
  *slot = PortSlot{};
  return 0;
}

void SetPortReporter(PortReporter reporter) {
  Ports().reporter = std::move(reporter);
}

void CloseAllPorts() {
  for (int fileNumber = kFirstFileNumber; fileNumber <= kLastFileNumber; ++fileNumber)
    ClosePort(fileNumber);
}

}  // namespace tagomat
