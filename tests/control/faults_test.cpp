// The whole program under faults: a reader that goes away and comes back, one
// that is not there yet, line noise, stop signals at any moment, odd
// terminals and an X server that goes away. Each case is a short script of
// steps from one small vocabulary, so the cases differ only in their data.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_modes.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"
#include "tools/tag_frame.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A distinct identifier for each number, no byte of it 255 (each is below
// 128), so that no start marker forms inside a frame.
TagId Numbered(int n) {
  TagId id{};
  for (std::size_t i = 0; i < id.size(); ++i)
    id[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(n) >> (32 - 8 * i)) & 0x7F);
  return id;
}

// CPU time of the process and all its threads, in seconds.
double CpuSeconds(pid_t pid) {
  std::string text;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), text);
  const std::size_t end = text.rfind(')');
  unsigned long long utime = 0, stime = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (end == std::string::npos ||
      std::sscanf(text.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                  &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// The reader line: the program reads a link in a directory of its own, which
// the steps point at a fresh pty, at nothing, or feed with bytes.

enum class Step {
  kLink,          // a new pty is linked at the device path
  kHangUp,        // the device goes: its link is removed and the pty's other side closes
  kFrameShows,    // one new frame is sent and shows within about 2 s
  kNoSpin,        // 5 s under 2 % of a core
  kNoise,         // random bytes at the full line rate for 10 s
  kStillRunning,  // the process has not ended
};

struct LineCase {
  const char* name;
  bool linkedAtStart;
  std::vector<Step> steps;
};

class LineFault : public ::testing::TestWithParam<LineCase> {
 protected:
  void Link() {
    std::filesystem::remove(Device());
    m_line = std::make_unique<PtyPair>();
    ASSERT_GE(m_line->master(), 0);
    std::filesystem::create_symlink(m_line->slavePath(), Device());
  }

  // Frames go out until one shows: a frame sent while the line is still
  // being set up again may be discarded, as at start.
  void FrameShows() {
    // About 2 s is usual; the bound is generous for a loaded sanitizer build.
    const auto deadline = Clock::now() + 5s;
    const std::string tag = TagIdText(Numbered(++m_frames));
    // Bytes enough to finish any identifier the noise may have started.
    const std::string padding(6, '\x01');
    while (Clock::now() < deadline) {
      ASSERT_TRUE(m_line->Write(padding + FrameBytes(Numbered(m_frames))));
      if (m_program->WaitForOutput(tag + "\n", 250ms))
        return;
    }
    FAIL() << "frame " << tag << " did not show; output ends "
           << m_program->Output().substr(
                  m_program->Output().size() > 400 ? m_program->Output().size() - 400 : 0);
  }

  void NoSpin() {
    const double before = CpuSeconds(m_program->pid());
    std::this_thread::sleep_for(5s);
    const double used = CpuSeconds(m_program->pid()) - before;
    EXPECT_LT(used, 0.02 * 5) << "CPU seconds used in 5 s";
  }

  void Noise() {
    std::mt19937 random(12345);
    // 19200 baud with a start and a stop bit: 1920 bytes a second.
    const auto start = Clock::now();
    for (int tick = 1; Clock::now() - start < 10s; ++tick) {
      std::string bytes(192, '\0');
      for (char& byte : bytes)
        byte = static_cast<char>(random());
      ASSERT_TRUE(m_line->Write(bytes));
      std::this_thread::sleep_until(start + tick * 100ms);
    }
  }

  std::filesystem::path Device() const { return m_dir.path() / "ttyUSB0"; }

  TempDir m_dir;
  std::unique_ptr<PtyPair> m_line;
  std::unique_ptr<Program> m_program;
  int m_frames = 0;
};

TEST_P(LineFault, ProgramKeepsReadingFrames) {
  if (GetParam().linkedAtStart)
    Link();
  ProgramOptions options;
  options.args = {Device().string()};
  options.stdio = Stdio::kRedirected;
  options.env = kNoDisplay;
  m_program = std::make_unique<Program>(options);
  ASSERT_TRUE(m_program->WaitForOutput(kPressLine, kBound)) << m_program->Output();

  for (Step step : GetParam().steps) {
    switch (step) {
      case Step::kLink:
        Link();
        break;
      case Step::kHangUp:
        // The link goes first, as udev removes it when an adapter is
        // unplugged: otherwise the program, reopening the path, could take
        // the next pty that reuses the old number.
        std::filesystem::remove(Device());
        m_line->CloseSlave();
        m_line->CloseMaster();
        break;
      case Step::kFrameShows:
        FrameShows();
        break;
      case Step::kNoSpin:
        NoSpin();
        break;
      case Step::kNoise:
        Noise();
        break;
      case Step::kStillRunning:
        EXPECT_EQ(m_program->WaitForExit(0ms), std::nullopt);
        break;
    }
    if (HasFatalFailure())
      return;
  }
  ASSERT_TRUE(m_program->Signal(SIGTERM));
  EXPECT_EQ(m_program->WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LineFault,
    ::testing::Values(LineCase{"OtherSideClosedThenANewPtyAtTheSamePath",
                               true,
                               {Step::kFrameShows, Step::kHangUp, Step::kNoSpin,
                                Step::kStillRunning, Step::kLink, Step::kFrameShows}},
                      LineCase{"StartedBeforeItsDeviceExists",
                               false,
                               {Step::kNoSpin, Step::kLink, Step::kFrameShows, Step::kFrameShows}},
                      LineCase{"RandomBytesAtTheFullLineRate",
                               true,
                               {Step::kFrameShows, Step::kNoise, Step::kStillRunning,
                                Step::kFrameShows}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Two monitors started on one port: the second must not take bytes from the
// first (which would show identifiers that were never sent), and takes the
// port over soon after the first ends.

std::vector<std::string> IdentifiersShown(const std::string& output) {
  static const std::regex identifier("(^|[^0-9A-F])([0-9A-F]{10})(?![0-9A-F])");
  std::vector<std::string> shown;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), identifier);
       it != std::sregex_iterator(); ++it)
    shown.push_back((*it)[2]);
  return shown;
}

TEST(SharedPort, ASecondMonitorWaitsAndTakesOverWhenTheFirstEnds) {
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.stdio = Stdio::kRedirected;
  options.env = kNoDisplay;
  Program first(options);
  ASSERT_TRUE(first.WaitForOutput("----------", kBound)) << first.Output();
  Program second(options);
  const std::string waiting = "tagomat: '" + line.slavePath() + "': in use by another program";
  ASSERT_TRUE(second.WaitForOutput(waiting, kBound)) << second.Output();
  ASSERT_TRUE(second.WaitForOutput("----------", kBound)) << second.Output();

  std::set<std::string> sent;
  for (int n = 1; n <= 20; ++n) {
    ASSERT_TRUE(line.Write(FrameBytes(Numbered(n * 0x01020304))));
    sent.insert(TagIdText(Numbered(n * 0x01020304)));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(first.WaitForOutput(TagIdText(Numbered(20 * 0x01020304)) + "\n", kBound))
      << first.Output();
  EXPECT_EQ(IdentifiersShown(second.Output()), std::vector<std::string>{}) << second.Output();

  ASSERT_TRUE(first.Signal(SIGTERM));
  ASSERT_EQ(first.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));
  const auto ended = Clock::now();
  const std::string opened = "tagomat: '" + line.slavePath() + "': opened";
  ASSERT_TRUE(second.WaitForOutput(opened, kBound)) << second.Output();
  EXPECT_LT(Clock::now() - ended, 1s);

  // The open flushes the line: frames go out until one shows.
  const std::string tag = TagIdText(Numbered(0x0A0B0C0D));
  sent.insert(tag);
  for (const auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
    ASSERT_TRUE(line.Write(FrameBytes(Numbered(0x0A0B0C0D))));
    if (second.WaitForOutput(tag + "\n", 100ms))
      break;
  }
  EXPECT_TRUE(second.WaitForOutput(tag + "\n", 0ms)) << second.Output();
  for (const std::string& shown : IdentifiersShown(first.Output() + second.Output()))
    EXPECT_EQ(sent.count(shown), 1u) << shown << " was never sent";
  ASSERT_TRUE(second.Signal(SIGTERM));
  EXPECT_EQ(second.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));
}

// ---------------------------------------------------------------------------
// Terminals: the program runs headless with the given terminal set-up, reads
// a frame and ends by the stop signal with the terminal as it was.

struct TerminalCase {
  const char* name;
  Stdio stdio;
  std::vector<std::string> env;
};

class TerminalFault : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalFault, ProgramReadsFramesAndStopsCleanly) {
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.stdio = GetParam().stdio;
  options.env = GetParam().env;
  options.env.insert(options.env.end(), kNoDisplay.begin(), kNoDisplay.end());
  Program program(options);
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();
  program.WriteKeys(" ");  // cuts a pause short where there is one
  ASSERT_TRUE(program.WaitForOutput("----------", kBound)) << program.Output();
  ASSERT_TRUE(line.Write(FrameBytes(Numbered(0x0A0B0C0D))));
  EXPECT_TRUE(program.WaitForOutput(TagIdText(Numbered(0x0A0B0C0D)), kBound)) << program.Output();

  ASSERT_TRUE(program.Signal(SIGINT));
  EXPECT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGINT));
  if (program.terminalSlave() >= 0) {
    termios after{};
    ASSERT_EQ(tcgetattr(program.terminalSlave(), &after), 0);
    ExpectSameModes(program.initialSettings(), after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TerminalFault,
    ::testing::Values(TerminalCase{"TermUnset", Stdio::kForegroundTerminal, {"TERM"}},
                      TerminalCase{
                          "TermUnknown", Stdio::kForegroundTerminal, {"TERM=no-such-term"}},
                      TerminalCase{"TermDumb", Stdio::kForegroundTerminal, {"TERM=dumb"}},
                      TerminalCase{"NoControllingTerminal", Stdio::kRedirected, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Stop signals at random moments of a run in the foreground of a terminal.

enum class Phase {
  kShellCommand,  // the line set-up command runs (a slow stty stands in)
  kPause,         // the 1.5 s pause after the set-up messages
  kDrawing,       // frames stream in and the picture is drawn
  kRefresh,       // the window is open and idle; only the refresh thread works
};

struct SignalCase {
  const char* name;
  Phase phase;
  int signal;
  int runs;
  // system() keeps SIGINT and SIGQUIT for the command alone: the program
  // goes on, and the signal sent again at the pause ends it.
  bool goesOn = false;
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {
 protected:
  static void SetUpTestSuite() {
    // SIGQUIT would leave a core file per run.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  void SetUp() override {
    const std::filesystem::path stty = m_dir.path() / "stty";
    // The line is set up at once and the command then lingers: a stty that a
    // stop signal leaves behind must not set up another pty that takes this
    // line's number later.
    std::ofstream(stty) << "#!/bin/sh\n/bin/stty \"$@\"\nsleep 0.3\n";
    std::filesystem::permissions(stty, std::filesystem::perms::owner_all);
  }

  std::optional<XvfbServer> m_server;
  TempDir m_dir;
};

TEST_P(StopSignal, EveryRunEndsByItWithinASecondWithTheTerminalRestored) {
  const SignalCase& c = GetParam();
  const bool window = c.phase == Phase::kDrawing || c.phase == Phase::kRefresh;
  if (window) {
    m_server.emplace();
    ASSERT_TRUE(m_server->running());
  }
  std::mt19937 random(static_cast<unsigned>(c.signal * 100 + static_cast<int>(c.phase)));
  for (int run = 0; run < c.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyPair line;
    ASSERT_GE(line.master(), 0);
    ProgramOptions options;
    options.args = {line.slavePath()};
    options.stdio = Stdio::kForegroundTerminal;
    options.env = kNoDisplay;
    options.env.push_back("PATH=" + m_dir.path().string() + ":" + std::getenv("PATH"));
    if (window)
      options.env.push_back("DISPLAY=" + m_server->displayName());
    Program program(options);

    const auto delay = std::chrono::milliseconds(random() % 250);
    switch (c.phase) {
      case Phase::kShellCommand:
        ASSERT_TRUE(program.WaitForOutput("Baud is set to ", kBound)) << program.Output();
        break;
      case Phase::kPause:
        ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
        break;
      case Phase::kDrawing:
      case Phase::kRefresh:
        ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
        program.WriteKeys(" ");
        ASSERT_TRUE(line.WaitForReaderSettings(kBound));
        std::this_thread::sleep_for(100ms);
        break;
    }
    if (c.phase == Phase::kDrawing) {
      for (int n = 0; n < 40; ++n)
        line.Write(FrameBytes(Numbered(n * 7919 + run)));
    }
    std::this_thread::sleep_for(delay);
    ASSERT_TRUE(program.Signal(c.signal));
    if (c.goesOn) {
      ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
      ASSERT_TRUE(program.Signal(c.signal));
    }
    const auto sent = Clock::now();
    const std::optional<ExitStatus> status = program.WaitForExit(kBound);
    ASSERT_EQ(status, ExitStatus::KilledBy(c.signal)) << "after " << delay.count() << " ms";
    EXPECT_LT(Clock::now() - sent, 1s);
    termios after{};
    ASSERT_EQ(tcgetattr(program.terminalSlave(), &after), 0);
    ExpectSameModes(program.initialSettings(), after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StopSignal,
    ::testing::Values(SignalCase{"TermDuringTheShellCommand", Phase::kShellCommand, SIGTERM, 4},
                      SignalCase{"IntDuringTheShellCommand", Phase::kShellCommand, SIGINT, 2, true},
                      SignalCase{"QuitDuringTheShellCommand", Phase::kShellCommand, SIGQUIT, 2,
                                 true},
                      SignalCase{"IntDuringThePause", Phase::kPause, SIGINT, 4},
                      SignalCase{"TermDuringThePause", Phase::kPause, SIGTERM, 3},
                      SignalCase{"QuitDuringThePause", Phase::kPause, SIGQUIT, 3},
                      SignalCase{"HupDuringThePause", Phase::kPause, SIGHUP, 3},
                      SignalCase{"IntWhileDrawing", Phase::kDrawing, SIGINT, 4},
                      SignalCase{"TermWhileDrawing", Phase::kDrawing, SIGTERM, 4},
                      SignalCase{"QuitWhileDrawing", Phase::kDrawing, SIGQUIT, 4},
                      SignalCase{"HupWhileDrawing", Phase::kDrawing, SIGHUP, 3},
                      SignalCase{"IntDuringARefresh", Phase::kRefresh, SIGINT, 4},
                      SignalCase{"TermDuringARefresh", Phase::kRefresh, SIGTERM, 3},
                      SignalCase{"QuitDuringARefresh", Phase::kRefresh, SIGQUIT, 3}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// CTRL-C in the middle of a frame that comes in slowly, with the terminal
// being resized all the while: the resizes keep the port waiting for the rest
// of the frame, but the stop signal must still end the program at once.

TEST(SlowFrame, CtrlCInsideItEndsTheProgramAtOnce) {
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.env = kNoDisplay;
  Program program(options);
  ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
  program.WriteKeys(" ");
  ASSERT_TRUE(line.WaitForReaderSettings(kBound));
  ASSERT_TRUE(program.WaitForOutput("----------", kBound)) << program.Output();

  std::atomic<bool> resizing{true};
  std::thread storm([&] {
    for (unsigned short rows = 30; resizing; rows = rows == 30 ? 31 : 30) {
      program.Resize(rows, 100);
      std::this_thread::sleep_for(10ms);
    }
  });
  const std::string frameStart = "\xFF\xFF\x12\x34";
  for (char byte : frameStart) {
    ASSERT_TRUE(line.Write(std::string(1, byte)));
    std::this_thread::sleep_for(20ms);
  }
  const auto pressed = Clock::now();
  ASSERT_TRUE(program.WriteKeys("\x03"));
  const std::optional<ExitStatus> status = program.WaitForExit(kBound);
  const auto took = Clock::now() - pressed;
  resizing = false;
  storm.join();
  ASSERT_EQ(status, ExitStatus::KilledBy(SIGINT));
  EXPECT_LT(took, 100ms);
}

// ---------------------------------------------------------------------------
// The X server goes away under the open window: the X library's default
// handler reports the lost connection and ends the process.

TEST(XServerFault, LostConnectionEndsTheProgramWithTheLibrarysMessage) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  PtyPair line;
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.env = {"DISPLAY=" + server.displayName()};
  Program program(options);
  ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
  program.WriteKeys(" ");
  {
    // Closed before the server goes, or the lost connection ends the test too.
    XReader reader;
    // The start-up is over, text rows and all, once the first picture is
    // in the window: the window exists well before.
    ASSERT_TRUE(WaitFor(
        [&] {
          Window window = reader.FindWindow("tagomat");
          if (window == 0)
            return false;
          WindowPicture picture = reader.Read(window, 0, 700);
          return std::any_of(picture.pixels.begin(), picture.pixels.end(), [](const Rgb& pixel) {
            return pixel.red != 0 || pixel.green != 0 || pixel.blue != 0;
          });
        },
        kBound));
  }

  const std::string name = server.displayName();  // Stop() forgets it
  server.Stop();
  const std::optional<ExitStatus> status = program.WaitForExit(kBound);
  ASSERT_NE(status, std::nullopt) << "still running after the server went away";
  const std::string output = program.Output();
  // The library words it after the system call that met the closed
  // connection: a write fails with EPIPE, a read just finds the end.
  std::size_t message = output.find("X connection to " + name);
  std::size_t messageEnd = message;
  if (message == std::string::npos) {
    message = output.find("XIO:  fatal IO error");
    messageEnd = output.find("events remaining.", message);
  }
  ASSERT_NE(messageEnd, std::string::npos) << output;
  EXPECT_EQ(*status, ExitStatus::Exited(1)) << output;
  // The message stays readable: after it the scroll region is set for the
  // whole terminal with the cursor kept below the message, and nothing is
  // cleared.
  const std::string tail = output.substr(output.find('\n', messageEnd) + 1);
  EXPECT_EQ(tail, "\0337\033[1;24r\0338\033[0m\033[?12l\033[?25h\033[?1l\033>")
      << testing::PrintToString(output.substr(message));
  termios after{};
  ASSERT_EQ(tcgetattr(program.terminalSlave(), &after), 0);
  ExpectSameModes(program.initialSettings(), after);
}

}  // namespace
}  // namespace tagomat::test
