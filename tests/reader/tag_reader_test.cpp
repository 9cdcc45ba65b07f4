#include "reader/tag_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "reader/serial_port.h"
#include "tests/support/pty.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr int kGap = -1;  // a read that gave nothing within the port's wait

// The byte stream a table row feeds to the reader. Past its end the feed
// gives 255, which ends any search quickly, and notes that it ran dry.
struct Feed {
  const std::vector<int>* bytes = nullptr;
  std::size_t next = 0;
  bool ranDry = false;
};
Feed g_feed;

int FeedByte() {
  if (g_feed.next >= g_feed.bytes->size()) {
    g_feed.ranDry = true;
    return 0xFF;
  }
  return (*g_feed.bytes)[g_feed.next++];
}

struct StreamCase {
  const char* what;
  std::vector<int> bytes;
  std::vector<std::string> tags;  // every stream ends with its last frame
};

TEST(TagFrameReaderTest, FindsFramesInByteStreams) {
  const StreamCase cases[] = {
      {"frame after a zero", {0x00, 0xFF, 0xFF, 0x01, 0x23, 0x45, 0x67, 0x89}, {"0123456789"}},
      {"noise before the marker",
       {0x12, 0x34, 0xFF, 0x56, 0x00, 0xFE, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
       {"AABBCCDDEE"}},
      {"255 inside the identifier", {0xFF, 0xFF, 0x0A, 0xBC, 0x00, 0xFF, 0x12}, {"0ABC00FF12"}},
      {"identifier of 255 only", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"FFFFFFFFFF"}},
      {"fifth byte 255, then one 255 starts the next frame",
       {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x05, 0x06, 0x07, 0x08, 0x09},
       {"01020304FF", "0506070809"}},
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
  for (const StreamCase& c : cases) {
    g_feed = Feed{&c.bytes};
    TagFrameReader reader(&FeedByte);
    EXPECT_EQ(reader.TagText(), "") << c.what;
    for (const std::string& tag : c.tags) {
      reader.AwaitFrameStart();
      reader.ReadIdentifier();
      EXPECT_FALSE(g_feed.ranDry) << c.what;
      EXPECT_EQ(reader.TagText(), tag) << c.what;
    }
    EXPECT_EQ(g_feed.next, c.bytes.size()) << c.what;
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
