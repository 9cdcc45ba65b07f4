// CTRL-Z, fg, bg and kill of a program under terminal control, run by a real
// job-control shell on a real terminal. dash leaves the terminal's modes to
// its jobs, so at its prompt the terminal shows what the program left; bash
// puts its own modes back at a stop, and there the bytes tell.
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"
#include "tests/support/terminal_modes.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPrompt = "$ ";

// The xterm strings of taking and giving back the terminal; the terminal is
// 24 rows high and the probe uses rows 1 to 87, as the window does.
const std::string kKeypadTransmit = "\x1b[?1h\x1b=";
const std::string kReset = "\x1b[0m\x1b[?12l\x1b[?25h\x1b[?1l\x1b>";
const std::string kScrollWhole = "\x1b[1;24r";
const std::string kClearEnd = kScrollWhole + "\x1b[H\x1b[2J\x1b[H" + kReset;
// At a stop the screen stays: the cursor is kept around the scroll region.
const std::string kStopRestore = "\0337" + kScrollWhole + "\0338" + kReset;

// Waits for a key, then prints a dot every 100 ms for longer than a case.
const std::string kProbeCommand = std::string(TAGOMAT_CONSOLE_PROBE) +
                                  " range:1,87 pid print:ready pause:-1 print:going ticks:600\n";

enum class Act {
  kSuspend,     // CTRL-Z
  kStopSignal,  // SIGSTOP from elsewhere, which the program cannot see coming
  kForeground,  // fg
  kBackground,  // bg
  kKey,         // a key ends the program's pause; it goes on printing
  kInterrupt,   // CTRL-C in the foreground
  kKill,        // kill %1, the job stopped or in the background
};

struct Shell {
  const char* name;
  std::vector<std::string> argv;  // the executable first
};

struct JobCase {
  const char* name;
  std::vector<Act> acts;
};

termios Modes(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  return modes;
}

