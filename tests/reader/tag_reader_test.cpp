#include "reader/tag_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "reader/serial_port.h"
#include "tests/support/pty.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr int kGap = -1;  // a read that gave nothing within the port's wait

constexpr int kHangUp = -2;  // the line went away there
using Clock = std::chrono::steady_clock;

// The byte stream a table row feeds to the reader, as the reader's source:
// a read gives as many bytes as were asked for up to the next gap or
// hang-up. Past its end the feed gives 255, which ends any search quickly,
// and notes that it ran dry.
struct Feed {
  const std::vector<int>* bytes = nullptr;
  std::size_t next = 0;
  bool ranDry = false;

  SourceRead Read(std::uint8_t* into, int most) {
    const std::vector<int>& stream = *bytes;
    if (next >= stream.size()) {
      ranDry = true;
      into[0] = 0xFF;
      return {1, false};
    }
    if (stream[next] < 0)
      return {0, stream[next++] == kHangUp};
    int count = 0;
    while (count < most && next < stream.size() && stream[next] >= 0)
      into[count++] = static_cast<std::uint8_t>(stream[next++]);
    return {count, false};
  }
  ByteSource Source() {
    return [this](std::uint8_t* into, int most) { return Read(into, most); };
  }
};

struct StreamCase {
  const char* what;
  std::vector<int> bytes;
  std::vector<std::string> tags;  // every stream ends with its last frame
};

// Each stream ends with the last byte of its last frame.
const std::vector<StreamCase>& StreamCases() {
  static const std::vector<StreamCase> cases = {
      {"frame after a zero", {0x00, 0xFF, 0xFF, 0x01, 0x23, 0x45, 0x67, 0x89}, {"0123456789"}},
      {"noise before the marker",
       {0x12, 0x34, 0xFF, 0x56, 0x00, 0xFE, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
       {"AABBCCDDEE"}},
      {"255 inside the identifier", {0xFF, 0xFF, 0x0A, 0xBC, 0x00, 0xFF, 0x12}, {"0ABC00FF12"}},
      {"identifier of 255 only", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"FFFFFFFFFF"}},
      // A fifth byte of 255 is data only: it once paired with the next
      // frame's first 255, which read that frame one byte early.
      {"fifth byte 255, then a frame with its own marker",
       {0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0x55, 0x66, 0x77, 0x88, 0x99},
       {"11223344FF", "5566778899"}},
      {"a lone 255 between frames",
       {0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0x00, 0xFF, 0xFF, 0x66, 0x77, 0x88, 0x99,
        0xAA},
       {"1122334455", "66778899AA"}},
      {"255 255 255 takes the third as data",
       {0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04},
       {"FF01020304"}},
      {"the first byte alone makes no marker",
       {0xFF, 0x01, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50},
       {"1020304050"}},
      {"a gap inside the frame gives a 00 byte",
       {0xFF, 0xFF, 0x01, kGap, 0x02, 0x03, 0x04},
       {"0100020304"}},
      {"gaps fill the frame, later bytes go to the next search",
       {0xFF, 0xFF, 0x01, 0x02, kGap, kGap, kGap, 0x03, 0xFF, 0xFF, 0x04, 0x05, 0x06, 0x07, 0x08},
       {"0102000000", "0405060708"}},
      {"a gap between two 255s breaks the marker",
       {kGap, 0xFF, kGap, 0xFF, 0x42, 0xFF, 0xFF, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B},
       {"0F1E2D3C4B"}},
  };
  return cases;
}

TEST(TagFrameReaderTest, FindsFramesInByteStreams) {
  for (const StreamCase& c : StreamCases()) {
    Feed feed{&c.bytes};
    TagFrameReader reader(feed.Source());
    EXPECT_EQ(reader.TagText(), "") << c.what;
    for (const std::string& tag : c.tags) {
      reader.AwaitFrameStart();
      EXPECT_TRUE(reader.ReadIdentifier()) << c.what;
      EXPECT_FALSE(feed.ranDry) << c.what;
      EXPECT_EQ(reader.TagText(), tag) << c.what;
    }
    EXPECT_EQ(feed.next, c.bytes.size()) << c.what;
  }
}

