// What the reader reads reaching the user's other tools, through the built
// program on a pseudo-terminal reader: the log of presentations in both
// forms, a command per presentation, the bell, the raw line, the logger
// without a picture, and the options that refuse to run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/frames.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_modes.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"

// After gtest, whose names Xlib's macros (None) would take.
#include <X11/XKBlib.h>

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;
const std::string kA = "0123456789";
const std::string kB = "AB004F1C2D";
// A zone half an hour off the hour, written as a rule so that no zone
// files are needed: the log's times show it.
const std::string kZone = "TZ=<+0130>-1:30";

std::string ReadWhole(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
    fields.push_back(line.substr(start, at - start));
  fields.push_back(line.substr(start));
  return fields;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Waits until the file's lines number at least count.
bool WaitForLines(const fs::path& path, std::size_t count,
                  std::chrono::milliseconds bound = kBound) {
  return WaitFor([&] { return Lines(ReadWhole(path)).size() >= count; }, bound);
}

// The program with its standard error in a file of its own and standard
// output in the pipe Output() reads, without a display unless one is named.
ProgramOptions Tagomat(const std::vector<std::string>& args, const fs::path& errors,
                       std::vector<std::string> env = {}) {
  ProgramOptions options;
  options.executable = "/bin/sh";
  options.args = {"-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errors.string(),
                  TagomatBinary()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.stdio = Stdio::kRedirected;
  options.env = {"DISPLAY", "FRAMEBUFFER=/nonexistent/fb", kZone};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return options;
}

void StopByTerm(Program& program) {
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));
}

// The program on a pseudo-terminal reader, started in a folder of the
// test's own, which holds its standard error.
class OnAReader {
 public:
  const fs::path& dir() const { return m_dir.path(); }
  const PtyPair& line() const { return m_line; }
  fs::path errors() const { return m_dir.path() / "errors"; }
  Program& program() { return *m_program; }

  // The options go before the path, the line's own unless another is
  // given; false when the program did not set the line up in time.
  bool Start(const std::vector<std::string>& options, std::vector<std::string> env = {},
             const std::string& device = {}) {
    std::vector<std::string> args = options;
    args.push_back(device.empty() ? m_line.slavePath() : device);
    ProgramOptions run = Tagomat(args, errors(), std::move(env));
    run.workingDirectory = m_dir.path().string();
    m_program.emplace(run);
    return m_line.WaitForReaderSettings(kBound);
  }
  bool Send(const std::string& tag) const { return m_line.Write(Frame(tag)); }

 private:
  TempDir m_dir;
  PtyPair m_line;
  std::optional<Program> m_program;
};

struct Child {
  pid_t pid;
  char state;  // R, S, Z...
  std::string name;
};

// The processes whose parent is pid.
std::vector<Child> ChildrenOf(pid_t pid) {
  std::vector<Child> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string number = entry.path().filename();
    if (number.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = ReadWhole(entry.path() / "stat");
    const std::size_t nameStart = stat.find('(');
    const std::size_t nameEnd = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (nameStart != std::string::npos && nameEnd != std::string::npos &&
        std::sscanf(stat.c_str() + nameEnd + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(
          {std::stoi(number), state, stat.substr(nameStart + 1, nameEnd - nameStart - 1)});
  }
  return children;
}

// The commands the program runs: the children of its starter.
std::vector<Child> CommandsOf(pid_t program) {
  for (const Child& child : ChildrenOf(program)) {
    if (child.name == "tagomat-exec")
      return ChildrenOf(child.pid);
  }
  ADD_FAILURE() << "the program has no process that starts its commands";
  return {};
}

// The milliseconds since the epoch a log time stands for, and its offset
// in minutes; -1 for a text that is not such a time.
long long EpochMilliseconds(const std::string& text, int& offsetMinutes) {
  std::tm parts{};
  int milliseconds = 0;
  char sign = 0;
  int offsetHours = 0;
  int offsetRest = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &parts.tm_year,
                  &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                  &milliseconds, &sign, &offsetHours, &offsetRest) != 10 ||
      text.size() != 29 || (sign != '+' && sign != '-'))
    return -1;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  offsetMinutes = (sign == '-' ? -1 : 1) * (offsetHours * 60 + offsetRest);
  return (static_cast<long long>(timegm(&parts)) - offsetMinutes * 60LL) * 1000 + milliseconds;
}

