// What the port tells the program about opening its device: why it did not
// open, once per reason however often it is retried, and when a device that
// was waited for opens. A port takes its device for itself alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "control/base/unique_fd.h"
#include "reader/serial_port.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Describe(const std::vector<PortReport>& reports) {
  std::string text;
  for (const PortReport& report : reports)
    text += "[" + report.device + ": " + std::to_string(static_cast<int>(report.outcome)) + " " +
            report.reason + "] ";
  return text;
}

// Another program's hold on a device, as serial terminals take it.
class OtherProgramsHold {
 public:
  explicit OtherProgramsHold(const std::string& path)
      : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    m_locked = m_fd.get() >= 0 && flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
  bool locked() const { return m_locked; }
  void Release() { m_fd.Reset(); }

 private:
  UniqueFd m_fd;
  bool m_locked = false;
};

class PortReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPortReporter([this](const PortReport& report) { m_reports.push_back(report); });
    ASSERT_FALSE(m_dir.path().empty());
  }
  void TearDown() override {
    CloseAllPorts();
    SetPortReporter(nullptr);
  }

  // Reads as the frame reader does until the reports reach the count, or
  // for the whole time; gives what was read.
  std::string ReadFor(std::chrono::milliseconds time, std::size_t untilReports = SIZE_MAX) {
    std::string got;
    for (auto end = Clock::now() + time; Clock::now() < end && m_reports.size() < untilReports;)
      got += ReadPort(1, 1);
    return got;
  }

  TempDir m_dir;
  std::vector<PortReport> m_reports;
};

struct ReportCase {
  const char* what;
  std::string device;  // opened with the reader's options
  bool held = false;   // another program holds it
  // Expected: nothing told when reason is empty.
  PortOutcome outcome = PortOutcome::kRefused;
  std::string reason;
};

TEST_F(PortReportTest, TellsWhyAPortDidNotOpen) {
  PtyPair pty;
  ASSERT_GE(pty.master(), 0);
  const std::string dir = m_dir.path().string();
  std::ofstream(m_dir.path() / "file") << "not a line\n";
  const ReportCase cases[] = {
      {"a pseudo-terminal opens without a word", pty.slavePath(), false, PortOutcome::kRefused, ""},
      {"missing device", dir + "/ttyUSB9", false, PortOutcome::kWaiting,
       "No such file or directory"},
      {"a directory", dir, false, PortOutcome::kRefused, "not a terminal"},
      {"a regular file", dir + "/file", false, PortOutcome::kRefused, "not a terminal"},
      {"/dev/null", "/dev/null", false, PortOutcome::kRefused, "not a terminal"},
      {"COM name of another kind", "com-reader", false, PortOutcome::kRefused,
       "not a serial device name (COM takes a port number)"},
      {"a path too long", "/dev/" + std::string(130, 'x'), false, PortOutcome::kRefused,
       "device path longer than 127 characters"},
      {"held by another program", pty.slavePath(), true, PortOutcome::kWaiting,
       "in use by another program"},
  };
  // A session of its own whose controlling terminal is the pty, as a shell's.
  PtyPair sessionTerminal;
  const pid_t leader = fork();
  if (leader == 0) {
    setsid();
    const int fd = open(sessionTerminal.slavePath().c_str(), O_RDWR);
    if (fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0)
      pause();
    _exit(1);
  }
  ASSERT_GT(leader, 0);
  bool isControlling = false;
  for (auto end = Clock::now() + 2s; Clock::now() < end && !isControlling;) {
    pid_t session = 0;
    isControlling = ioctl(sessionTerminal.master(), TIOCGSID, &session) == 0 && session == leader;
    std::this_thread::sleep_for(5ms);
  }
  struct LeaderEnd {
    pid_t pid;
    ~LeaderEnd() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } leaderEnd{leader};
  ASSERT_TRUE(isControlling);
  const termios sessionModes = sessionTerminal.SlaveSettings();

  const ReportCase terminals[] = {
      {"the program's own terminal", "/dev/tty", false, PortOutcome::kRefused,
       "the terminal this program runs in"},
      {"another session's terminal", sessionTerminal.slavePath(), false, PortOutcome::kRefused,
       "a terminal another session runs in"},
  };
  std::vector<ReportCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(terminals), std::end(terminals));
  for (const ReportCase& c : all) {
    SCOPED_TRACE(c.what);
    m_reports.clear();
    OtherProgramsHold hold(c.held ? c.device : "/nonexistent");
    ASSERT_EQ(hold.locked(), c.held);
    OpenSerialPort(c.device + kReaderLineOptions, 1);
    if (c.reason.empty()) {
      EXPECT_TRUE(m_reports.empty()) << Describe(m_reports);
    } else {
      ASSERT_EQ(m_reports.size(), 1u) << Describe(m_reports);
      EXPECT_EQ(m_reports[0].device, c.device);
      EXPECT_EQ(m_reports[0].outcome, c.outcome);
      EXPECT_EQ(m_reports[0].reason, c.reason);
    }
    CloseAllPorts();
  }
  const termios after = sessionTerminal.SlaveSettings();
  EXPECT_EQ(after.c_lflag, sessionModes.c_lflag) << "the session's terminal was changed";
}

