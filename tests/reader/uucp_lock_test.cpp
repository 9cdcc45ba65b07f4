// UUCP lock files in a directory of the test's own: whose lock counts, what
// a taken lock holds, and that it goes at every end of the process.
#include "reader/uucp_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "control/base/never_destroyed.h"
#include "control/console/console.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that lives until the test ends it.
pid_t LiveProcess() {
  const pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  return pid;
}

// The number of a process that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  Reaped(pid, 5s);
  return pid;
}

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    std::filesystem::create_directory(Locks());
    // A stand-in for the device: the lock is named after the real file's name.
    std::ofstream(m_dir.path() / "ttyUSB7") << "";
    std::filesystem::create_symlink(m_dir.path() / "ttyUSB7", m_dir.path() / "tagreader");
  }
  void TearDown() override { EndChild(m_live, 2s); }

  std::filesystem::path Locks() const { return m_dir.path() / "lock"; }
  std::filesystem::path LockFile() const { return Locks() / "LCK..ttyUSB7"; }
  std::string Device() const { return (m_dir.path() / "tagreader").string(); }

  TempDir m_dir;
  pid_t m_live = 0;
};

TEST_F(UucpLockTest, AnotherLiveProcesssLockIsHonouredAndAnyOtherTakenOver) {
  m_live = LiveProcess();
  ASSERT_GT(m_live, 0);
  const int binaryLive = m_live;
  struct Case {
    const char* what;
    std::string before;  // the lock file's contents; empty: no lock file
    UucpLockOutcome outcome;
  };
  const Case cases[] = {
      {"no lock", "", UucpLockOutcome::kTaken},
      {"a live process's", LockText(m_live), UucpLockOutcome::kInUse},
      {"a live process's, without padding", std::to_string(m_live) + "\n", UucpLockOutcome::kInUse},
      {"a live process's, old-style binary",
       std::string(reinterpret_cast<const char*>(&binaryLive), 4), UucpLockOutcome::kInUse},
      {"of a process that has ended", LockText(EndedProcess()), UucpLockOutcome::kTaken},
      {"this process's own, left over", LockText(getpid()), UucpLockOutcome::kTaken},
      {"without a number", "garbage\n", UucpLockOutcome::kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(LockFile());
    if (!c.before.empty())
      std::ofstream(LockFile(), std::ios::binary) << c.before;
    UucpLock lock;
    EXPECT_EQ(lock.Take(Device(), Locks().string()), c.outcome);
    EXPECT_EQ(UucpLockedByAnother(Device(), Locks().string()),
              c.outcome == UucpLockOutcome::kInUse);
    if (c.outcome == UucpLockOutcome::kInUse) {
      EXPECT_EQ(ReadWhole(LockFile()), c.before) << "another's lock was changed";
      continue;
    }
    // Ten digits and a line end, readable by every program that looks.
    EXPECT_EQ(ReadWhole(LockFile()), LockText(getpid()));
    struct stat status {};
    ASSERT_EQ(stat(LockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    lock.Release();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
  }
  // Nothing of the taking is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Locks()), {}), 0);
}

TEST_F(UucpLockTest, ADirectoryWithoutRoomForLocksTakesNone) {
  UucpLock lock;
  EXPECT_EQ(lock.Take(Device(), (m_dir.path() / "missing").string()), UucpLockOutcome::kNotTaken);
  EXPECT_FALSE(lock.held());
}

TEST_F(UucpLockTest, ALockTakenOverByAnotherIsNotRemovedOnRelease) {
  UucpLock lock;
  ASSERT_EQ(lock.Take(Device(), Locks().string()), UucpLockOutcome::kTaken);
  m_live = LiveProcess();
  std::ofstream(LockFile(), std::ios::binary) << LockText(m_live);
  lock.Release();
  EXPECT_EQ(ReadWhole(LockFile()), LockText(m_live));
}

// The lock goes with the process: at a normal exit, and when a stop signal
// ends it, through the console's stop handler.
TEST_F(UucpLockTest, TheLockGoesAtEveryEndOfTheProcess) {
  struct Case {
    const char* what;
    int signal;  // 0: the process exits
  };
  for (const Case c : {Case{"exit", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(c.what);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      SetStopStep(RemoveHeldUucpLocks);
      // Never destroyed: only the end of the process may remove the lock.
      static NeverDestroyed<UucpLock> lock;
      const bool taken = lock->Take(Device(), Locks().string()) == UucpLockOutcome::kTaken;
      [[maybe_unused]] ssize_t written = write(ready[1], taken ? "t" : "n", 1);
      if (c.signal == 0)
        std::exit(0);
      pause();
      _exit(1);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 't');
    if (c.signal != 0) {
      EXPECT_EQ(ReadWhole(LockFile()), LockText(pid));
      kill(pid, c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
  }
}

}  // namespace
}  // namespace tagomat::test
