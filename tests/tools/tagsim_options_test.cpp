// The pure rules of tagsim: identifiers, the order of frames, junk bytes.
#include "tools/tagsim_options.h"

#include <gtest/gtest.h>

namespace tagomat::test {
namespace {

// "0x23456789" and "01234 6789" have the right length of ten, so they must fail on a character
// that is no digit. Blanks are ignored only around the identifier, not inside it.
TEST(ParseTagId, AcceptsTenHexDigitsOfEitherCase) {
  struct Case {
    const char* text;
    std::optional<TagId> expected;
  };
  const Case cases[] = {
      {"0123456789", TagId{0x01, 0x23, 0x45, 0x67, 0x89}},
      {"abcdefABCD", TagId{0xAB, 0xCD, 0xEF, 0xAB, 0xCD}},
      {"FFFFFFFFFF", TagId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"  00000000ff\r", TagId{0, 0, 0, 0, 0xFF}},  // a line from a DOS file
      {"012345678", std::nullopt},
      {"0123456789A", std::nullopt},
      {"01234G6789", std::nullopt},
      {"0x23456789", std::nullopt},
      {"01234 6789", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseTagId(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FrameBytes, IsTheMarkerThenTheIdentifier) {
  // The length 7 is given because the identifier holds a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(FrameBytes({0x0A, 0xBC, 0x00, 0xFF, 0x12}),
            std::string("\xFF\xFF\x0A\xBC\x00\xFF\x12", 7));
}

// The limit is needed because a sequence can be endless. Fewer identifiers than the limit mean
// that the sequence ended by itself.
std::vector<TagId> Take(FrameSequence& sequence, std::size_t most) {
  std::vector<TagId> ids;
  while (ids.size() < most) {
    auto id = sequence.Next();
    if (!id)
      break;
    ids.push_back(*id);
  }
  return ids;
}

const TagId kA{1, 2, 3, 4, 5};
const TagId kB{6, 7, 8, 9, 10};

TEST(FrameSequence, ListIsSentOnceOrCycledWithRepeat) {
  std::mt19937 rng(1);
  SimOptions once;
  once.identifiers = {kA, kB};
  FrameSequence onceSequence(once, rng);
  EXPECT_EQ(Take(onceSequence, 10), (std::vector<TagId>{kA, kB}));

  SimOptions cycled = once;
  cycled.repeat = true;
  FrameSequence cycledSequence(cycled, rng);
  EXPECT_EQ(Take(cycledSequence, 5), (std::vector<TagId>{kA, kB, kA, kB, kA}));
}

TEST(FrameSequence, RandomFollowsEachPassOrIsEndless) {
  std::mt19937 rng(2);
  SimOptions mixed;
  mixed.identifiers = {kA, kB};
  mixed.random = true;
  mixed.repeat = true;
  FrameSequence mixedSequence(mixed, rng);
  // Each pass is kA, kB and one random identifier, so the random ones are at positions 2 and 5.
  auto ids = Take(mixedSequence, 6);
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0], kA);
  EXPECT_EQ(ids[1], kB);
  EXPECT_EQ(ids[3], kA);
  EXPECT_EQ(ids[4], kB);
  EXPECT_NE(ids[2], ids[5]);

  mixed.repeat = false;
  FrameSequence onePass(mixed, rng);
  // One pass without repeat: two listed identifiers and one random one, then nothing.
  EXPECT_EQ(Take(onePass, 10).size(), 3u);

  SimOptions onlyRandom;
  onlyRandom.random = true;
  FrameSequence endless(onlyRandom, rng);
  EXPECT_EQ(Take(endless, 100).size(), 100u);
}

// Junk goes between a frame's last byte and the next frame's marker; the
// reader must find the marker only where the next frame begins.
TEST(JunkBytes, NeverFormsAStartMarker) {
  std::mt19937 rng(3);
  for (int previous : {0x00, 0x7F, 0xFF}) {
    bool sawLone255 = false;
    for (int round = 0; round < 2000; ++round) {
      std::string junk = JunkBytes(rng, static_cast<std::uint8_t>(previous));
      ASSERT_GE(junk.size(), 1u);
      ASSERT_LE(junk.size(), 8u);
      std::string stream = static_cast<char>(previous) + junk + "\xFF\xFF";
      // The first pair found must be the marker itself. With three junk bytes the stream has 1 + 3
      // + 2 = 6 bytes and the pair must be at 4. Junk that begins with 255 after a 255, or ends in
      // 255, would move it forward.
      EXPECT_EQ(stream.find("\xFF\xFF"), stream.size() - 2)
          << "previous " << previous << ", round " << round;
      sawLone255 = sawLone255 || junk.find('\xFF') != std::string::npos;
    }
    EXPECT_TRUE(sawLone255) << "junk should also try the reader with lone 255s";
  }
}

// A last byte of 255 would pair with the first marker byte of the next frame, and the reader would
// start one byte early. Evenly spread bytes would give about 20 such identifiers in 5000 rounds
// (5000 / 256).
TEST(RandomTagId, NeverEndsInTheMarkerByte) {
  std::mt19937 rng(4);
  for (int round = 0; round < 5000; ++round)
    ASSERT_NE(RandomTagId(rng).back(), 0xFF);
}

}  // namespace
}  // namespace tagomat::test