long long NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The umask for one scope, for a program started in it.
class Umask {
 public:
  explicit Umask(mode_t mask) : m_before(umask(mask)) {}
  ~Umask() { umask(m_before); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t m_before;
};

// The fields after the time, as worked out by hand for the two cards.
struct Expected {
  std::string event;
  std::string identifier;
  std::string count;
  std::string dez10;
  std::string w26;
  std::string dec40;
};

class LogForms : public ::testing::TestWithParam<const char*> {};

// Three presentations: A, B, A again, each field against its value, the
// time against the clock, a new file's mode whatever the umask.
TEST_P(LogForms, EveryFieldOfEveryPresentation) {
  const std::string format = GetParam();
  OnAReader at;
  const fs::path log = at.dir() / ("presentations." + format);
  {
    Umask open(0);
    ASSERT_TRUE(at.Start({"--no-picture", "--log", log.string(), "--log-format", format}))
        << ReadWhole(at.errors());
  }
  const long long before = NowMilliseconds();
  const bool tsv = format == "tsv";
  const std::size_t header = tsv ? 1 : 0;
  std::size_t presentations = 0;
  for (const std::string& tag : {kA, kB, kA}) {
    ASSERT_TRUE(at.Send(tag));
    ASSERT_TRUE(WaitForLines(log, header + ++presentations)) << ReadWhole(log);
  }
  const long long after = NowMilliseconds();
  StopByTerm(at.program());

  struct stat status {};
  ASSERT_EQ(stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::vector<std::string> lines = Lines(ReadWhole(log));
  ASSERT_EQ(lines.size(), header + 3) << ReadWhole(log);
  if (tsv) {
    EXPECT_EQ(lines[0], "time\tevent\tidentifier\tcount\tdez10\tw26\tdec40\tport");
  }
  const Expected expected[] = {
      {"new", kA, "1", "0591751049", "069,26505", "0004886718345"},
      {"new", kB, "1", "0005184557", "079,07213", "0734444592173"},
      {"again", kA, "2", "0591751049", "069,26505", "0004886718345"},
  };
  const std::regex json(
      R"re(\{"time":"([^"]*)","event":"([^"]*)","identifier":"([^"]*)","count":([0-9]+),)re"
      R"re("dez10":"([^"]*)","w26":"([^"]*)","dec40":"([^"]*)","port":"([^"]*)"\})re");
  long long previous = before;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[header + i]);
    std::vector<std::string> fields;
    if (tsv) {
      fields = Split(lines[header + i], '\t');
    } else {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(lines[header + i], match, json));
      for (std::size_t f = 1; f < match.size(); ++f)
        fields.push_back(match[f]);
    }
    ASSERT_EQ(fields.size(), 8u);
    const Expected& e = expected[i];
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()),
              (std::vector<std::string>{e.event, e.identifier, e.count, e.dez10, e.w26, e.dec40,
                                        at.line().slavePath()}));
    int offset = 0;
    const long long logged = EpochMilliseconds(fields[0], offset);
    EXPECT_EQ(offset, 90) << fields[0];
    EXPECT_GE(logged, previous);
    EXPECT_LE(logged, after);
    previous = logged;
  }
  EXPECT_EQ(ReadWhole(at.errors()).find("tagomat: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, LogForms, ::testing::Values("tsv", "json"));

// A log that is there already is appended to, without a second header, and
// keeps its mode.
TEST(LogFile, AnExistingLogIsAppendedTo) {
  OnAReader at;
  const fs::path log = at.dir() / "log.tsv";
  std::ofstream(log) << "time\tevent\tidentifier\tcount\tdez10\tw26\tdec40\tport\nearlier\n";
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(at.Start({"--no-picture", "--log", log.string()}));
  ASSERT_TRUE(at.Send(kA));
  ASSERT_TRUE(WaitForLines(log, 3));
  StopByTerm(at.program());
  const std::vector<std::string> lines = Lines(ReadWhole(log));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "earlier");
  EXPECT_NE(lines[2].find("\tnew\t" + kA + "\t1\t"), std::string::npos) << lines[2];
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// With --log - standard output carries the log's lines and nothing else:
// the echo, the set-up lines, the text picture and the command's own
// output go to standard error.
TEST(LogFile, OnStandardOutputNothingElseGoesThere) {
  OnAReader at;
  ASSERT_TRUE(at.Start({"--log", "-", "--exec", "echo from-the-command"}));
  Program& program = at.program();
  const std::string device = at.line().slavePath();
  ASSERT_TRUE(at.Send(kA));
  ASSERT_TRUE(program.WaitForOutput(device + "\n", kBound)) << program.Output();
  ASSERT_TRUE(WaitFor(
      [&] { return ReadWhole(at.errors()).find("from-the-command") != std::string::npos; }));
  ASSERT_TRUE(at.Send(kB));
  ASSERT_TRUE(WaitFor([&] { return Lines(program.Output()).size() == 2; }));
  std::this_thread::sleep_for(200ms);
  StopByTerm(program);

  const std::regex logLine("[-0-9T:.+]{29}\t(new\t" + kA + "|new\t" + kB + ")\t1\t[0-9]{10}\t" +
                           "[0-9]{3},[0-9]{5}\t[0-9]{13}\t" + device);
  const std::vector<std::string> lines = Lines(program.Output());
  ASSERT_EQ(lines.size(), 2u) << program.Output();
  for (const std::string& logged : lines)
    EXPECT_TRUE(std::regex_match(logged, logLine)) << logged;
  const std::string others = ReadWhole(at.errors());
  for (const std::string& text :
       {device + "\nBaud is set to ", std::string("Press CTRL-C in this window to stop\n"),
        std::string("tagomat: no display: "), kB + "\n", std::string("from-the-command\n")})
    EXPECT_NE(others.find(text), std::string::npos) << text << "\nnot in\n" << others;
}

// A command line that cannot run is refused with one line and status 2
// before anything is touched: the reader's line keeps its settings (stty
// never ran), the terminal its modes.
TEST(BadOptions, OneLineAndStatus2WithTheLineAndTheTerminalUntouched) {
  TempDir dir;
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  termios slow = line.SlaveSettings();
  cfsetispeed(&slow, B9600);
  cfsetospeed(&slow, B9600);
  slow.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(line.slave(), TCSANOW, &slow), 0);
  const std::string missingLog = (dir.path() / "no-such-folder" / "log").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--frobnicate", line.slavePath()},
       "unknown option '--frobnicate'; tagomat --help names the options"},
      {{"--gap", "soon", line.slavePath()},
       "--gap takes seconds from 0 to 86400, such as 2 or 0.5, not 'soon'"},
      {{"--log-format", "xml", "--log", "-", line.slavePath()},
       "--log-format takes tsv or json, not 'xml'"},
      {{"--log", missingLog, line.slavePath()},
       "log '" + missingLog + "': No such file or directory"},
      {{"--exec"}, "--exec needs a value: COMMAND"},
      {{"--no-picture", "--bell"}, "no port given after the options: tagomat [OPTION]... PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramOptions options;
    options.args = c.args;
    options.env = {"DISPLAY"};
    Program program(options);
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::Exited(2));
    EXPECT_EQ(program.Output(), "tagomat: " + c.message + "\r\n");
    termios terminal{};
    ASSERT_EQ(tcgetattr(program.terminalSlave(), &terminal), 0);
    ExpectSameModesAndSpeeds(program.initialSettings(), terminal);
    ExpectSameModesAndSpeeds(slow, line.SlaveSettings());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

// A command that takes its time holds up neither the log nor the picture,
// and each one is reaped as it ends.
TEST(Commands, ASlowCommandDelaysNothingAndLeavesNoZombie) {
  OnAReader at;
  const fs::path log = at.dir() / "log";
  const fs::path done = at.dir() / "done";
  ASSERT_TRUE(
      at.Start({"--log", log.string(), "--exec", "sleep 1.5; echo \"$TAGOMAT_ID\" >>done"}));
  Program& program = at.program();
  const auto sent = Clock::now();
  ASSERT_TRUE(at.Send(kA));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(at.Send(kB));
  // The picture (text here, without a display) and the log have both
  // frames while both commands still sleep.
  ASSERT_TRUE(program.WaitForOutput(kB + "\n", kBound));
  ASSERT_TRUE(WaitForLines(log, 3, 1s));
  EXPECT_LT(Clock::now() - sent, 1200ms);
  EXPECT_FALSE(fs::exists(done)) << "the log waited for the commands";
  EXPECT_EQ(CommandsOf(program.pid()).size(), 2u);

  ASSERT_TRUE(WaitForLines(done, 2));
  // Both shells end right after their last line: none of them stays.
  EXPECT_TRUE(WaitFor([&] { return CommandsOf(program.pid()).empty(); }, 1s))
      << "commands left: " << CommandsOf(program.pid()).size() << ", the first in state "
      << CommandsOf(program.pid()).front().state;
  StopByTerm(program);
  EXPECT_EQ(ReadWhole(done), kA + "\n" + kB + "\n");
}

TEST(Commands, AtMostFourRunAndTheRestAreToldOnce) {
  OnAReader at;
  const fs::path started = at.dir() / "started";
  const fs::path errors = at.errors();
  ASSERT_TRUE(at.Start({"--no-picture", "--exec", "echo \"$TAGOMAT_ID\" >>started; sleep 1"}));
  Program& program = at.program();
  for (int n = 1; n <= 6; ++n) {
    char tag[11];
    std::snprintf(tag, sizeof tag, "%010X", n);
    ASSERT_TRUE(at.Send(tag));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WaitForLines(started, 4));
  const std::string busy =
      "tagomat: four commands are still running; presentations are not handed to the command "
      "until one ends\n";
  ASSERT_TRUE(WaitFor([&] { return ReadWhole(errors).find(busy) != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return CommandsOf(program.pid()).empty(); }, 5s));
  EXPECT_EQ(Lines(ReadWhole(started)).size(), 4u);
  ASSERT_TRUE(at.Send(kA));
  ASSERT_TRUE(WaitForLines(started, 5));
  StopByTerm(program);
  EXPECT_EQ(Lines(ReadWhole(started)).back(), kA);
  EXPECT_EQ(Occurrences(ReadWhole(errors), busy), 1u);
}

TEST(Commands, AFailureIsToldWithItsStatus) {
  struct Case {
    const char* command;
    std::string message;
  };
  const Case cases[] = {
      {"exit 3", "tagomat: the command for " + kA + " ended with status 3\n"},
      {"kill -KILL $$", "tagomat: the command for " + kA + " was ended by signal 9 (Killed)\n"},
      {"true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    OnAReader at;
    ASSERT_TRUE(at.Start({"--no-picture", "--exec", c.command}));
    ASSERT_TRUE(at.Send(kA));
    WaitFor([&] { return !c.message.empty() && !ReadWhole(at.errors()).empty(); }, 2s);
    std::this_thread::sleep_for(200ms);
    StopByTerm(at.program());
    EXPECT_EQ(ReadWhole(at.errors()), c.message);
  }
}

// The process that starts the commands is the program's: when it goes, the
// program says so once, reaps it and goes on logging.
TEST(Commands, WhenTheStarterGoesTheProgramGoesOn) {
  OnAReader at;
  const fs::path log = at.dir() / "log";
  const fs::path errors = at.errors();
  ASSERT_TRUE(at.Start({"--no-picture", "--log", log.string(), "--exec", "true"}));
  Program& program = at.program();
  const std::vector<Child> children = ChildrenOf(program.pid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name, "tagomat-exec");
  ASSERT_EQ(kill(children[0].pid, SIGKILL), 0);
  const std::string gone =
      "tagomat: the process that starts the commands has ended; presentations are no longer "
      "handed to the command\n";
  ASSERT_TRUE(WaitFor([&] { return ReadWhole(errors) == gone; })) << ReadWhole(errors);
  EXPECT_TRUE(WaitFor([&] { return ChildrenOf(program.pid()).empty(); }, 1s)) << "not reaped";
  for (const std::string& tag : {kA, kB}) {
    ASSERT_TRUE(at.Send(tag));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WaitForLines(log, 3));
  StopByTerm(program);
  EXPECT_EQ(ReadWhole(errors), gone);
}

// The values reach the command in its environment and nowhere else: a port
// whose name is shell code, and a value of the same name the program was
// started with, change nothing of what runs.
TEST(Commands, ValuesOnlyInTheEnvironment) {
  OnAReader at;
  const fs::path& dir = at.dir();
  const std::string port =
      (dir / "a;touch pwned1 $(touch pwned2) `touch pwned3` \"q\" 'r'").string();
  fs::create_symlink(at.line().slavePath(), port);
  ASSERT_TRUE(at.Start({"--no-picture", "--exec",
                        "env | grep '^TAGOMAT_' | sort >values; readlink /proc/self/fd/0 >input"},
                       {"TAGOMAT_ID=$(touch pwned4)", "TAGOMAT_PORT=`touch pwned5`"}, port));
  ASSERT_TRUE(at.Send(kA));
  ASSERT_TRUE(WaitFor([&] { return !ReadWhole(dir / "input").empty(); }));
  StopByTerm(at.program());
  EXPECT_EQ(ReadWhole(dir / "values"),
            "TAGOMAT_COUNT=1\nTAGOMAT_DEC40=0004886718345\nTAGOMAT_DEZ10=0591751049\n"
            "TAGOMAT_EVENT=new\nTAGOMAT_ID=0123456789\nTAGOMAT_PORT=" +
                port + "\nTAGOMAT_W26=069,26505\n");
  EXPECT_EQ(ReadWhole(dir / "input"), "/dev/null\n");
  for (const char* marker : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"})
    EXPECT_FALSE(fs::exists(dir / marker)) << marker;
}

// --raw: each burst on standard error with the time, sixteen bytes a line,
// the bytes outside any frame in square brackets.
TEST(RawLine, EveryByteWithTheSkippedOnesInBrackets) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // after the time, or after a line's blank start
  };
  const std::string frameA = "FF FF 01 23 45 67 89";
  const Case cases[] = {
      {"a line end before a frame", "\r\n" + Frame(kA), {"[0D 0A] " + frameA}},
      {"a lone 255 is no marker", "\x12\xFF\x34" + Frame(kA), {"[12 FF 34] " + frameA}},
      {"a 255 before silence", "\x12\xFF", {"[12 FF]"}},
      {"255s inside the identifier are data",
       Frame("FFFF00FFFF") + "\x01",
       {"FF FF FF FF 00 FF FF [01]"}},
      {"seventeen bytes: two lines, the bracket closed and opened again",
       std::string(10, '\x55') + Frame(kA),
       {"[55 55 55 55 55 55 55 55 55 55] FF FF 01 23 45 67", "89"}},
      {"junk across the line's end",
       Frame(kA) + std::string(12, '\x33'),
       {frameA + " [33 33 33 33 33 33 33 33 33]", "[33 33 33]"}},
  };
  OnAReader at;
  const fs::path errors = at.errors();
  ASSERT_TRUE(at.Start({"--raw", "--no-picture"}));
  const std::regex timed(R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}  (.*))");
  const std::regex continued(R"( {14}(.*))");
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(at.line().Write(c.bytes));
    ASSERT_TRUE(WaitForLines(errors, seen + c.lines.size())) << ReadWhole(errors);
    std::this_thread::sleep_for(150ms);  // the burst's end: silence on the line
    const std::vector<std::string> lines = Lines(ReadWhole(errors));
    ASSERT_EQ(lines.size(), seen + c.lines.size()) << ReadWhole(errors);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(lines[seen + i], match, i == 0 ? timed : continued))
          << lines[seen + i];
      EXPECT_EQ(match.size() > 1 ? match[1].str() : "", c.lines[i]);
    }
    seen = lines.size();
  }
  StopByTerm(at.program());
}

