// The console services on a real terminal, driven through console_probe.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The xterm strings the restore is made of.
const std::string kXtermClear = "\x1b[H\x1b[2J\x1b[H";
// Puts the cursor keys and the keypad back into their normal modes. A stop sends it last, whether
// or not the screen is cleared.
const std::string kXtermKeypadLocal = "\x1b[?1l\x1b>";

ProgramOptions Probe(std::vector<std::string> requests, Stdio stdio = Stdio::kForegroundTerminal,
                     std::vector<std::string> env = {}) {
  ProgramOptions options;
  options.executable = TAGOMAT_CONSOLE_PROBE;
  options.args = std::move(requests);
  options.env = std::move(env);
  options.stdio = stdio;
  return options;
}

// What the probe sent between the requests "print:<" and "print:>".
std::string Between(const std::string& output) {
  // The marker includes the line end a terminal produces, so this works only on terminal output,
  // not on redirected output, where lines end in a bare \n. For "<\r\nA\r\n>\r\n" start is 0 and
  // end is 6, and the three characters from 3 are "A\r\n". With a marker missing, the whole output
  // comes back, to show up in the failure.
  const std::size_t start = output.find("<\r\n");
  const std::size_t end = output.find(">\r\n", start);
  if (start == std::string::npos || end == std::string::npos)
    return "(markers missing) " + output;
  return output.substr(start + 3, end - start - 3);
}

std::vector<std::string> Marked(std::vector<std::string> requests) {
  requests.insert(requests.begin(), "print:<");
  requests.push_back("print:>");
  return requests;
}

