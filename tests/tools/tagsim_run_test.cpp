// The built tagsim as users and scripts run it: its errors, and the frames
// that arrive on its pseudo-terminal or on a serial port.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/support/frames.h"
#include "tests/support/pty.h"
#include "tests/tools/sim_process.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

// An upper limit against hanging, not a usual waiting time: the waits return as soon as their
// event comes.
constexpr auto kGenerous = 10s;

// Gives -1 for a time-out and for an end by a signal, which no real exit status (0 to 255) can
// equal.
int ExitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(TagsimCommandLine, BadInputGetsOneLineAndAStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // Status 2 stands for arguments refused before a line is opened, 1 for a device or link that
  // fails when tagsim tries to use it. /dev/null can be opened but is no terminal, hence its
  // different error text.
  const Case cases[] = {
      {{}, 2, "tagsim: nothing to send: give identifiers, - or --random (see tagsim --help)"},
      {{"012345678"},
       2,
       "tagsim: not an identifier (ten hexadecimal digits expected): \"012345678\""},
      {{"0123456789", "01234567xy"},
       2,
       "tagsim: not an identifier (ten hexadecimal digits expected): \"01234567xy\""},
      {{"--frobnicate", "0123456789"},
       2,
       "tagsim: unknown option --frobnicate (see tagsim --help)"},
      {{"--rate", "0", "0123456789"},
       2,
       "tagsim: --rate needs a number of frames per second above 0 and at most 10000, not \"0\""},
      {{"--rate=fast", "0123456789"},
       2,
       "tagsim: --rate needs a number of frames per second above 0 and at most 10000, not "
       "\"fast\""},
      {{"--count", "-3", "0123456789"},
       2,
       "tagsim: --count needs a whole number of frames above 0, not \"-3\""},
      {{"0123456789", "--count"}, 2, "tagsim: option --count needs a value"},
      {{"--junk=yes", "--random"}, 2, "tagsim: option --junk takes no value"},
      {{"-", "0123456789"},
       2,
       "tagsim: - (identifiers from standard input) cannot be combined with identifiers, "
       "--random or --repeat"},
      {{"--device", "/dev/ttyS0", "--link", "/tmp/x", "--random"},
       2,
       "tagsim: --link names the pseudo-terminal and cannot be used with --device"},
      {{"--device", "/nonexistent/ttyUSB9", "0123456789"},
       1,
       "tagsim: cannot open serial port /nonexistent/ttyUSB9: No such file or directory"},
      {{"--device", "/dev/null", "0123456789"},
       1,
       "tagsim: cannot open serial port /dev/null: Inappropriate ioctl for device"},
      {{"--link", "/nonexistent/dir/tag", "--random"},
       1,
       "tagsim: cannot create link /nonexistent/dir/tag: No such file or directory"},
  };
  for (const Case& c : cases) {
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.Started());
    int status = ExitCode(sim.Wait(kGenerous));
    // Read after the end of the process, as Errors() runs to end of file. The short message fits
    // in the pipe, so tagsim does not block on it meanwhile.
    std::string errors = sim.Errors();
    std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(status, c.status) << label;
    EXPECT_EQ(errors, c.error + "\n") << label;
  }
}

TEST(TagsimCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    // The unknown option after the help option must not turn the result into a usage error.
    SimProcess sim({help, "--frobnicate"});
    EXPECT_EQ(ExitCode(sim.Wait(kGenerous)), 0);
    std::string output = sim.Output();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(output.rfind("Usage: tagsim ", 0), 0u) << output;
    EXPECT_NE(output.find("--device PATH"), std::string::npos);
    EXPECT_EQ(sim.Errors(), "");
  }
  SimProcess sim({"--version"});
  EXPECT_EQ(ExitCode(sim.Wait(kGenerous)), 0);
  EXPECT_EQ(sim.Output(), std::string("tagsim ") + TAGOMAT_VERSION + "\n");
}

// Starts tagsim on a pty and opens its device side as a reader does.
struct PtyRun {
  // The path stays empty if no line comes in time, which the tests notice when they check it or
  // open it. Once it is set, a link asked for exists too, because tagsim prints the path after
  // making the link.
  explicit PtyRun(const std::vector<std::string>& args) : sim(args) {
    if (auto line = sim.FirstLine(kGenerous))
      path = *line;
  }
  SimProcess sim;
  std::string path;
};

