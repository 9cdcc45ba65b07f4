#include "control/outputs/presentations.h"

namespace tagomat {

FrameInPresentation PresentationRule::Frame(std::uint64_t identifier, Clock::time_point readAt) {
  const bool continues = m_anyFrame && identifier == m_last && readAt - m_lastAt < m_gap;
  m_anyFrame = true;
  m_last = identifier;
  m_lastAt = readAt;
  if (continues) {
    m_current.begins = false;
    ++m_current.frames;
    return m_current;
  }
  if (m_counts.size() >= kMostRemembered && !m_counts.contains(identifier))
    MakeRoom();
  const unsigned long count = ++m_counts[identifier];
  m_current = {true, count == 1 ? PresentationEvent::kNew : PresentationEvent::kAgain, count, 1};
  return m_current;
}

void PresentationRule::MakeRoom() {
  std::erase_if(m_counts, [](const auto& entry) { return entry.second == 1; });
  if (m_counts.size() >= kMostRemembered)
    m_counts.clear();
}

}  // namespace tagomat
