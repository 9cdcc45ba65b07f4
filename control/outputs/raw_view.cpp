#include "control/outputs/raw_view.h"

#include <unistd.h>

#include <ctime>

#include "control/base/fd_io.h"
#include "control/outputs/log_line.h"

namespace tagomat {
namespace {

// The time of day out of the log's local time: "14:03:07.123".
constexpr std::size_t kTimeOfDayStart = 11;
constexpr std::size_t kTimeOfDayLength = 12;
const std::string kGutter = "  ";

std::string TimeOfDayNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalTimeText(now).substr(kTimeOfDayStart, kTimeOfDayLength);
}

}  // namespace

void RawView::Took(const std::uint8_t* bytes, int count, ByteRole role) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const bool skipped = role == ByteRole::kSkipped;
  for (int i = 0; i < count; ++i) {
    if (m_inLine == kBytesPerLine)
      EndLine();
    if (m_inLine == 0)
      StartLine();
    else if (m_bracketOpen && !skipped)
      m_line += "] ";
    else
      m_line += ' ';
    if (skipped && !m_bracketOpen)
      m_line += '[';
    m_bracketOpen = skipped;
    m_line += kDigits[bytes[i] >> 4];
    m_line += kDigits[bytes[i] & 0x0F];
    ++m_inLine;
  }
}

void RawView::Silence() {
  if (m_inLine > 0)
    EndLine();
  m_inBurst = false;
}

void RawView::StartLine() {
  m_line = m_inBurst ? std::string(kTimeOfDayLength, ' ') : TimeOfDayNow();
  m_line += kGutter;
  m_inBurst = true;
}

// A bracket still open is closed at the line's end and opened again on the
// next, so that each line reads by itself.
void RawView::EndLine() {
  if (m_bracketOpen)
    m_line += ']';
  m_line += '\n';
  WriteAll(STDERR_FILENO, m_line);
  m_line.clear();
  m_inLine = 0;
  m_bracketOpen = false;
}

}  // namespace tagomat