// A hang-up cuts a frame off: what came of it is never shown, and a marker
// byte from before it never pairs with one after it.
TEST(TagFrameReaderTest, DropsWhatAHangUpCutOff) {
  struct HangUpCase {
    const char* what;
    std::vector<int> bytes;
    // For each frame read: whether it came whole, and TagText afterwards.
    std::vector<std::pair<bool, std::string>> frames;
  };
  const HangUpCase cases[] = {
      {"inside the identifier",
       {0xFF, 0xFF, 0x01, 0x23, kHangUp, 0xFF, 0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E},
       {{false, ""}, {true, "0A0B0C0D0E"}}},
      {"after a frame, inside the next",
       {0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF, 0x66, kHangUp, 0xFF, 0xFF, 0x01, 0x02,
        0x03, 0x04, 0x05},
       {{true, "1122334455"}, {false, "1122334455"}, {true, "0102030405"}}},
      {"between the two marker bytes",
       {0xFF, kHangUp, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0x40,
        0x50},
       {{true, "1020304050"}}},
  };
  for (const HangUpCase& c : cases) {
    Feed feed{&c.bytes};
    TagFrameReader reader(feed.Source());
    for (const auto& [whole, shown] : c.frames) {
      reader.AwaitFrameStart();
      EXPECT_EQ(reader.ReadIdentifier(), whole) << c.what;
      EXPECT_EQ(reader.TagText(), shown) << c.what;
    }
    EXPECT_FALSE(feed.ranDry) << c.what;
    EXPECT_EQ(feed.next, c.bytes.size()) << c.what;
  }
}

// A slow line: the stream's bytes 20 ms apart; a gap makes 105 ms of silence
// between two bytes, half-way between one 70 ms wait running out and two, so
// that a reader or a sender some 30 ms late still sees exactly one.
// Past the stream's end bursts of 255 follow, as in the feed above, so that a
// search the stream left unfinished ends instead of waiting for ever. A byte
// written well after its time (a loaded machine) makes a gap the stream does
// not have; the line says so, and such a run proves nothing either way.
class SlowLine {
 public:
  SlowLine(const PtyPair& pty, const std::vector<int>& bytes)
      : m_thread([this, &pty, &bytes] { Send(pty, bytes); }) {}
  ~SlowLine() { Finish(); }

  // Ends the line; true when every byte of the stream went out on time.
  bool Finish() {
    m_done = true;
    if (m_thread.joinable())
      m_thread.join();
    return !m_late;
  }

 private:
  static constexpr auto kLate = 10ms;

  void Send(const PtyPair& pty, const std::vector<int>& bytes) {
    auto due = Clock::now();
    for (int byte : bytes) {
      due += byte == kGap ? 85ms : 20ms;
      std::this_thread::sleep_until(due);
      if (Clock::now() - due > kLate)
        m_late = true;
      if (byte != kGap)
        pty.Write(std::string(1, static_cast<char>(byte)));
    }
    for (const auto end = due + 500ms; !m_done; std::this_thread::sleep_for(20ms)) {
      if (Clock::now() >= end)
        pty.Write(std::string(7, '\xFF'));
    }
  }

  std::atomic<bool> m_done{false};
  std::atomic<bool> m_late{false};
  std::thread m_thread;
};

volatile std::sig_atomic_t g_resizes = 0;
extern "C" void CountResize(int) {
  g_resizes = g_resizes + 1;
}

// Size-change signals at the reading thread, every period, as a terminal
// being resized sends them; the handler is installed as the program's is.
class ResizeStorm {
 public:
  explicit ResizeStorm(std::chrono::milliseconds period) : m_target(pthread_self()) {
    struct sigaction counting {};
    counting.sa_handler = CountResize;
    sigemptyset(&counting.sa_mask);
    counting.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &counting, &m_previous);
    m_thread = std::thread([this, period] {
      while (!m_done) {
        pthread_kill(m_target, SIGWINCH);
        std::this_thread::sleep_for(period);
      }
    });
  }
  ~ResizeStorm() {
    m_done = true;
    m_thread.join();
    sigaction(SIGWINCH, &m_previous, nullptr);
  }

 private:
  pthread_t m_target;
  struct sigaction m_previous {};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Every stream of the table again, over a real line whose bytes come slowly
