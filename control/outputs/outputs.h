// What the reader reads, besides the picture: each presentation told to a
// log, a command of the user's and a bell, and the raw line for --raw.
// All of it is asked for on the command line; without options none of it
// runs.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "control/outputs/command_runner.h"
#include "control/outputs/presentation_log.h"
#include "control/outputs/presentations.h"
#include "control/outputs/raw_view.h"

namespace tagomat {

struct OutputOptions {
  std::string logPath;  // empty: no log; kLogToStandardOutput: standard output
  LogFormat logFormat = LogFormat::kTsv;
  std::string command;  // empty: none
  bool bell = false;
  bool raw = false;
  std::chrono::milliseconds gap{1000};
};

// The moment a frame was read: by the wall clock for the log, by the
// steady clock for the gap between frames.
struct FrameTime {
  timespec wall{};
  std::chrono::steady_clock::time_point steady{};
};
FrameTime FrameTimeNow();

class FrameOutputs {
 public:
  // Opens the log (see PresentationLog::Open) and, for --exec, makes the
  // process that starts the commands; to be called while the program has
  // one thread. 0 when ready; 1 with the reason in failure.
  int Prepare(const OutputOptions& options, std::string& failure);
  // The port as given on the command line, named in every presentation.
  void SetPort(const std::string& port) { m_port = port; }

  // The frame reader's tap with --raw; null without.
  ReaderTap* RawTap() { return m_raw ? &*m_raw : nullptr; }

  // A whole frame of the identifier (its ten digits), read at the time
  // given. A frame that begins a presentation is logged, handed to the
  // command and rung; the rest are counted within theirs.
  void HandFrame(const std::string& identifier, const FrameTime& readAt);

  // The work while the reader waits: whether the commands' starter is
  // still there.
  void LookAfter();

 private:
  void Ring() const;

  bool m_presentations = false;  // anything to tell presentations to
  bool m_bell = false;
  std::string m_port;
  PresentationRule m_rule{std::chrono::milliseconds(1000)};
  PresentationLog m_log;
  std::unique_ptr<CommandRunner> m_commands;
  std::optional<RawView> m_raw;
};

}  // namespace tagomat