class NoPicture : public ::testing::TestWithParam<int> {};

// --no-picture with a display at hand: a logger, no window, no text
// picture; without a terminal a stop signal ends it by that signal.
TEST_P(NoPicture, ALoggerWithoutAWindowThatEndsOnAStopSignal) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  OnAReader at;
  const fs::path log = at.dir() / "log";
  ASSERT_TRUE(
      at.Start({"--no-picture", "--log", log.string()}, {"DISPLAY=" + server.displayName()}));
  Program& program = at.program();
  ASSERT_TRUE(at.Send(kA));
  ASSERT_TRUE(WaitForLines(log, 2));
  XReader reader;
  for (int look = 0; look < 5; ++look) {
    EXPECT_EQ(reader.FindWindow("tagomat"), 0u);
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(program.Signal(GetParam()));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(GetParam()));
  const std::regex setUpOnly(at.line().slavePath() +
                             "\nBaud is set to [0-9]*\n\nPress CTRL-C in this window to stop\n");
  EXPECT_TRUE(std::regex_match(program.Output(), setUpOnly)) << program.Output();
  EXPECT_EQ(ReadWhole(at.errors()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, NoPicture, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& param) { return param.param == SIGTERM ? "Term" : "Hup"; });

// The bell, as the X server tells its clients: one XkbBellNotify per
// presentation, none for the frames within one.
TEST(Bell, TheXServersBellWhileTheWindowIsOpen) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  OnAReader at;
  ASSERT_TRUE(at.Start({"--bell"}, {"DISPLAY=" + server.displayName()}));
  XReader reader;
  ASSERT_TRUE(WaitFor([&] { return reader.FindWindow("tagomat") != 0; }, kBound));
  Display* display = reader.display();
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(display, nullptr, &event, &error, &major, &minor));
  XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  XSync(display, False);
  auto bells = [&](std::chrono::milliseconds within) {
    int count = 0;
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
      while (XPending(display) > 0) {
        XEvent next;
        XNextEvent(display, &next);
        const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&next);
        count += next.type == event && xkb->xkb_type == XkbBellNotify ? 1 : 0;
      }
      std::this_thread::sleep_for(10ms);
    }
    return count;
  };
  ASSERT_TRUE(at.Send(kA));
  EXPECT_EQ(bells(700ms), 1);
  ASSERT_TRUE(at.Send(kA));  // the same presentation
  ASSERT_TRUE(at.Send(kB));
  EXPECT_EQ(bells(700ms), 1);
  StopByTerm(at.program());
}

