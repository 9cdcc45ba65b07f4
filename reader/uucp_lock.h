// UUCP lock files, as Debian's serial programs (minicom, cu) take them: the
// file LCK..NAME in the lock directory, NAME the device's own file name,
// holding the number of the process that uses the device as ten decimal
// digits and a line end. A lock of a process that no longer runs is stale
// and counts for nothing.
#pragma once

#include <string>

namespace tagomat {

inline constexpr const char* kUucpLockDirectory = "/run/lock";

enum class UucpLockOutcome {
  kTaken,     // the lock file is this process's now
  kNotTaken,  // none could be made here (a directory that cannot be written)
  kInUse,     // a live process other than this one holds the device
};

// A lock file this process holds, removed when the object goes. The stop
// handler reaches every held one through RemoveHeldUucpLocks, and a normal
// exit() removes them too.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;

  // Looks for the lock of the device (followed through links to the
  // device's real name) and takes it when nobody else holds it. A lock
  // that cannot be taken does not keep the device from being used, but a
  // live holder's lock is honoured even then.
  UucpLockOutcome Take(const std::string& device,
                       const std::string& directory = kUucpLockDirectory);
  // Removes the lock file, if it is still this process's.
  void Release();
  bool held() const { return m_slot >= 0; }

 private:
  int m_slot = -1;  // in the table the stop handler reads
};

// A live process other than this one holds the device's lock.
bool UucpLockedByAnother(const std::string& device,
                         const std::string& directory = kUucpLockDirectory);

// Removes every lock file this process holds. Async-signal-safe: the stop
// handler calls it, and nothing else of the process runs afterwards.
void RemoveHeldUucpLocks();

}  // namespace tagomat
