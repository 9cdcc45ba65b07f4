// Presentations, not frames: a reader repeats a card held to it about ten
// times a second, and what a user counts is the card being shown. A
// presentation begins with a frame whose identifier differs from the
// previous frame's, or with one of the same identifier after at least the
// gap without frames; the frames after it within the gap belong to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace tagomat {

enum class PresentationEvent {
  kNew,    // the identifier's first presentation in this run
  kAgain,  // an identifier presented before
};

struct FrameInPresentation {
  // This frame begins a presentation; otherwise it is counted within the
  // presentation under way and not reported.
  bool begins = false;
  PresentationEvent event = PresentationEvent::kNew;
  // The identifier's presentations so far, this one included.
  unsigned long count = 0;
  // The frames of the presentation under way, this one included: a
  // presentation of one frame among many of another card is likely a
  // misread, as the frame has no checksum.
  unsigned long frames = 0;
};

class PresentationRule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PresentationRule(std::chrono::milliseconds gap) : m_gap(gap) {}

  // One whole frame of the identifier, read at the time given.
  FrameInPresentation Frame(std::uint64_t identifier, Clock::time_point readAt);

  // Identifiers are remembered for their counts up to this many; then the
  // ones presented only once (misreads, mostly) are forgotten first, so
  // that noise on the line cannot make the table grow for ever.
  static constexpr std::size_t kMostRemembered = 1 << 16;

 private:
  void MakeRoom();

  std::chrono::milliseconds m_gap;
  bool m_anyFrame = false;
  std::uint64_t m_last = 0;
  Clock::time_point m_lastAt{};
  FrameInPresentation m_current;
  std::unordered_map<std::uint64_t, unsigned long> m_counts;
};

}  // namespace tagomat