TEST(Bell, TheTerminalsBellWithoutAWindow) {
  PtyPair line;
  ProgramOptions options;
  options.args = {"--bell", "--no-picture", line.slavePath()};
  options.env = {"DISPLAY"};
  Program program(options);
  ASSERT_TRUE(line.WaitForReaderSettings(kBound));
  for (const std::string& tag : {kA, kA, kB}) {
    ASSERT_TRUE(line.Write(Frame(tag)));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(WaitFor([&] { return Occurrences(program.Output(), "\a") == 2; }));
  std::this_thread::sleep_for(300ms);
  StopByTerm(program);
  EXPECT_EQ(Occurrences(program.Output(), "\a"), 2u);
  termios terminal{};
  ASSERT_EQ(tcgetattr(program.terminalSlave(), &terminal), 0);
  ExpectSameModesAndSpeeds(program.initialSettings(), terminal);
}

// The presentation rule as the log shows it, with the reader simulator
// holding a card and with frames written one by one.
struct RuleCase {
  const char* name;
  std::vector<std::string> frames;  // "wait" stands for a pause longer than the gap
  std::vector<std::string> logged;  // "event identifier count" per line
};

class RuleInTheLog : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleInTheLog, OneLinePerPresentation) {
  OnAReader at;
  const fs::path log = at.dir() / "log";
  ASSERT_TRUE(at.Start({"--no-picture", "--log", log.string()}));
  for (const std::string& frame : GetParam().frames) {
    if (frame == "wait") {
      std::this_thread::sleep_for(1300ms);
      continue;
    }
    ASSERT_TRUE(at.Send(frame));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(WaitForLines(log, 1 + GetParam().logged.size()));
  std::this_thread::sleep_for(200ms);
  StopByTerm(at.program());
  std::vector<std::string> logged;
  const std::vector<std::string> lines = Lines(ReadWhole(log));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[i], '\t');
    logged.push_back(fields[1] + " " + fields[2] + " " + fields[3]);
  }
  EXPECT_EQ(logged, GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Presentations, RuleInTheLog,
    ::testing::Values(RuleCase{"ACardHeld", {kA, kA, kA, kA, kA, kA}, {"new " + kA + " 1"}},
                      RuleCase{"TakenAwayAndShownAgain",
                               {kA, kA, "wait", kA, kA},
                               {"new " + kA + " 1", "again " + kA + " 2"}},
                      RuleCase{"TwoCardsAlternating",
                               {kA, kB, kA, kB},
                               {"new " + kA + " 1", "new " + kB + " 1", "again " + kA + " 2",
                                "again " + kB + " 2"}},
                      RuleCase{"ASingleMisreadFrame",
                               {kA, kA, kB, kA, kA},
                               {"new " + kA + " 1", "new " + kB + " 1", "again " + kA + " 2"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The simulator holds a card: twenty frames at ten a second are one
// presentation.
TEST(RuleInTheLogFromTheSimulator, AHeldCardIsOnePresentation) {
  TempDir dir;
  ProgramOptions simulator;
  simulator.executable = TAGSIM_BINARY;
  simulator.args = {"--repeat", "--count", "20", "--rate", "10", kA};
  simulator.stdio = Stdio::kRedirected;
  Program sim(simulator);
  ASSERT_TRUE(sim.WaitForOutput("\n", kBound));
  const std::string device = sim.Output().substr(0, sim.Output().find('\n'));
  const fs::path log = dir.path() / "log";
  Program program(Tagomat({"--no-picture", "--log", log.string(), device}, dir.path() / "errors"));
  ASSERT_TRUE(sim.WaitForExit(kBound).has_value()) << sim.Output();
  ASSERT_TRUE(WaitForLines(log, 2));
  std::this_thread::sleep_for(200ms);
  StopByTerm(program);
  const std::vector<std::string> lines = Lines(ReadWhole(log));
  ASSERT_EQ(lines.size(), 2u) << ReadWhole(log);
  EXPECT_NE(lines[1].find("\tnew\t" + kA + "\t1\t"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tagomat::test