// while the terminal is being resized: a signal that cuts the port's wait
// short must not count as a missing byte, at the marker or in the identifier.
TEST(TagFrameReaderTest, ReadsSlowFramesThroughResizeStorms) {
  constexpr int kAttempts = 3;
  std::string late;
  for (auto period : {50ms, 10ms}) {
    for (const StreamCase& c : StreamCases()) {
      SCOPED_TRACE(std::string(c.what) + ", a resize every " + std::to_string(period.count()) +
                   " ms");
      std::vector<std::string> shown;
      bool onTime = false;
      for (int attempt = 0; attempt < kAttempts && !onTime; ++attempt) {
        PtyPair pty;
        ASSERT_EQ(OpenSerialPort(pty.slavePath() + kReaderLineOptions, kReaderFileNumber),
                  kPortOpened);
        ASSERT_TRUE(pty.WaitForReaderSettings(2s));
        TagFrameReader reader;
        g_resizes = 0;
        shown.clear();
        {
          ResizeStorm storm(period);
          SlowLine line(pty, c.bytes);
          for (std::size_t i = 0; i < c.tags.size(); ++i) {
            reader.AwaitFrameStart();
            reader.ReadIdentifier();
            shown.push_back(reader.TagText());
          }
          onTime = line.Finish();
        }
        EXPECT_GT(g_resizes, 0);
        CloseAllPorts();
      }
      if (onTime)
        EXPECT_EQ(shown, c.tags);
      else
        late += std::string("\n  ") + c.what;
    }
  }
  if (!late.empty())
    GTEST_SKIP() << "the machine was too loaded to send these streams on time:" << late;
}

// Every stream of the table without gaps, written at once to a real line
// with a tail after its last frame: the reader takes several bytes per read,
// yet leaves the tail in the system's queue, just as reads of one byte would.
TEST(TagFrameReaderTest, ReadsSeveralBytesAtOnceButNeverPastAFrame) {
  const std::string tail("\xFF\x12\xFF", 3);
  for (const StreamCase& c : StreamCases()) {
    if (std::find(c.bytes.begin(), c.bytes.end(), kGap) != c.bytes.end())
      continue;
    SCOPED_TRACE(c.what);
    PtyPair pty;
    ASSERT_EQ(OpenSerialPort(pty.slavePath() + kReaderLineOptions, kReaderFileNumber), kPortOpened);
    ASSERT_TRUE(pty.WaitForReaderSettings(2s));
    std::string stream;
    for (int byte : c.bytes)
      stream += static_cast<char>(byte);
    ASSERT_TRUE(pty.Write(stream + tail));
    std::this_thread::sleep_for(20ms);  // all of it in the queue before the first read

    int reads = 0;
    ByteSource port = PortByteSource(kReaderFileNumber);
    TagFrameReader reader([&](std::uint8_t* into, int most) {
      ++reads;
      return port(into, most);
    });
    for (const std::string& tag : c.tags) {
      reader.AwaitFrameStart();
      ASSERT_TRUE(reader.ReadIdentifier());
      EXPECT_EQ(reader.TagText(), tag);
    }
    EXPECT_LT(reads, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(ReadPort(kReaderFileNumber, 100), tail);
    CloseAllPorts();
  }
}

// The same decoding over a real line, through ReadPort, including the port's
// own 70 ms gaps inside a frame that stops short.
TEST(TagFrameReaderTest, ReadsFramesFromThePort) {
  PtyPair pty;
  ASSERT_EQ(OpenSerialPort(pty.slavePath() + kReaderLineOptions, kReaderFileNumber), kPortOpened);
  ASSERT_TRUE(pty.WaitForReaderSettings(2s));
  TagFrameReader reader;

  ASSERT_TRUE(pty.Write(std::string("\x00\xFF\xFF\x01\x23\x45\x67\x89", 8)));
  reader.AwaitFrameStart();
  reader.ReadIdentifier();
  EXPECT_EQ(reader.TagText(), "0123456789");

  ASSERT_TRUE(pty.Write(std::string("\x42\xFF\xFF\xAB\xCD", 5)));
  reader.AwaitFrameStart();
  reader.ReadIdentifier();
  EXPECT_EQ(reader.TagText(), "ABCD000000");
  CloseAllPorts();
}

}  // namespace
}  // namespace tagomat::test
