// The program's start-up as a user sees it: run build/tagomat under a real
// terminal or redirected, with the host's real stty.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_modes.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The redirected usage test compares the program's whole output with this text, so the blank lines
// and leading spaces count as much as the words.
const std::string kUsage =
    "Device COM port not specified\n"
    "\n"
    "Example:\n"
    "\n"
    "        TAGOMAT /dev/ttyUSB0\n"
    "\n"
    "\n"
    "If you are unsure where your USB port is connected in Linux type...\n"
    "\n"
    "dmesg | grep USB\n"
    "\n"
    "...in the terminal window\n"
    "\n"
    "\n";

// A terminal's output processing turns each line feed into carriage return plus line feed, so text
// read back from one must be converted before it is compared: "a\nb" becomes "a\r\nb". Redirected
// output is compared unconverted.
std::string WithCrLf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n')
      converted += '\r';
    converted += c;
  }
  return converted;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

ProgramOptions Options(std::vector<std::string> args, Stdio stdio,
                       std::vector<std::string> env = {}, std::string workingDirectory = {}) {
  ProgramOptions options;
  options.args = std::move(args);
  options.stdio = stdio;
  options.env = std::move(env);
  options.workingDirectory = std::move(workingDirectory);
  return options;
}

// The settings are read through the slave side of the program's own terminal, which lets the tests
// look at them both while it runs and after it has ended.
termios CurrentSettings(const Program& program) {
  termios settings{};
  tcgetattr(program.terminalSlave(), &settings);
  return settings;
}

// The program runs until it is stopped from outside; SIGTERM ends it by that
// signal whether or not it has terminal control.
void StopAndExpectEnd(Program& program) {
  // A failed ASSERT leaves this helper but not the test that called it, which carries on with its
  // remaining checks.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));
}

// Milliseconds until the program writes anything beyond what it had written.
long long MillisecondsUntilMoreOutput(const Program& program, std::size_t written) {
  const auto start = Clock::now();
  // Reaching kBound is not reported as a failure: the elapsed time is returned all the same, so
  // callers have to judge the number. Polling can make it slightly longer than the true wait.
  while (program.Output().size() <= written && Clock::now() - start < kBound)
    std::this_thread::sleep_for(2ms);
  return MillisecondsSince(start);
}

TEST(CommandLine, EchoesTheArgumentsJoinedBySingleSpaces) {
  struct Case {
    std::vector<std::string> args;
    std::string echo;
  };
  // The last case shows that an empty argument keeps its place: "x", "" and "y" are joined with
  // two separators, which leaves two spaces in the echo.
  const Case cases[] = {
      {{}, ""},
      {{"one"}, "one"},
      {{"path", "word"}, "path word"},
      {{"path word"}, "path word"},
      {{"x", "", "y"}, "x  y"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    // The arguments are relative names, so the program runs in a fresh temporary directory where
    // none of them can match an existing file.
    Program program(Options(c.args, Stdio::kRedirected, {}, dir.path().string()));
    // An empty echo marks the case without arguments, where the program ends by itself with status
    // 0 instead of going on to the line set-up.
    if (c.echo.empty()) {
      ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    } else {
      // With a path the program goes on for ever; stop it once it has spoken.
      ASSERT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
      StopAndExpectEnd(program);
    }
    EXPECT_TRUE(program.Output().starts_with(c.echo + "\n")) << program.Output();
    if (!c.echo.empty()) {
      // The echo and its line end are skipped and the 15 characters of "Baud is set to " compared;
      // for "one" the comparison starts at offset 4.
      EXPECT_EQ(program.Output().substr(c.echo.size() + 1, 15), "Baud is set to ");
    }
  }
}

// A stand-in stty ahead of the real one leaves a mark when anything runs it.
class WithMarkingStty : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = m_dir.path() / "stty";
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before it is made executable and can be run.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << Marker().string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string PathEntry() const {
    return "PATH=" + m_dir.path().string() + ":" + std::getenv("PATH");
  }
  std::filesystem::path Marker() const { return m_dir.path() / "stty-ran"; }

 private:
  TempDir m_dir;
};

// --help adds the line that names the options after the usage text.
TEST_F(WithMarkingStty, UsageTextForAMissingPathOrAHelpRequest) {
  const std::string optionsLine =
      "Options, before the path: --log FILE, --log-format tsv|json, --exec COMMAND, --gap "
      "SECONDS, --bell, --raw, --no-picture, --help, --version; see man tagomat\n";
  // The empty string stands for no argument at all and is not passed on. It still fits the
  // expected output, whose first line is then an empty echo.
  for (const std::string arg : {"", "-h", "--help"}) {
    SCOPED_TRACE(arg);
    std::vector<std::string> args;
    if (!arg.empty())
      args.push_back(arg);
    Program program(Options(args, Stdio::kRedirected, {PathEntry()}));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    EXPECT_EQ(program.Output(), arg + "\n" + kUsage + (arg == "--help" ? optionsLine : ""));
    // No marker means that stty was not run before the program printed the usage text and ended.
    EXPECT_FALSE(std::filesystem::exists(Marker()));
  }
}

