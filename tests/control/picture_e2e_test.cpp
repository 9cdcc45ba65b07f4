// The whole program as a user runs it: build/tagomat on a pseudo-terminal
// that plays the reader, with a private X server whose window is read back,
// or with no display at all, where every printed text reaches the terminal.
#include <signal.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_picture.h"
#include "tests/support/frames.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/x_reader.h"
#include "tests/support/xvfb.h"
#include "tools/tag_frame.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr Rgb kRed = kPictureRed;

std::string Id(int n) {
  char text[11];
  std::snprintf(text, sizeof text, "%010X", n);
  return text;
}

ProgramOptions Options(const std::string& device, Stdio stdio, std::vector<std::string> env) {
  ProgramOptions options;
  options.args = {device};
  options.stdio = stdio;
  options.env = std::move(env);
  return options;
}

// The program with its window on a private X server and a pty as its reader.
class InAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.running());
    ASSERT_GE(m_line.master(), 0);
    m_program = std::make_unique<Program>(
        Options(m_line.slavePath(), Stdio::kRedirected, {"DISPLAY=" + m_server.displayName()}));
    ASSERT_TRUE(m_line.WaitForReaderSettings(kBound)) << m_program->Output();
    m_reader = std::make_unique<XReader>();
    ASSERT_TRUE(WaitFor([&] { return (m_window = m_reader->FindWindow("tagomat")) != 0; }, kBound));
  }

  void Send(const std::string& tag) {
    ASSERT_TRUE(m_line.Write(Frame(tag)));
    m_screen.Read(tag);
  }

  // Waits until the window shows what the screen describes.
  void ExpectWindowShows(const Screen& screen) {
    EXPECT_EQ(AwaitPicture(*m_reader, m_window, screen, kBound), "");
  }

  XvfbServer m_server;
  PtyPair m_line;
  std::unique_ptr<Program> m_program;
  std::unique_ptr<XReader> m_reader;
  Window m_window = 0;
  Screen m_screen;
};

TEST_F(InAWindow, ShowsEachTagOnTheGridAndInTheHistory) {
  ExpectWindowShows(m_screen);

  Send("F00000000F");
  ExpectWindowShows(m_screen);

  // A tag read again stays where it is and turns green.
  for (const char* tag : {"AAAAAAAAAA", "BBBBBBBBBB", "AAAAAAAAAA"}) {
    Send(tag);
    ExpectWindowShows(m_screen);
  }

  // Frames sent at once wait in the line and are all shown in turn; the
  // thirty-first distinct tag pushes the oldest out.
  for (int n = 1; n <= 30; ++n)
    Send(Id(0x1000 + n));
  ExpectWindowShows(m_screen);
  EXPECT_EQ(m_screen.history.front(), Id(0x1001));
}

TEST_F(InAWindow, AReaderThatSendsNothingLeavesTheInitialPicture) {
  ExpectWindowShows(m_screen);
  const ExpectedPicture initial(m_screen);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(PictureDifference(initial, m_reader->Read(m_window, 0, 700)), "");
  }
}

// Without a display every printed text reaches standard output as the text
// and a line end, so the whole run can be checked as a transcript.
std::string Transcript(const Screen& screen, bool initial) {
  std::string text;
  for (char digit : screen.digits)
    text += std::string(1, digit) + "\n";
  if (initial) {
    for (char label : std::string("FEDCBA9876543210"))
      text += std::string(1, label) + "\n";
  }
  for (const std::string& entry : screen.history)
    text += entry + "\n";
  return text;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> chunks;  // written in turn, with a pause between them
  std::vector<std::string> tags;    // what the reader should make of them
};

class Headless : public ::testing::TestWithParam<StreamCase> {};

std::string NoDisplayMessage() {
  return std::string("tagomat: no display: DISPLAY is not set; WAYLAND_DISPLAY is not set; '") +
         kNoFramebuffer +
         "': No such file or directory; the identifiers are written to standard output\n";
}

