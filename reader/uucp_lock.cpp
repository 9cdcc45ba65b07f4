#include "reader/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "control/base/fd_io.h"
#include "control/base/unique_fd.h"

namespace tagomat {
namespace {

// One port is all the program reads; a few more cost nothing.
constexpr int kMostHeld = 4;
constexpr std::size_t kPathLimit = 256;
// The size of an old-style lock: the number as a binary int.
constexpr ssize_t kBinaryLockSize = sizeof(int);

static_assert(std::atomic<bool>::is_always_lock_free);

// A held lock's path, written before the flag is raised, so that the stop
// handler only ever sees a whole path.
struct HeldLockFile {
  std::atomic<bool> held{false};
  bool used = false;  // the slot belongs to a UucpLock (main thread only)
  char path[kPathLimit] = {};
};

constinit HeldLockFile g_held[kMostHeld] = {};

enum class Holder {
  kNobody,   // no lock file
  kStale,    // a lock of a process that has gone, of this one, or without a number
  kLive,     // a live process's lock
  kUnknown,  // a lock that cannot be read: taken to be somebody's
};

bool Alive(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// The number the lock holds: ten digits and a line end, or an old-style
// binary int; 0 for neither.
pid_t LockedBy(const char* text, ssize_t size) {
  long long number = 0;
  ssize_t at = 0;
  while (at < size && text[at] == ' ')
    ++at;
  const ssize_t digits = at;
  while (at < size && text[at] >= '0' && text[at] <= '9' && number <= INT_MAX)
    number = number * 10 + (text[at++] - '0');
  if (at > digits && number <= INT_MAX && (at == size || text[at] == '\n'))
    return static_cast<pid_t>(number);
  if (size == kBinaryLockSize) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary;
  }
  return 0;
}

Holder HolderOf(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid())
    return errno == ENOENT ? Holder::kNobody : Holder::kUnknown;
  char text[32];
  const ssize_t size = ReadOnce(fd.get(), text, sizeof text);
  if (size < 0)
    return Holder::kUnknown;
  const pid_t pid = LockedBy(text, size);
  if (pid <= 0 || pid == getpid())
    return Holder::kStale;
  return Alive(pid) ? Holder::kLive : Holder::kStale;
}

bool HeldByThisProcess(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  char text[32];
  const ssize_t size = fd.valid() ? ReadOnce(fd.get(), text, sizeof text) : -1;
  return size > 0 && LockedBy(text, size) == getpid();
}

// The lock's contents, readable by every program that looks for locks.
bool WriteTemporary(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid())
    return false;
  char text[16];
  const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const bool written = fchmod(fd.get(), 0644) == 0 &&
                       WriteAll(fd.get(), std::string_view(text, static_cast<std::size_t>(size)));
  if (!written)
    unlink(path.c_str());
  return written;
}

extern "C" void RemoveAtExit() {
  RemoveHeldUucpLocks();
}

int FreeSlot() {
  for (int slot = 0; slot < kMostHeld; ++slot) {
    if (!g_held[slot].used)
      return slot;
  }
  return -1;
}

void Hold(int slot, const std::string& path) {
  static bool exitHooked = false;
  if (!exitHooked)
    exitHooked = std::atexit(RemoveAtExit) == 0;
  HeldLockFile& file = g_held[slot];
  std::memcpy(file.path, path.c_str(), path.size() + 1);
  file.held = true;
}

// The real device behind links, by its file name.
std::string LockName(const std::string& device) {
  char* real = realpath(device.c_str(), nullptr);
  if (real == nullptr)
    return {};
  std::string path = real;
  std::free(real);
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

bool UucpLockedByAnother(const std::string& device, const std::string& directory) {
  const std::string name = LockName(device);
  if (name.empty())
    return false;
  const Holder holder = HolderOf(directory + "/LCK.." + name);
  return holder == Holder::kLive || holder == Holder::kUnknown;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : m_slot(std::exchange(other.m_slot, -1)) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_slot = std::exchange(other.m_slot, -1);
  }
  return *this;
}

UucpLockOutcome UucpLock::Take(const std::string& device, const std::string& directory) {
  Release();
  const std::string name = LockName(device);
  if (name.empty())
    return UucpLockOutcome::kNotTaken;  // nothing there to lock, nor to open
  const std::string path = directory + "/LCK.." + name;
  const Holder before = HolderOf(path);
  if (before == Holder::kLive || before == Holder::kUnknown)
    return UucpLockOutcome::kInUse;
  const int slot = FreeSlot();
  if (slot < 0 || path.size() >= kPathLimit)
    return UucpLockOutcome::kNotTaken;
  // Made whole under another name and linked into place, so that nobody
  // ever reads a lock without its number, and two takers cannot both win.
  const std::string temporary = directory + "/LTMP." + std::to_string(getpid());
  if (!WriteTemporary(temporary))
    return UucpLockOutcome::kNotTaken;
  UucpLockOutcome outcome = UucpLockOutcome::kNotTaken;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (link(temporary.c_str(), path.c_str()) == 0) {
      g_held[slot].used = true;
      m_slot = slot;
      Hold(slot, path);
      outcome = UucpLockOutcome::kTaken;
      break;
    }
    if (errno != EEXIST)
      break;
    const Holder now = HolderOf(path);
    if (now == Holder::kLive || now == Holder::kUnknown) {
      outcome = UucpLockOutcome::kInUse;
      break;
    }
    unlink(path.c_str());  // a stale lock: its process has gone
  }
  unlink(temporary.c_str());
  return outcome;
}

void UucpLock::Release() {
  if (m_slot < 0)
    return;
  HeldLockFile& file = g_held[m_slot];
  file.held = false;
  // Somebody may have found it stale and taken it over meanwhile.
  if (HeldByThisProcess(file.path))
    unlink(file.path);
  file.used = false;
  m_slot = -1;
}

void RemoveHeldUucpLocks() {
  for (HeldLockFile& file : g_held) {
    if (file.held.exchange(false))
      unlink(file.path);
  }
}

}  // namespace tagomat