// Gone, or ended and waiting for its parent.
bool WaitUntilEnded(pid_t pid) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class JobControl : public ::testing::TestWithParam<std::tuple<Shell, JobCase>> {
 protected:
  void SetUp() override {
    const Shell& shell = std::get<0>(GetParam());
    ProgramOptions options;
    options.executable = shell.argv.front();
    options.args.assign(shell.argv.begin() + 1, shell.argv.end());
    options.env = {"PS1=" + kPrompt, "HISTFILE=", "ENV"};
    m_shell = std::make_unique<Program>(options);
    ASSERT_TRUE(m_shell->started());
    ASSERT_TRUE(WaitSince(kPrompt)) << m_shell->Output();
    m_promptModes = Modes(m_shell->terminalSlave());

    Type(kProbeCommand);
    ASSERT_TRUE(WaitSince("ready\r\n")) << Since();
    // The probe takes the terminal, then says who it is.
    const std::string said = kKeypadTransmit + "pid ";
    const std::size_t pid = Since().find(said);
    ASSERT_NE(pid, std::string::npos) << testing::PrintToString(Since());
    m_probe = std::stoi(Since().substr(pid + said.size()));
    m_runningModes = Modes(m_shell->terminalSlave());
    ASSERT_EQ(m_runningModes.c_lflag & (ICANON | ECHO), 0u);
  }

  void TearDown() override {
    if (m_probe > 0)
      kill(m_probe, SIGKILL);
  }

  void Type(const std::string& keys) {
    m_mark = m_shell->Output().size();
    ASSERT_TRUE(m_shell->WriteKeys(keys));
  }

  std::string Since() const { return m_shell->Output().substr(m_mark); }
  // The same without the probe's dots, which may come at any moment.
  std::string SinceWithoutDots() const {
    std::string since = Since();
    std::erase(since, '.');
    return since;
  }

  // Waits until the output since the last keys holds the texts in order.
  bool WaitSince(const std::vector<std::string>& texts) const {
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      const std::string since = Since();
      std::size_t at = 0;
      for (const std::string& text : texts) {
        at = since.find(text, at);
        if (at == std::string::npos)
          break;
        at += text.size();
      }
      if (at != std::string::npos)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool WaitSince(const std::string& text) const { return WaitSince(std::vector{text}); }

  // The program wrote none of its terminal strings since the last keys.
  void ExpectNothingWritten() const {
    const std::string since = Since();
    for (const std::string& bytes : {kReset, kScrollWhole, kKeypadTransmit})
      EXPECT_EQ(since.find(bytes), std::string::npos) << testing::PrintToString(since);
  }

  void Act(Act act) {
    const int slave = m_shell->terminalSlave();
    switch (act) {
      case Act::kSuspend:
        Type("\x1a");
        ASSERT_TRUE(WaitSince({"Stopped", kPrompt})) << Since();
        // Written by the program before it stopped, ahead of the shell's report.
        EXPECT_TRUE(SinceWithoutDots().starts_with(kStopRestore))
            << testing::PrintToString(Since());
        EXPECT_EQ(Since().find("\x1b[2J"), std::string::npos);
        ExpectSameModes(m_promptModes, Modes(slave));
        break;
      case Act::kStopSignal:
        m_mark = m_shell->Output().size();
        ASSERT_EQ(kill(m_probe, SIGSTOP), 0);
        ASSERT_TRUE(WaitSince({"Stopped", kPrompt})) << Since();
        ExpectNothingWritten();
        break;
      case Act::kForeground:
        Type("fg\n");
        ASSERT_TRUE(WaitSince(kKeypadTransmit)) << testing::PrintToString(Since());
        ExpectSameModes(m_runningModes, Modes(slave));
        break;
      case Act::kBackground:
        Type("bg\n");
        // Without the terminal the pause ends at once and the work goes on.
        ASSERT_TRUE(WaitSince({"bg", kPrompt})) << Since();
        ASSERT_TRUE(WaitSince(".")) << Since();
        ExpectNothingWritten();
        ExpectSameModes(m_promptModes, Modes(slave));
        break;
      case Act::kKey:
        Type("k");
        ASSERT_TRUE(WaitSince("going\r\n")) << Since();
        EXPECT_TRUE(SinceWithoutDots().starts_with("going\r\n")) << Since();
        EXPECT_EQ(Since().find('k'), std::string::npos) << "the key was echoed: " << Since();
        break;
      case Act::kInterrupt:
        Type("\x03");
        ASSERT_TRUE(WaitSince(kClearEnd)) << testing::PrintToString(Since());
        EXPECT_TRUE(SinceWithoutDots().starts_with(kClearEnd)) << testing::PrintToString(Since());
        Type("echo status $?\n");
        ASSERT_TRUE(WaitSince({"status 130", kPrompt})) << Since();
        m_probe = 0;
        ExpectSameModes(m_promptModes, Modes(slave));
        break;
      case Act::kKill:
        // As bash's kill does for a stopped job, the job is also continued.
        Type("kill %1; kill -CONT %1 2>/dev/null\n");
        ASSERT_TRUE(WaitUntilEnded(m_probe)) << Since();
        m_probe = 0;
        ASSERT_TRUE(m_shell->WriteKeys("jobs\n"));
        ASSERT_TRUE(WaitSince({"Terminated", kPrompt})) << Since();
        ExpectNothingWritten();
        EXPECT_EQ(Since().find("\x1b[2J"), std::string::npos);
        ExpectSameModes(m_promptModes, Modes(slave));
        break;
    }
  }

  std::unique_ptr<Program> m_shell;
  termios m_promptModes{};
  termios m_runningModes{};
  pid_t m_probe = 0;
  std::size_t m_mark = 0;
};

TEST_P(JobControl, TheTerminalIsTheShellsWhileStoppedAndTheProgramsInTheForeground) {
  for (enum Act act : std::get<1>(GetParam()).acts) {
    Act(act);
    if (HasFatalFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, JobControl,
    ::testing::Combine(
        ::testing::Values(Shell{"dash", {"/bin/dash", "-i"}},
                          Shell{"bash", {"/bin/bash", "--norc", "--noprofile", "-i"}}),
        ::testing::Values(
            JobCase{"StopThenContinue",
                    {Act::kSuspend, Act::kForeground, Act::kKey, Act::kInterrupt}},
            JobCase{"StopTwice",
                    {Act::kSuspend, Act::kForeground, Act::kSuspend, Act::kForeground,
                     Act::kInterrupt}},
            JobCase{"KillWhileStopped", {Act::kSuspend, Act::kKill}},
            JobCase{"KillInTheBackground", {Act::kSuspend, Act::kBackground, Act::kKill}},
            JobCase{"BackgroundThenForeground",
                    {Act::kSuspend, Act::kBackground, Act::kForeground, Act::kInterrupt}},
            JobCase{"StoppedWithoutNotice",
                    {Act::kStopSignal, Act::kForeground, Act::kKey, Act::kInterrupt}})),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
    });

}  // namespace
}  // namespace tagomat::test