TEST(TagsimPty, SendsTheGivenFramesExactlyAndEnds) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"--rate", "50", "0123456789", "abcdef00ff"}, Frame("0123456789") + Frame("ABCDEF00FF")},
      {{"--rate", "50", "--count", "1", "0123456789", "abcdef00ff"}, Frame("0123456789")},
      {{"--rate", "50", "--repeat", "--count", "5", "0A0B0C0D0E", "1122334455"},
       Frame("0A0B0C0D0E") + Frame("1122334455") + Frame("0A0B0C0D0E") + Frame("1122334455") +
           Frame("0A0B0C0D0E")},
  };
  for (const Case& c : cases) {
    PtyRun run(c.args);
    ASSERT_EQ(run.path.rfind("/dev/pts/", 0), 0u) << run.path;
    // Setting the line up is what lets tagsim start, so no frame is sent before this reader is
    // there.
    ReaderEnd reader(run.path);
    ASSERT_TRUE(reader.Opened());
    // Read past the expected bytes, to see that nothing more comes.
    EXPECT_EQ(reader.Read(c.expected.size() + 1, kGenerous), c.expected);
    // Comes after the reading: tagsim stays while its reader takes bytes, but gives up after two
    // seconds without progress, and what is still queued goes with the pty.
    EXPECT_EQ(ExitCode(run.sim.Wait(kGenerous)), 0);
  }
}

// Counts the waiting bytes without taking them. If the call fails, the -1 remains and does not
// pass for an empty queue.
int PendingInput(const ReaderEnd& reader) {
  int pending = -1;
  ioctl(reader.Fd(), FIONREAD, &pending);
  return pending;
}

// tagomat runs stty on the line before it opens and flushes it; frames sent
// in between would be lost, so only the reader's own set-up may start them.
TEST(TagsimPty, WaitsUntilAReaderHasSetTheLineUp) {
  PtyRun run({"0123456789"});
  ReaderEnd reader(run.path, /*setUp=*/false);
  ASSERT_TRUE(reader.Opened());
  std::string stty = "stty -F '" + run.path + "' cs8 -cstopb raw speed 19200 >/dev/null";
  ASSERT_EQ(std::system(stty.c_str()), 0);
  // Long enough for about 15 of tagsim's looks at the line, one every 20 ms, so a start that came
  // too early would show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(PendingInput(reader), 0) << "sent before the reader had set the line up";
  reader.SetUp();
  // SetUp() throws away queued input, so this frame must have been sent after the flush.
  EXPECT_EQ(reader.Read(7, kGenerous), Frame("0123456789"));
}

// Raw at the pty's own speed is not how tagomat sets the line up; only
// --no-wait sends on it.
TEST(TagsimPty, NoWaitSendsWithoutTheReadersSetUp) {
  PtyRun run({"--no-wait", "--repeat", "--rate", "50", "0123456789"});
  ReaderEnd reader(run.path, /*setUp=*/false);
  ASSERT_TRUE(reader.Opened());
  termios settings{};
  tcgetattr(reader.Fd(), &settings);
  cfmakeraw(&settings);
  tcsetattr(reader.Fd(), TCSANOW, &settings);
  auto frames = DecodeFrames(reader.Read(7 * 6, kGenerous));
  // The first bytes may be sent before the line is raw, and the reading may begin inside a frame.
  // Of the 42 bytes asked for, enough for six frames, only five whole frames are therefore
  // required.
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames.back(), "0123456789");
}

TEST(TagsimPty, JunkBetweenFramesHoldsNoStartMarker) {
  // The second identifier ends in 255, so junk after it must not begin with 255.
  const std::vector<std::string> ids = {"0123456789", "00000000FF", "FFFFFFFFFF"};
  PtyRun run({"--rate", "200", "--junk", "--repeat", "--count", "30", ids[0], ids[1], ids[2]});
  ReaderEnd reader(run.path);
  // Far more than can come: 30 frames and 29 gaps of at most 8 bytes make 442. Read() thus returns
  // when tagsim ends and the line hangs up.
  std::string stream = reader.Read(100000, kGenerous);
  EXPECT_EQ(ExitCode(run.sim.Wait(kGenerous)), 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i)
    expected.push_back(ids[i % ids.size()]);
  // Comparing the whole list also catches a marker formed by junk, which would add a frame or
  // shift the bytes of one.
  EXPECT_EQ(DecodeFrames(stream), expected);
  EXPECT_GE(stream.size(), 30 * 7 + 29) << "one junk byte at least between frames";
  // Junk goes only between frames, so the stream must begin with the first marker.
  EXPECT_EQ(stream.substr(0, 7), Frame("0123456789"));
}

