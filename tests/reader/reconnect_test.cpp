// A reader that is unplugged and plugged back, or plugged in only after the
// start: the port follows its device link afresh and sets the new line up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reader/serial_port.h"
#include "tests/reader/reader_fixtures.h"
#include "tests/support/private_terminals.h"
#include "tests/support/pty.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLinkName = "pci-0000:00:14.0-usb-0:2:1.0-port0";
// About 2 s is the goal; the bound is generous for a loaded machine.
constexpr auto kComeBackLimit = 8s;

// A pseudo-terminal that hung up: the system gives its number to the next
// terminal opened, here a pair the test opens at once. The port must leave
// that one alone when it named the old one by its number, or through a link
// that still stands as it was; a link made anew is followed.
struct HungUpCase {
  const char* what;
  bool throughLink;
  bool linkMadeAnew;
  bool reopened;
};

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
  void TearDown() override { CloseAllPorts(); }

  std::string LinkPath() const { return (m_dir.path() / kLinkName).string(); }
  std::string OpenText() const { return LinkPath() + kReaderLineOptions; }

  // Reads on as the frame reader would; once the port has set the new line
  // up, writes one byte to it and gives the first byte read, and the time it
  // took from the start.
  std::string FirstByteFrom(const PtyPair& device, double& seconds) const {
    auto start = Clock::now();
    bool sent = false;
    while (Clock::now() - start < kComeBackLimit) {
      std::string got = ReadPort(1, 1);
      if (!got.empty()) {
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return got;
      }
      if (!sent && device.WaitForReaderSettings(1ms))
        sent = device.Write("b");
    }
    return {};
  }

  // Runs every case; where another process took the freed number first, so
  // that no case can show anything, stops and gives that number.
  void RunHungUpCases(std::string& takenNumber) {
    const HungUpCase cases[] = {
        {"named by its number", false, false, false},
        {"through a link that stays", true, false, false},
        {"through a link made anew", true, true, true},
    };
    for (const HungUpCase& c : cases) {
      SCOPED_TRACE(c.what);
      RunHungUpCase(c, takenNumber);
      SetPortReporter({});
      CloseAllPorts();
      m_dir.Unlink(kLinkName);
      if (HasFatalFailure() || !takenNumber.empty())
        return;
    }
  }

  void RunHungUpCase(const HungUpCase& c, std::string& takenNumber) {
    std::vector<PortReport> reports;
    SetPortReporter([&reports](const PortReport& report) { reports.push_back(report); });
    auto first = std::make_unique<PtyPair>();
    const std::string number = first->slavePath();
    if (c.throughLink) {
      ASSERT_TRUE(m_dir.Link(kLinkName, number));
    }
    ASSERT_EQ(OpenSerialPort((c.throughLink ? LinkPath() : number) + kReaderLineOptions, 1),
              kPortOpened);
    ASSERT_TRUE(first->WaitForReaderSettings(2s));
    first.reset();
    EXPECT_EQ(ReadPort(1, 1), "");  // sees the hang-up

    // The next terminals opened; one of them takes the freed number.
    std::vector<std::unique_ptr<PtyPair>> next;
    for (int i = 0; i < 8 && (next.empty() || next.back()->slavePath() != number); ++i)
      next.push_back(std::make_unique<PtyPair>());
    if (next.back()->slavePath() != number) {
      takenNumber = number;
      return;
    }
    if (c.linkMadeAnew) {
      m_dir.Unlink(kLinkName);
      ASSERT_TRUE(m_dir.Link(kLinkName, number));
    }
    for (auto end = Clock::now() + 1500ms; Clock::now() < end;)
      ReadPort(1, 1);
    EXPECT_EQ(next.back()->WaitForReaderSettings(1ms), c.reopened);
    const bool toldGone = !reports.empty() && reports.back().outcome == PortOutcome::kGone;
    EXPECT_EQ(toldGone, !c.throughLink);
  }

  TempDir m_dir;
};

TEST_F(ReconnectTest, ReadsFromTheNewDeviceAfterAHangUpWithoutSpinning) {
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(m_dir.Link(kLinkName, first->slavePath()));
  ASSERT_EQ(OpenSerialPort(OpenText(), 1), kPortOpened);
  ASSERT_TRUE(first->WaitForReaderSettings(2s));
  ASSERT_TRUE(first->Write("a"));
  ASSERT_EQ(ReadPort(1, 1), "a");

  first.reset();  // the adapter is pulled out
  m_dir.Unlink(kLinkName);
  double cpuBefore = ProcessCpuSeconds();
  auto wallStart = Clock::now();
  int reads = 0;
  while (Clock::now() - wallStart < 1s) {
    EXPECT_EQ(ReadPort(1, 1), "");
    ++reads;
  }
  double cpu = ProcessCpuSeconds() - cpuBefore;
  EXPECT_LT(cpu, 0.3) << "CPU seconds used over 1 s while the device was away";
  EXPECT_LE(reads, 16) << "each read should wait about 70 ms";

  PtyPair second;
  // Sent before the port can have opened the new device: discarded by the open.
  ASSERT_TRUE(second.Write("stale"));
  ASSERT_TRUE(m_dir.Link(kLinkName, second.slavePath()));
  double seconds = 0;
  EXPECT_EQ(FirstByteFrom(second, seconds), "b");
  std::printf("came back after %.2f s, %.3f CPU s over 1 s away\n", seconds, cpu);
  termios line = second.SlaveSettings();
  EXPECT_EQ(cfgetispeed(&line), B19200);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(line.c_cflag & CLOCAL, 0u);
}

TEST_F(ReconnectTest, StartsBeforeTheDeviceExists) {
  ASSERT_EQ(OpenSerialPort(OpenText(), 1), kPortCannotOpen);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ReadPort(1, 1), "");

  PtyPair device;
  ASSERT_TRUE(m_dir.Link(kLinkName, device.slavePath()));
  double seconds = 0;
  EXPECT_EQ(FirstByteFrom(device, seconds), "b");
}

// Among terminals of its own nobody else opens one, so the freed number is
// always the next one's. Without them (not root, say) the cases run among
// the system's terminals, where a parallel suite's may take it first.
TEST_F(ReconnectTest, APseudoTerminalThatHungUpIsOpenedAgainOnlyThroughANewLink) {
  const PrivateTerminalsRun run = RunWithPrivateTerminals([this] {
    std::string taken;
    RunHungUpCases(taken);
    EXPECT_EQ(taken, "") << "the freed number was not the next terminal's";
    return !HasFailure();
  });
  if (run.outcome != PrivateTerminalsRun::kUnavailable) {
    EXPECT_EQ(run.outcome, PrivateTerminalsRun::kPassed) << run.output;
    return;
  }
  std::string taken;
  RunHungUpCases(taken);
  if (!taken.empty())
    GTEST_SKIP() << "no terminals of its own (" << run.output
                 << ") and another process took the freed number " << taken;
}

TEST_F(ReconnectTest, ARefusedOpenTextIsNotRetried) {
  const std::string foreign = LinkPath() + ":9600,N,8,1";
  ASSERT_EQ(OpenSerialPort(foreign, 1), kPortRefused);
  PtyPair device;
  ASSERT_TRUE(m_dir.Link(kLinkName, device.slavePath()));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(ReadPort(1, 1), "");
  EXPECT_FALSE(device.WaitForReaderSettings(1ms));
}

}  // namespace
}  // namespace tagomat::test