TEST_F(WithMarkingStty, UsageOnATerminalRestoresItWithoutClearing) {
  Program program(Options({}, Stdio::kForegroundTerminal, {PathEntry()}));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  const std::string output = program.Output();
  // The text is searched for rather than compared whole, because on a terminal control strings are
  // written as well. The leading line end is the echo of no arguments.
  EXPECT_NE(output.find(WithCrLf("\n" + kUsage)), std::string::npos) << output;
  EXPECT_EQ(output.find("\x1b[2J"), std::string::npos) << "the terminal was cleared";
  EXPECT_NE(output.find("\x1b[?1l\x1b>"), std::string::npos) << "keypad left in transmit mode";
  ExpectSameModesAndSpeeds(program.initialSettings(), CurrentSettings(program));
  EXPECT_FALSE(std::filesystem::exists(Marker()));
}

// The argument is echoed before it is acted on, so the version is on the second line.
// TAGOMAT_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
TEST(CommandLine, VersionRequest) {
  Program program(Options({"--version"}, Stdio::kRedirected));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  EXPECT_EQ(program.Output(), "--version\ntagomat " TAGOMAT_VERSION "\n");
}

// The device path reaches the real stty as one literal word: stty sets up the
// pty behind a link of that very name, and nothing else in the name runs.
TEST(LineSetUp, DevicePathIsOneLiteralWordForStty) {
  struct Case {
    std::string linkName;
    std::vector<std::string> extraArgs;  // further arguments, joined by the program
  };
  // The first name would create m1 to m4 if a shell interpreted it, the second has a space inside
  // one argument, and the third is spread over several arguments that the program joins to "dev
  // two three".
  const Case cases[] = {
      {"a;touch m1 'b' $(touch m2) `touch m3` \"c\" \\ & | > m4 *", {}},
      {"dev two", {}},
      {"dev", {"two", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkName);
    TempDir dir;
    PtyPair line;
    ASSERT_GE(line.master(), 0);
    std::string name = c.linkName;
    for (const std::string& extra : c.extraArgs)
      name += " " + extra;
    // The link carries the joined name while the arguments are passed separately, so stty reaches
    // the pty only if it is given the joined path as one word.
    std::filesystem::create_symlink(line.slavePath(), dir.path() / name);

    std::vector<std::string> args{(dir.path() / c.linkName).string()};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    // Running in the same directory makes a relative "touch m1" land where the markers are looked
    // for below.
    Program program(Options(args, Stdio::kRedirected, {}, dir.path().string()));
    ASSERT_TRUE(program.WaitForOutput(kPressLine + "\n", kBound)) << program.Output();
    StopAndExpectEnd(program);

    const std::string path = (dir.path() / name).string();
    // The path is full of characters special to a regular expression, so each gets a backslash
    // first: "$(" becomes "\$\(". In the replacement, "$&" stands for the matched character.
    const std::regex expected(
        std::regex_replace(path, std::regex(R"([\^$.|?*+()\[\]{}\\])"), R"(\$&)") +
        "\nBaud is set to [0-9]+\n\n" + kPressLine + "\n");
    const std::string output = program.Output();
    // The picture may already follow, so the output is cut just after the line end of kPressLine;
    // regex_match needs the whole string to fit.
    const std::string setUp = output.substr(0, output.find(kPressLine) + kPressLine.size() + 1);
    EXPECT_TRUE(std::regex_match(setUp, expected)) << output;
    const termios settings = line.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&settings), B19200) << "stty did not set the line up";
    EXPECT_EQ(settings.c_lflag & ICANON, 0u) << "stty did not set the line up";
    for (const char* marker : {"m1", "m2", "m3", "m4"})
      EXPECT_FALSE(std::filesystem::exists(dir.path() / marker)) << marker;
  }
}