TEST(TagsimPty, RandomSendsNewIdentifiersForEver) {
  PtyRun run({"--rate", "100", "--random"});
  ReaderEnd reader(run.path);
  std::string stream = reader.Read(7 * 20, kGenerous);
  auto frames = DecodeFrames(stream);
  // Nothing separates these frames. The count comes out right because random identifiers never end
  // in 255; otherwise DecodeFrames() would pair that byte with the next marker and slip by one.
  EXPECT_EQ(frames.size(), 20u);
  EXPECT_NE(frames.front(), frames.back());
  EXPECT_FALSE(run.sim.Wait(0ms)) << "--random without --count goes on";
}

TEST(TagsimPty, StandardInputLinesAreSentAsTheyCome) {
  PtyRun run({"-"});
  ReaderEnd reader(run.path);
  ASSERT_TRUE(run.sim.WriteInput("0123456789\n"));
  // Read while the input is still open, which shows that a line is sent without waiting for end of
  // file.
  EXPECT_EQ(reader.Read(7, kGenerous), Frame("0123456789"));
  // A bad line is reported and skipped; blank lines are passed over.
  ASSERT_TRUE(run.sim.WriteInput("not-a-tag\n\n  abcdefABCD \r\n"));
  EXPECT_EQ(reader.Read(7, kGenerous), Frame("ABCDEFABCD"));
  // The last line needs no line end.
  ASSERT_TRUE(run.sim.WriteInput("1122334455"));
  // Only now can the last identifier go out: tagsim holds an unfinished line back until end of
  // file completes it.
  run.sim.CloseInput();
  EXPECT_EQ(reader.Read(8, kGenerous), Frame("1122334455"));
  EXPECT_EQ(ExitCode(run.sim.Wait(kGenerous)), 1) << "a bad line makes the status 1";
  EXPECT_EQ(run.sim.Errors(),
            "tagsim: not an identifier (ten hexadecimal digits expected): \"not-a-tag\"\n");
}

TEST(TagsimPty, LinkIsMadeAndRemovedWhenStopped) {
  char folder[] = "/tmp/tagsim-link-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string link = std::string(folder) + "/reader";
  // The second round uses the same link name, and making a link fails if the name exists, so it
  // also depends on the first round's removal.
  for (int signal : {SIGTERM, SIGINT}) {
    PtyRun run({"--link", link, "--random"});
    ASSERT_FALSE(run.path.empty());
    char target[256] = {};
    // readlink() adds no end to the string. The zeroed array and the one byte kept back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(run.path, target);
    run.sim.Signal(signal);
    auto status = run.sim.Wait(kGenerous);
    ASSERT_TRUE(status);
    // After its clean-up tagsim raises the signal again with the default action, so the wait
    // status must show a death by that signal and not an exit status.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    struct stat info {};
    // lstat() looks at the link itself. stat() would follow it to a pty that is gone and fail even
    // with the link left behind.
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "link left behind after signal " << signal;
  }
  rmdir(folder);
}

// --device on the slave side of the test's own pty: the settings arrive on the
// line, the frames on the master.
TEST(TagsimDevice, SetsTheLineUpAndWritesFrames) {
  PtyPair pty;
  ASSERT_GE(pty.master(), 0);
  // Starts from settings opposite to the wanted ones (line mode, echo, flow control, 9600 baud),
  // so that the checks below cannot pass unless tagsim changed them.
  termios before = pty.SlaveSettings();
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= IXON | IXOFF | ICRNL;
  cfsetspeed(&before, B9600);
  tcsetattr(pty.slave(), TCSANOW, &before);

  SimProcess sim({"--device", pty.slavePath(), "0123456789", "00FF00FF00"});
  EXPECT_EQ(ExitCode(sim.Wait(kGenerous)), 0) << sim.Errors();
  EXPECT_EQ(sim.Output(), pty.slavePath() + "\n");

  // The settings can still be read after tagsim has ended because the test keeps its own slave
  // side open.
  termios after = pty.SlaveSettings();
  EXPECT_EQ(cfgetispeed(&after), B19200);
  EXPECT_EQ(cfgetospeed(&after), B19200);
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
  // Output processing could change identifier bytes on their way, such as 0x0A into 0x0D 0x0A.
  EXPECT_EQ(after.c_oflag & OPOST, 0u);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  std::string received;
  char buffer[64];
  ssize_t got;
  // The size is checked first: after both frames, 2 * 7 = 14 bytes, another read would block,
  // since the slave side is still open and no hang-up comes.
  while (received.size() < 14 && (got = read(pty.master(), buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<std::size_t>(got));
  EXPECT_EQ(received, Frame("0123456789") + Frame("00FF00FF00"));
}

}  // namespace
}  // namespace tagomat::test