// The expected glyphs are U+F000 plus the control byte, in UTF-8: 08 becomes U+F008, the bytes ef
// 80 88. ESC % G enters UTF-8 mode and ESC % @ leaves it. Byte 00 is shown as a space, while 07,
// ff and 80 pass unchanged. The locale rows check precedence: LC_ALL, then LC_CTYPE, then LANG,
// with an empty value counting as unset.
TEST(ConsolePrint, ShowsControlBytesAsGlyphsUnderTerminalControl) {
  struct Case {
    const char* hex;
    std::string shown;
    std::vector<std::string> env;
  };
  // A glyph leaves the terminal's UTF-8 mode after itself, except where the
  // locale says the terminal is in that mode anyway.
  const Case cases[] = {
      {"41", "A", {}},
      {"00", " ", {}},
      {"08", "\x1b%G\xef\x80\x88\x1b%@", {}},
      {"0c", "\x1b%G\xef\x80\x8c\x1b%@", {}},
      {"0e", "\x1b%G\xef\x80\x8e\x1b%@", {}},
      {"0f", "\x1b%G\xef\x80\x8f\x1b%@", {}},
      {"1b", "\x1b%G\xef\x80\x9b\x1b%@", {}},
      {"07ff80", "\x07\xff\x80", {}},
      {"08", "\x1b%G\xef\x80\x88\x1b%G", {"LANG=C.UTF-8"}},
      {"1b41", "\x1b%G\xef\x80\x9b\x1b%GA", {"LC_CTYPE=en_GB.utf8"}},
      {"0c", "\x1b%G\xef\x80\x8c\x1b%G", {"LC_ALL=de_DE.UTF-8@euro", "LANG=C"}},
      {"0e", "\x1b%G\xef\x80\x8e\x1b%@", {"LC_ALL=C", "LANG=C.UTF-8"}},
      {"0f", "\x1b%G\xef\x80\x8f\x1b%@", {"LC_CTYPE=en_US.ISO-8859-1", "LANG=C.UTF-8"}},
      {"08", "\x1b%G\xef\x80\x88\x1b%G", {"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}},
      {"08", "\x1b%G\xef\x80\x88\x1b%@", {"LANG=POSIX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + (c.env.empty() ? "" : " " + c.env.front()));
    // The hex request prints no line end, so the empty print after it supplies the \r\n expected
    // below.
    Program program(
        Probe(Marked({std::string("hex:") + c.hex, "print:"}), Stdio::kForegroundTerminal, c.env));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    EXPECT_EQ(Between(program.Output()), c.shown + "\r\n");
  }
}

TEST(ConsolePrint, WritesBytesUnchangedWhenRedirected) {
  struct Case {
    std::vector<std::string> requests;
    std::string output;
  };
  // The length 7 is needed because the text starts with a zero byte, at which a plain literal
  // would end. The "A" stands in a literal of its own, since \x1bA would be read as a single hex
  // escape.
  const Case cases[] = {
      {{"hex:"}, ""},
      {{"print:"}, "\n"},
      {{"hex:00080c0e0f1b41"},
       std::string("\0\x08\x0c\x0e\x0f\x1b"
                   "A",
                   7)},
      {{"print:a", "hex:62", "print:"}, "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests.front());
    Program program(Probe(c.requests, Stdio::kRedirected));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    EXPECT_EQ(program.Output(), c.output);
  }
}

TEST(ConsoleColor, SendsTheTerminalsColourStrings) {
  struct Case {
    const char* term;
    std::vector<std::string> requests;
    std::string sent;
  };
  // The strings depend on the colour set before. 7 sends nothing at first, so it is the starting
  // colour, and repeating 12 sends nothing either. 25 is 9 modulo 16, hence 94. On the linux
  // terminal a bright colour is bold plus a base colour, so going from 10 to 2 must first reset
  // the attributes and then set both colours anew.
  const Case cases[] = {
      {"xterm", {"colour:10"}, "\x1b[92m"},
      {"xterm", {"colour:4"}, "\x1b[31m"},
      {"xterm", {"colour:7"}, ""},
      {"xterm", {"colour:12", "colour:23"}, "\x1b[91m\x1b[37m"},  // 23 is 7 modulo 16
      {"xterm", {"colour:12", "colour:12", "colour:25"}, "\x1b[91m\x1b[94m"},
      {"linux", {"colour:10"}, "\x1b[m\x0f\x1b[1m\x1b[32m\x1b[40m"},
      {"linux", {"colour:2"}, "\x1b[32m"},
      {"linux",
       {"colour:10", "colour:2"},
       "\x1b[m\x0f\x1b[1m\x1b[32m\x1b[40m\x1b[m\x0f\x1b[32m\x1b[40m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.requests.back());
    Program program(
        Probe(Marked(c.requests), Stdio::kForegroundTerminal, {std::string("TERM=") + c.term}));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    EXPECT_EQ(Between(program.Output()), c.sent);
  }
}

TEST(ConsoleLocate, MovesWithinTheTerminalAndRefusesOutside) {
  struct Case {
    std::vector<std::string> requests;
    std::string sent;
  };
  // Row 0 means the current row: after locating to row 3, the printed result and its line end
  // leave the cursor on row 4, hence 4;9. Row 24 and column 80 are the last ones accepted; beyond
  // them the result is 1 and no sequence is sent.
  const Case cases[] = {
      {{"locate:3,5"}, "\x1b[3;5Hlocate 0\r\n"},
      {{"locate:3,5", "locate:0,9"}, "\x1b[3;5Hlocate 0\r\n\x1b[4;9Hlocate 0\r\n"},
      {{"locate:24,80"}, "\x1b[24;80Hlocate 0\r\n"},
      {{"locate:25,1"}, "locate 1\r\n"},
      {{"locate:1,81"}, "locate 1\r\n"},
      {{"locate:-1,1"}, "locate 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests.back());
    Program program(Probe(Marked(c.requests)));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
    EXPECT_EQ(Between(program.Output()), c.sent);
  }
}

// Without a terminal the call still reports 0, the same as a successful move, so a caller cannot
// tell from the result that nothing was sent.
TEST(ConsoleLocate, SendsNothingWithoutTerminalControl) {
  Program program(Probe({"locate:3,5", "colour:10"}, Stdio::kRedirected));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  EXPECT_EQ(program.Output(), "locate 0\n");
}

// A stop clears the terminal when the text rows in use are not exactly the
// terminal's rows; the height is the one after the latest size change.
TEST(StopHandler, ClearsTheTerminalOnlyWhenTheTextRowsDiffer) {
  struct Case {
    const char* name;
    unsigned short rows;
    unsigned short resizedTo;  // 0: no size change
    bool setRange;
    std::string clear;  // what the stop must send, empty for nothing
  };
  const Case cases[] = {
      {"24 rows, rows 1 to 87", 24, 0, true, "\x1b[1;24r" + kXtermClear},
      {"87 rows, rows 1 to 87", 87, 0, true, ""},
      {"87 rows resized to 30", 87, 30, true, "\x1b[1;30r" + kXtermClear},
      {"30 rows resized to 87", 30, 87, true, ""},
      {"no range", 24, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The endless pause keeps the probe alive until the signal. The range request goes in front,
    // so that it has been carried out by the time "ready" appears.
    std::vector<std::string> requests{"print:ready", "pause:-1"};
    if (c.setRange)
      requests.insert(requests.begin(), "range:1,87");
    ProgramOptions options = Probe(requests);
    options.rows = c.rows;
    Program program(options);
    ASSERT_TRUE(program.WaitForOutput("ready\r\n", kBound));
    // Output up to here belongs to the start of the probe; only what follows is compared with the
    // restore strings.
    const std::size_t before = program.Output().size();
    if (c.resizedTo != 0) {
      ASSERT_TRUE(program.Resize(c.resizedTo, 80));
      // SIGWINCH must be handled before the SIGINT, which would go first.
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(program.WriteKeys("\x03"));
    // The probe must die of the signal itself, not exit with a status, so that whoever started it
    // can see that it was interrupted.
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGINT));
    const std::string restore = program.Output().substr(before);
    // The attribute reset and the cursor strings are expected in every case; only the clearing in
    // front of them depends on the rows.
    EXPECT_EQ(restore, c.clear + "\x1b[0m\x1b[?12l\x1b[?25h" + kXtermKeypadLocal);
    const termios after = [&] {
      termios settings{};
      tcgetattr(program.terminalSlave(), &settings);
      return settings;
    }();
    EXPECT_EQ(after.c_lflag, program.initialSettings().c_lflag);
    EXPECT_EQ(after.c_iflag, program.initialSettings().c_iflag);
  }
}

// Whether a process of that name runs in the session, read from /proc.
bool RunsInSession(const std::string& name, pid_t session) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that are not processes have no such file, and a process may end during the walk;
    // both fail to give a line and are skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    const std::size_t open = line.find('(');
    // A process name may itself contain spaces and brackets, so the last closing bracket ends it.
    // In "42 (sleep) S 40 42 40" the fields read from close + 2 are state S, parent 40, group 42
    // and session 40.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0, group = 0, sessionId = 0;
    rest >> state >> parent >> group >> sessionId;
    if (line.substr(open + 1, close - open - 1) == name && sessionId == session)
      return true;
  }
  return false;
}

// Polls, since nothing announces the start of the process; false means it did not appear within
// kBound.
bool WaitUntilRunning(const std::string& name, pid_t session) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (RunsInSession(name, session))
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunShellCommand, CtrlCInterruptsOnlyTheCommand) {
  Program program(Probe({"shell:echo started; sleep 5", "print:after", "pause:-1"}));
  ASSERT_TRUE(program.WaitForOutput("started\r\n", kBound)) << program.Output();
  // CTRL-C before the shell starts sleep would reach the shell alone.
  ASSERT_TRUE(WaitUntilRunning("sleep", program.pid()));
  termios settings{};
  tcgetattr(program.terminalSlave(), &settings);
  // While the command runs, the terminal must have line editing and echo back, as a shell's user
  // expects.
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO})
      << "the terminal is not restored while the command runs";

  const auto start = Clock::now();
  ASSERT_TRUE(program.WriteKeys("\x03"));
  ASSERT_TRUE(program.WaitForOutput("after\r\n", kBound)) << program.Output();
  // The command sleeps for 5 seconds, so "after" arriving within 4 shows that the key cut it
  // short. That "after" is printed at all shows that the probe survived the same key.
  EXPECT_LT(Clock::now() - start, 4s) << "the command was not interrupted: " << program.Output();
  // The terminal is under control again: the key neither echoes nor stays.
  tcgetattr(program.terminalSlave(), &settings);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
  // A key ends the endless pause, and the probe then runs out of requests and exits with 0.
  ASSERT_TRUE(program.WriteKeys("q"));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  tcgetattr(program.terminalSlave(), &settings);
  EXPECT_EQ(settings.c_lflag, program.initialSettings().c_lflag);
}

TEST(RunShellCommand, EmptyCommandRunsNothingAndLeavesTheTerminalAlone) {
  Program program(Probe(Marked({"shell:"})));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  // The status -1 stands for no command run, and nothing but the probe's own result line may
  // appear between the markers.
  EXPECT_EQ(Between(program.Output()), "shell -1\r\n");
}

TEST(RunShellCommand, OutputFollowsThePrintedTextInOrder) {
  // ABC is printed without a line end, so the shell's DEF must join it directly. Text still held
  // in a buffer of the probe when the shell starts would come out after DEF.
  Program program(Probe({"hex:414243", "shell:echo DEF", "print:GHI"}, Stdio::kRedirected));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(0));
  EXPECT_EQ(program.Output(), "ABCDEF\nshell 0\nGHI\n");
}

// The probe registers the files step before the display step, so the expected output shows that
// the order of registration does not count. Status 3 shows that end:3 did not return, as the probe
// would otherwise go on to end with 0.
TEST(EndProgram, RunsTheEndStepsInOrderThenExitsWithTheStatus) {
  Program program(Probe({"steps", "end:3"}, Stdio::kRedirected));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(3));
  EXPECT_EQ(program.Output(), "display\nfiles\n");
}

}  // namespace
}  // namespace tagomat::test
