// The presentation rule over frames at given times: what begins a
// presentation, whether it is new, and its count.
#include "control/outputs/presentations.h"

#include <gtest/gtest.h>

#include <vector>

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kA = 0x0123456789;
constexpr std::uint64_t kB = 0xAB004F1C2D;

struct At {
  std::uint64_t identifier;
  int milliseconds;  // when the frame is read, from the first
};

// What each frame is: begins a presentation (new or again, with its count),
// or counted within one.
struct Is {
  bool begins;
  PresentationEvent event;
  unsigned long count;
  unsigned long frames;
};
constexpr Is New(unsigned long frames = 1) {
  return {true, PresentationEvent::kNew, 1, frames};
}
constexpr Is Again(unsigned long count) {
  return {true, PresentationEvent::kAgain, count, 1};
}
constexpr Is Within(PresentationEvent event, unsigned long count, unsigned long frames) {
  return {false, event, count, frames};
}

struct RuleCase {
  const char* what;
  int gapMilliseconds;
  std::vector<At> frames;
  std::vector<Is> expected;
};

TEST(PresentationRule, FramesMakePresentations) {
  constexpr auto kNew = PresentationEvent::kNew;
  constexpr auto kAgain = PresentationEvent::kAgain;
  const RuleCase cases[] = {
      {"a card held, ten frames a second",
       1000,
       {{kA, 0}, {kA, 100}, {kA, 200}, {kA, 300}},
       {New(), Within(kNew, 1, 2), Within(kNew, 1, 3), Within(kNew, 1, 4)}},
      {"taken away for the gap and shown again",
       1000,
       {{kA, 0}, {kA, 100}, {kA, 1100}, {kA, 1200}},
       {New(), Within(kNew, 1, 2), Again(2), Within(kAgain, 2, 2)}},
      {"just short of the gap", 1000, {{kA, 0}, {kA, 999}}, {New(), Within(kNew, 1, 2)}},
      {"a gap measured from the last frame, not the first",
       1000,
       {{kA, 0}, {kA, 900}, {kA, 1800}, {kA, 2800}},
       {New(), Within(kNew, 1, 2), Within(kNew, 1, 3), Again(2)}},
      {"two cards alternating",
       1000,
       {{kA, 0}, {kB, 100}, {kA, 200}, {kB, 300}, {kA, 400}},
       {New(), New(), Again(2), Again(2), Again(3)}},
      // A misread among the frames of a held card: its own presentation of
      // one frame, and the card's next frame begins the card's again.
      {"a single misread frame",
       1000,
       {{kA, 0}, {kA, 100}, {kB, 200}, {kA, 300}, {kA, 400}},
       {New(), Within(kNew, 1, 2), New(), Again(2), Within(kAgain, 2, 2)}},
      {"a gap of 0: every frame", 0, {{kA, 0}, {kA, 0}, {kA, 50}}, {New(), Again(2), Again(3)}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    PresentationRule rule{std::chrono::milliseconds(c.gapMilliseconds)};
    const auto start = PresentationRule::Clock::time_point{} + 1h;
    ASSERT_EQ(c.frames.size(), c.expected.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const FrameInPresentation got = rule.Frame(
          c.frames[i].identifier, start + std::chrono::milliseconds(c.frames[i].milliseconds));
      EXPECT_EQ(got.begins, c.expected[i].begins);
      EXPECT_EQ(got.event, c.expected[i].event);
      EXPECT_EQ(got.count, c.expected[i].count);
      EXPECT_EQ(got.frames, c.expected[i].frames);
    }
  }
}

// Noise that reads as ever new identifiers fills the table to its limit; a
// card presented more than once keeps its count past it.
TEST(PresentationRule, AFullTableForgetsIdentifiersSeenOnceFirst) {
  PresentationRule rule{0ms};
  const auto at = PresentationRule::Clock::time_point{} + 1h;
  rule.Frame(kA, at);
  rule.Frame(kA, at);
  for (std::uint64_t noise = 1; noise < PresentationRule::kMostRemembered + 10; ++noise)
    rule.Frame(noise << 8, at);
  EXPECT_EQ(rule.Frame(kA, at).count, 3u);
  EXPECT_EQ(rule.Frame(std::uint64_t{1} << 8, at).event, PresentationEvent::kNew);
}

}  // namespace
}  // namespace tagomat::test