TEST_P(Headless, TranscriptShowsEveryFrame) {
  PtyPair line;
  ASSERT_GE(line.master(), 0);
  // No DISPLAY and no framebuffer device: the display cannot open.
  Program program(Options(line.slavePath(), Stdio::kRedirected, kNoDisplay));
  ASSERT_TRUE(line.WaitForReaderSettings(kBound)) << program.Output();

  Screen screen;
  std::string expected = Transcript(screen, true);
  for (const std::string& tag : GetParam().tags) {
    screen.Read(tag);
    expected += Transcript(screen, false);
  }
  for (const std::string& chunk : GetParam().chunks) {
    ASSERT_TRUE(line.Write(chunk));
    std::this_thread::sleep_for(300ms);
  }
  const std::string noDisplay = NoDisplayMessage();
  program.WaitForOutput(kPressLine + "\n" + noDisplay + expected, kBound);
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGTERM));

  // Standard error shares the pipe: its one line, why no display opened,
  // comes before the picture.
  std::string output = program.Output();
  const std::size_t message = output.find(noDisplay);
  ASSERT_NE(message, std::string::npos) << output;
  output.erase(message, noDisplay.size());
  EXPECT_TRUE(output.starts_with(line.slavePath() + "\nBaud is set to ")) << output;
  const std::size_t picture = output.find(kPressLine + "\n");
  ASSERT_NE(picture, std::string::npos) << output;
  EXPECT_EQ(output.substr(picture + kPressLine.size() + 1), expected);
}

using Bytes = std::string;
INSTANTIATE_TEST_SUITE_P(
    Streams, Headless,
    ::testing::Values(StreamCase{"MarkerAfterOtherBytes",
                                 {Bytes("\x00\xFF\xFF\x01\x23\x45\x67\x89", 8)},
                                 {"0123456789"}},
                      StreamCase{"ByteOf255InsideTheIdentifier",
                                 {Bytes("\xFF\xFF\x0A\xBC\x00\xFF\x12", 7)},
                                 {"0ABC00FF12"}},
                      // The fifth byte's 255 is data: the next frame is read
                      // from its own marker, not one byte early.
                      StreamCase{"LastIdentifierByteOf255LeavesTheNextFrameWhole",
                                 {"\xFF\xFF\x11\x22\x33\x44\xFF\xFF\xFF\x55\x66\x77\x88\x99"},
                                 {"11223344FF", "5566778899"}},
                      StreamCase{"ALone255StartsNoFrame",
                                 {"\x12\xFF\x34\xFF\xFF\x0A\x0B\x0C\x0D\x0E"},
                                 {"0A0B0C0D0E"}},
                      // Each 70 ms without a byte inside a frame reads as 00.
                      StreamCase{"AGapInsideAFrameGivesZeroBytes",
                                 {"\xFF\xFF\x12\x34", "\xFF\xFF\x21\x43\x65\x87\xA9"},
                                 {"1234000000", "21436587A9"}},
                      StreamCase{"RepeatedAndDistinctTags",
                                 {Frame("AAAAAAAAAA") + Frame("BBBBBBBBBB") + Frame("AAAAAAAAAA") +
                                  Frame("0000000001")},
                                 {"AAAAAAAAAA", "BBBBBBBBBB", "AAAAAAAAAA", "0000000001"}}),
    [](const auto& param) { return std::string(param.param.name); });

// CTRL-C once the window is open ends the program by SIGINT with the
// terminal as it was, cleared unless it is exactly as high as the text grid.
TEST(StopInAWindow, CtrlCRestoresTheTerminalAndClearsItUnlessItIs87RowsHigh) {
  for (unsigned short rows : {static_cast<unsigned short>(24), static_cast<unsigned short>(87)}) {
    SCOPED_TRACE(rows);
    XvfbServer server;
    ASSERT_TRUE(server.running());
    PtyPair line;
    ProgramOptions options =
        Options(line.slavePath(), Stdio::kForegroundTerminal, {"DISPLAY=" + server.displayName()});
    options.rows = rows;
    Program program(options);
    ASSERT_TRUE(program.WaitForOutput("Press CTRL-C", kBound)) << program.Output();
    ASSERT_TRUE(program.WriteKeys(" "));  // cuts the pause short
    // The window is mapped while the display opens; once the picture is in
    // it the display is open and the text rows are those of the window.
    XReader reader;
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = reader.FindWindow("tagomat")) != 0; }, kBound));
    ASSERT_TRUE(WaitFor(
        [&] {
          const WindowPicture picture = reader.Read(window, 100, 1);
          return picture.width == 900 && picture.at(100, 0) == kRed;
        },
        kBound));
    const std::size_t before = program.Output().size();

    ASSERT_TRUE(program.WriteKeys("\x03"));
    ASSERT_EQ(program.WaitForExit(kBound), ExitStatus::KilledBy(SIGINT));
    termios after{};
    tcgetattr(program.terminalSlave(), &after);
    const termios& initial = program.initialSettings();
    EXPECT_EQ(after.c_lflag, initial.c_lflag);
    EXPECT_EQ(after.c_iflag, initial.c_iflag);
    EXPECT_EQ(after.c_oflag, initial.c_oflag);
    const bool cleared = program.Output().find("\x1b[2J", before) != std::string::npos;
    EXPECT_EQ(cleared, rows != 87);
  }
}

}  // namespace
}  // namespace tagomat::test
