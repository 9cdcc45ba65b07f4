// The user's terminal and the reader line under the ways people really start
// and stop the program: its own terminal given as the line, a paste into its
// terminal, text typed blind before an end, closed standard streams, a hang-up
// inside a frame, a job moved with bg and fg, no controlling terminal at all.
// The whole program runs on real pseudo-terminals, with the host's stty and,
// where a window is needed, a real Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/terminal_modes.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"
#include "tools/tag_frame.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPicture = "----------";  // the history's placeholders

// Bytes waiting to be read at the terminal, as the shell would read them next.
int WaitingInput(int terminal) {
  int count = -1;
  ioctl(terminal, FIONREAD, &count);
  return count;
}

ProgramOptions Headless(std::vector<std::string> args, Stdio stdio) {
  ProgramOptions options;
  options.args = std::move(args);
  options.stdio = stdio;
  options.env = kNoDisplay;
  return options;
}

// ---------------------------------------------------------------------------
// The terminal the program runs in, named as its line: refused before stty
// could make it raw, so CTRL-C still ends the program and the modes come back.

class OwnTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(OwnTerminal, IsRefusedAndCtrlCStillEndsTheProgram) {
  const std::string path = GetParam();
  Program program(Headless({path}, Stdio::kForegroundTerminal));
  const std::string refusal = "tagomat: '" + path + "': the terminal this program runs in";
  ASSERT_TRUE(program.WaitForOutput(refusal, kBound)) << program.Output();
  ASSERT_TRUE(program.WaitForOutput(kPicture, kBound)) << program.Output();
  EXPECT_EQ(program.Output().find("Baud is set to 38400"), std::string::npos) << program.Output();
  ASSERT_TRUE(program.WriteKeys("\x03"));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGINT)) << program.Output();
  termios after{};
  ASSERT_EQ(tcgetattr(program.terminalSlave(), &after), 0);
  ExpectSameModes(program.initialSettings(), after);
}

INSTANTIATE_TEST_SUITE_P(Terminals, OwnTerminal, ::testing::Values("/dev/tty", "/dev/stdin"));

// ---------------------------------------------------------------------------
// A paste far larger than the terminal's input queue: the program discards
// it as it comes, so the CTRL-C behind it is seen at once.

TEST(TypedInput, CtrlCAfterAPasteOfSixtyFourKilobytesEndsTheProgram) {
  PtyPair line;
  Program program(Headless({line.slavePath()}, Stdio::kForegroundTerminal));
  ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
  program.WriteKeys(" ");
  ASSERT_TRUE(program.WaitForOutput(kPicture, kBound)) << program.Output();

  std::atomic<bool> written{false};
  std::thread typist([&] {
    program.WriteKeys(std::string(64 * 1024, 'x') + "\x03");
    written = true;
  });
  const std::optional<ExitStatus> status = program.WaitForExit(kBound);
  // A program that did not read leaves the typist stuck behind a full queue.
  program.Signal(SIGKILL);
  program.WaitForExit(kBound);
  while (!written) {
    tcflush(program.terminalSlave(), TCIFLUSH);
    std::this_thread::sleep_for(10ms);
  }
  typist.join();
  EXPECT_EQ(status, ExitStatus::KilledBy(SIGINT));
}

// ---------------------------------------------------------------------------
// Text typed blind at the program must not reach the shell after it, at any
// end: a stop signal, a hang-up, or a lost X server.

struct EndCase {
  const char* name;
  int signal;  // 0: the X server goes away
};

class EndWithTypedText : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndWithTypedText, LeavesNothingForTheShell) {
  const EndCase& c = GetParam();
  std::optional<XvfbServer> server;
  PtyPair line;
  ProgramOptions options = Headless({line.slavePath()}, Stdio::kForegroundTerminal);
  if (c.signal == 0) {
    server.emplace();
    ASSERT_TRUE(server->running());
    options.env = {"DISPLAY=" + server->displayName()};
  }
  Program program(options);
  ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
  program.WriteKeys(" ");
  ASSERT_TRUE(line.WaitForReaderSettings(kBound));
  if (c.signal == 0) {
    XReader reader;
    ASSERT_TRUE(WaitFor([&] { return reader.FindWindow("tagomat") != 0; }, kBound));
  } else {
    ASSERT_TRUE(program.WaitForOutput(kPicture, kBound)) << program.Output();
  }
  std::this_thread::sleep_for(200ms);

