#include "control/outputs/outputs.h"

#include "control/console/console.h"
#include "display/core/display.h"
#include "reader/card_numbers.h"

namespace tagomat {

FrameTime FrameTimeNow() {
  FrameTime now;
  clock_gettime(CLOCK_REALTIME, &now.wall);
  now.steady = std::chrono::steady_clock::now();
  return now;
}

int FrameOutputs::Prepare(const OutputOptions& options, std::string& failure) {
  if (!options.logPath.empty() && m_log.Open(options.logPath, options.logFormat, failure) != 0)
    return 1;
  if (!options.command.empty()) {
    m_commands = std::make_unique<CommandRunner>();
    if (m_commands->Start(options.command, failure) != 0)
      return 1;
  }
  if (options.raw)
    m_raw.emplace();
  m_bell = options.bell;
  m_rule = PresentationRule(options.gap);
  m_presentations = m_log.IsOpen() || m_commands != nullptr || m_bell;
  return 0;
}

void FrameOutputs::HandFrame(const std::string& identifier, const FrameTime& readAt) {
  std::uint64_t value = 0;
  if (!m_presentations || IdentifierValue(identifier, value) != 0)
    return;
  const FrameInPresentation frame = m_rule.Frame(value, readAt.steady);
  if (!frame.begins)
    return;
  const PresentationRecord record{readAt.wall, frame.event,          frame.count,
                                  identifier,  CardNumbersOf(value), m_port};
  m_log.Write(record);
  if (m_commands)
    m_commands->Run(record);
  if (m_bell)
    Ring();
}

void FrameOutputs::LookAfter() {
  if (m_commands)
    m_commands->LookAfter();
}

// The window's bell while one is open; the terminal's otherwise.
void FrameOutputs::Ring() const {
  if (!RingDisplayBell())
    RingTerminalBell();
}

}  // namespace tagomat