// Missing, then there but held by another program, then let go: each reason
// is told once over many retries, and the open after them is told too.
TEST_F(PortReportTest, AWaitedForPortIsToldOncePerReasonAndWhenItOpens) {
  const std::string link = (m_dir.path() / "ttyUSB0").string();
  ASSERT_EQ(OpenSerialPort(link + kReaderLineOptions, 1), kPortCannotOpen);
  ReadFor(1200ms);
  ASSERT_EQ(m_reports.size(), 1u) << Describe(m_reports);
  EXPECT_EQ(m_reports[0].reason, "No such file or directory");

  PtyPair pty;
  OtherProgramsHold hold(pty.slavePath());
  ASSERT_TRUE(hold.locked());
  ASSERT_TRUE(m_dir.Link("ttyUSB0", pty.slavePath()));
  ReadFor(1200ms);
  ASSERT_EQ(m_reports.size(), 2u) << Describe(m_reports);
  EXPECT_EQ(m_reports[1].outcome, PortOutcome::kWaiting);
  EXPECT_EQ(m_reports[1].reason, "in use by another program");
  EXPECT_FALSE(pty.WaitForReaderSettings(1ms)) << "the line was touched while it was held";

  hold.Release();
  ReadFor(2s, 3);
  ASSERT_EQ(m_reports.size(), 3u) << Describe(m_reports);
  EXPECT_EQ(m_reports[2].device, link);
  EXPECT_EQ(m_reports[2].outcome, PortOutcome::kOpened);
  EXPECT_EQ(m_reports[2].reason, "");
  ASSERT_TRUE(pty.WaitForReaderSettings(1s));
  ASSERT_TRUE(pty.Write("z"));
  EXPECT_EQ(ReadFor(1s), "z");
}

// Two ports on one device in one process stand for two programs: the second
// gets none of the first one's bytes and takes over once the first closes.
TEST_F(PortReportTest, APortHoldsItsDeviceForItselfAlone) {
  PtyPair pty;
  ASSERT_EQ(OpenSerialPort(pty.slavePath() + kReaderLineOptions, 1), kPortOpened);
  ASSERT_EQ(OpenSerialPort(pty.slavePath() + kReaderLineOptions, 2), kPortCannotOpen);
  ASSERT_TRUE(pty.WaitForReaderSettings(1s));
  ASSERT_TRUE(pty.Write("ab"));
  EXPECT_EQ(ReadPort(2, 1), "");
  EXPECT_EQ(ReadPort(1, 1), "a");

  ASSERT_EQ(ClosePort(1), 0);
  std::string got;
  for (auto end = Clock::now() + 2s; Clock::now() < end && got.empty();) {
    got = ReadPort(2, 1);
    if (got.empty() && m_reports.size() == 2)
      pty.Write("c");  // the open discarded what was waiting
  }
  EXPECT_EQ(got, "c");
  ASSERT_EQ(m_reports.size(), 2u) << Describe(m_reports);
  EXPECT_EQ(m_reports[1].outcome, PortOutcome::kOpened);
}

}  // namespace
}  // namespace tagomat::test