  ASSERT_TRUE(program.WriteKeys("touch typed\n"));
  std::this_thread::sleep_for(100ms);  // well inside the terminal's input queue
  if (c.signal == 0)
    server->Stop();
  else
    ASSERT_TRUE(program.Signal(c.signal));
  const std::optional<ExitStatus> status = program.WaitForExit(kBound);
  ASSERT_NE(status, std::nullopt);
  EXPECT_EQ(*status, c.signal == 0 ? ExitStatus::Exited(1) : ExitStatus::KilledBy(c.signal));
  EXPECT_EQ(WaitingInput(program.terminalSlave()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWithTypedText,
                         ::testing::Values(EndCase{"Terminated", SIGTERM},
                                           EndCase{"HungUp", SIGHUP}, EndCase{"XServerLost", 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Closed standard streams: nothing the program prints may go into the line
// that the port would otherwise open on the free number.

class ClosedStreams : public ::testing::TestWithParam<const char*> {};

TEST_P(ClosedStreams, NothingIsWrittenIntoTheReaderLine) {
  PtyPair line;
  ProgramOptions options = Headless({}, Stdio::kRedirected);
  options.executable = "/bin/sh";
  options.args = {"-c", std::string("exec \"$0\" \"$1\" ") + GetParam(), TagomatBinary(),
                  line.slavePath()};
  Program program(options);
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();
  ASSERT_TRUE(line.Write(FrameBytes({1, 2, 3, 4, 5})));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(program.WaitForExit(0ms), std::nullopt) << "the program ended";
  fcntl(line.master(), F_SETFL, O_NONBLOCK);
  char bytes[256];
  const ssize_t got = read(line.master(), bytes, sizeof bytes);
  EXPECT_LE(got, 0) << "the line received: "
                    << std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreams, ::testing::Values(">&-", "2>&-", ">&- 2>&-"));

// ---------------------------------------------------------------------------
// A frame cut off by a hang-up is never shown, and the freed pseudo-terminal
// is not opened again.

TEST(HangUp, AFrameItCutsOffIsNotShown) {
  PtyPair line;
  Program program(Headless({line.slavePath()}, Stdio::kRedirected));
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();
  ASSERT_TRUE(program.WaitForOutput(kPicture, kBound)) << program.Output();
  ASSERT_TRUE(line.Write("\xFF\xFF\x01\x23"));
  std::this_thread::sleep_for(30ms);
  line.CloseSlave();
  line.CloseMaster();
  const std::string gone = "tagomat: '" + line.slavePath() + "': hung up; not opened again";
  EXPECT_TRUE(program.WaitForOutput(gone, kBound)) << program.Output();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(program.Output().find("0123000000"), std::string::npos) << program.Output();
  EXPECT_EQ(program.WaitForExit(0ms), std::nullopt);
}

// ---------------------------------------------------------------------------
// CTRL-Z, bg, fg in bash: bash continues a running job without a signal, and
// the program takes its terminal back within a second all the same.

// Ends every process left in the session, the shell's jobs included.
struct SessionEnd {
  pid_t session;
  ~SessionEnd() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::string stat;
      std::getline(std::ifstream(entry.path() / "stat"), stat);
      int sid = 0;
      const std::size_t nameEnd = stat.rfind(')');
      if (nameEnd != std::string::npos &&
          std::sscanf(stat.c_str() + nameEnd + 1, " %*c %*d %*d %d", &sid) == 1 && sid == session)
        kill(std::stoi(name), SIGKILL);
    }
  }
};

// The xterm string with which the program takes the terminal.
const std::string kKeypadTransmit = "\x1b[?1h\x1b=";

TEST(JobMoves, FgAfterBgTakesTheTerminalBackWithinASecond) {
  PtyPair line;
  ProgramOptions options;
  options.executable = "/bin/bash";
  options.args = {"--norc", "--noprofile", "-i"};
  options.env = kNoDisplay;
  options.env.insert(options.env.end(), {"PS1=$ ", "HISTFILE="});
  Program shell(options);
  SessionEnd sessionEnd{shell.pid()};
  ASSERT_TRUE(shell.WaitForOutput("$ ", kBound)) << shell.Output();
  ASSERT_TRUE(shell.WriteKeys(TagomatBinary() + " " + line.slavePath() + "\n"));
  ASSERT_TRUE(shell.WaitForOutput(kPressLine, kBound)) << shell.Output();
  shell.WriteKeys(" ");
  ASSERT_TRUE(shell.WaitForOutput(kPicture, kBound)) << shell.Output();

  std::size_t mark = shell.Output().size();
  ASSERT_TRUE(shell.WriteKeys("\x1a"));
  ASSERT_TRUE(
      WaitFor([&] { return shell.Output().find("Stopped", mark) != std::string::npos; }, kBound))
      << shell.Output();
  mark = shell.Output().size();
  ASSERT_TRUE(shell.WriteKeys("bg\n"));
  ASSERT_TRUE(
      WaitFor([&] { return shell.Output().find("$ ", mark) != std::string::npos; }, kBound));
  mark = shell.Output().size();
  ASSERT_TRUE(shell.WriteKeys("fg\n"));
  EXPECT_TRUE(WaitFor(
      [&] { return shell.Output().find(kKeypadTransmit, mark) != std::string::npos; }, 1500ms))
      << "the terminal was not taken back: " << testing::PrintToString(shell.Output().substr(mark));
  termios modes{};
  tcgetattr(shell.terminalSlave(), &modes);
  EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
  mark = shell.Output().size();
  ASSERT_TRUE(shell.WriteKeys("\x03"));
  ASSERT_TRUE(
      WaitFor([&] { return shell.Output().find("$ ", mark) != std::string::npos; }, kBound));
  ASSERT_TRUE(shell.WriteKeys("exit\n"));
  EXPECT_NE(shell.WaitForExit(kBound), std::nullopt);
}

// ---------------------------------------------------------------------------
// The window's close button: without a controlling terminal there is no
// CTRL-C, and the button ends the program with status 0; with one it does not.

void PressCloseButton(XReader& reader, Window window) {
  Display* display = reader.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

struct CloseCase {
  const char* name;
  Stdio stdio;
  bool ends;
};

class CloseButton : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseButton, EndsTheProgramOnlyWithoutAControllingTerminal) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  PtyPair line;
  ProgramOptions options;
  options.args = {line.slavePath()};
  options.stdio = GetParam().stdio;
  options.env = {"DISPLAY=" + server.displayName()};
  Program program(options);
  ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
  program.WriteKeys(" ");
  ASSERT_TRUE(line.WaitForReaderSettings(kBound));
  XReader reader;
  Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = reader.FindWindow("tagomat")) != 0; }, kBound));
  std::this_thread::sleep_for(300ms);
  PressCloseButton(reader, window);
  if (GetParam().ends) {
    EXPECT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0)) << program.Output();
  } else {
    EXPECT_EQ(program.WaitForExit(1s), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, CloseButton,
    ::testing::Values(CloseCase{"WithoutAControllingTerminal", Stdio::kRedirected, true},
                      CloseCase{"InATerminal", Stdio::kForegroundTerminal, false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Without a display, to a pipe: a card held to the reader sends its frame
// over and over, and the output grows only when what is shown changes.

TEST(HeadlessToAPipe, RepeatedFramesAddNothing) {
  PtyPair line;
  Program program(Headless({line.slavePath()}, Stdio::kRedirected));
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();
  ASSERT_TRUE(program.WaitForOutput(kPicture, kBound)) << program.Output();
  const TagId held{0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_TRUE(line.Write(FrameBytes(held)));
  ASSERT_TRUE(program.WaitForOutput(TagIdText(held) + "\n", kBound)) << program.Output();
  std::this_thread::sleep_for(200ms);
  const std::size_t shown = program.Output().size();
  for (int repeat = 0; repeat < 10; ++repeat) {
    ASSERT_TRUE(line.Write(FrameBytes(held)));
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(program.Output().size(), shown);
  const TagId next{0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_TRUE(line.Write(FrameBytes(next)));
  EXPECT_TRUE(program.WaitForOutput(TagIdText(next) + "\n", kBound));
}

}  // namespace
}  // namespace tagomat::test