class SetUpPause : public ::testing::Test {
 protected:
  ProgramOptions Options(Stdio stdio, std::vector<std::string> env = {}) const {
    // This member hides the free function of the same name, so the call has to be qualified with
    // test:: to reach it.
    return test::Options({m_line.slavePath()}, stdio, env);
  }
  // Milliseconds from the message before the pause to the program's next
  // output (the picture, on the terminal since no display can open here).
  long long PauseLength(Program& program) {
    // EXPECT is used here because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(program.WaitForOutput(kPressLine, kBound)) << program.Output();
    // The line end follows as a write of its own; the pause starts after it.
    std::size_t end = std::string::npos;
    const auto deadline = Clock::now() + kBound;
    // The output is fetched afresh on each turn. While the line end is missing, find gives npos
    // and the loop goes on until the deadline.
    while ((end = program.Output().find('\n', program.Output().find(kPressLine))) ==
               std::string::npos &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_NE(end, std::string::npos) << program.Output();
    // The line end's index plus one is the number of bytes written up to the pause: with the line
    // end at index 99, the 101st byte ends the wait.
    return MillisecondsUntilMoreOutput(program, end + 1);
  }

  PtyPair m_line;
};

TEST_F(SetUpPause, LastsAboutOneAndAHalfSecondsInTheForeground) {
  Program program(Options(Stdio::kForegroundTerminal));
  const long long length = PauseLength(program);
  // The clock starts when the line end is noticed, a little after it was written, so the measured
  // pause can fall short of the real one. The wide upper limit leaves room for the start of the
  // picture.
  EXPECT_GE(length, 1400);
  EXPECT_LT(length, 6000);
  StopAndExpectEnd(program);
  ExpectSameModesAndSpeeds(program.initialSettings(), CurrentSettings(program));
}

TEST_F(SetUpPause, AKeyEndsItUnechoedAndIsNotLeftForTheShell) {
  Program program(Options(Stdio::kForegroundTerminal));
  ASSERT_TRUE(program.WaitForOutput(kPressLine + "\r\n", kBound)) << program.Output();
  const std::size_t before = program.Output().size();
  // The clock starts before the key is written, so the limit covers the key's whole way to the
  // next output. At 700 ms it is well below the 1400 ms that an uninterrupted pause has to last.
  const auto start = Clock::now();
  ASSERT_TRUE(program.WriteKeys("k"));
  MillisecondsUntilMoreOutput(program, before);
  EXPECT_LT(MillisecondsSince(start), 700);
  StopAndExpectEnd(program);
  // The search starts at the output's length before the key, because a "k" in earlier text would
  // say nothing about echoing.
  EXPECT_EQ(program.Output().find('k', before), std::string::npos) << "the key was echoed";
  // Starting from -1 keeps an unfilled count from passing for an empty input queue.
  int waiting = -1;
  ASSERT_EQ(ioctl(program.terminalSlave(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << "the key is still waiting for the shell";
  ExpectSameModesAndSpeeds(program.initialSettings(), CurrentSettings(program));
}

TEST_F(SetUpPause, NoneWithoutTerminalControl) {
  struct Case {
    const char* name;
    Stdio stdio;
    std::vector<std::string> env;
  };
  // These cases take away terminal control in different ways: by redirection, by running in the
  // background, or by a TERM that is unset, unknown or lacks a needed capability.
  const Case cases[] = {
      {"redirected", Stdio::kRedirected, {}},
      {"output redirected", Stdio::kOutputRedirected, {}},
      {"background", Stdio::kBackgroundTerminal, {}},
      {"TERM unset", Stdio::kForegroundTerminal, {"TERM"}},
      {"TERM unknown", Stdio::kForegroundTerminal, {"TERM=no-such-terminal"}},
      {"no automatic margins", Stdio::kForegroundTerminal, {"TERM=vt52"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(Options(c.stdio, c.env));
    // The limit lies below the 1400 ms minimum of the foreground pause, so a program that paused
    // after all would fail here.
    EXPECT_LT(PauseLength(program), 1000);
    StopAndExpectEnd(program);
    EXPECT_EQ(program.Output().find('\x1b'), std::string::npos) << "a terminal string was sent";
    if (c.stdio != Stdio::kRedirected)
      ExpectSameModesAndSpeeds(program.initialSettings(), CurrentSettings(program));
  }
}

TEST_F(SetUpPause, StopSignalEndsTheProgramByThatSignalWithTheTerminalRestored) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    Program program(Options(Stdio::kForegroundTerminal));
    ASSERT_TRUE(program.WaitForOutput(kPressLine + "\r\n", kBound)) << program.Output();
    // The modes are read during the pause to prove that the program had changed them; otherwise
    // the comparison at the end would pass without anything having been restored.
    const termios during = CurrentSettings(program);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "not under terminal control";
    // SIGINT is typed as CTRL-C, which works only while the terminal still turns that key into a
    // signal, though line editing and echo are off. SIGTERM has no key and is sent directly.
    if (signal == SIGINT)
      ASSERT_TRUE(program.WriteKeys("\x03"));
    else
      ASSERT_TRUE(program.Signal(signal));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(signal));
    ExpectSameModesAndSpeeds(program.initialSettings(), CurrentSettings(program));
    EXPECT_EQ(program.Output().find("\x1b[2J"), std::string::npos) << "the terminal was cleared";
  }
}

}  // namespace
}  // namespace tagomat::test
