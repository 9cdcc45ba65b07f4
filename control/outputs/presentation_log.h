// The log of presentations: a file the lines are appended to, or standard
// output. Each line goes out in one write as soon as it is made, so that a
// reader of the file never sees half a line or a line held back.
#pragma once

#include <string>

#include "control/base/unique_fd.h"
#include "control/outputs/log_line.h"

namespace tagomat {

// What --log names for standard output.
inline constexpr const char* kLogToStandardOutput = "-";

class PresentationLog {
 public:
  // Opens the log for appending; a new file is made readable and writable by
  // its owner alone, whatever the umask, since identifiers are often the
  // credentials themselves. A regular file that is new or empty gets the
  // header first (in the tab-separated form). For standard output the
  // process's standard output becomes the log's alone: from here on what
  // the program and its commands write there goes to standard error. 0 when
  // open; 1 with the reason, in the user's words, in failure.
  int Open(const std::string& path, LogFormat format, std::string& failure);

  bool IsOpen() const { return m_fd.valid(); }

  // Appends the record's line. A log that cannot take it is told about on
  // standard error once, until it takes a line again.
  void Write(const PresentationRecord& record);

 private:
  UniqueFd m_fd;
  LogFormat m_format = LogFormat::kTsv;
  std::string m_shownName;  // the path, quoted for messages
  bool m_toldFailure = false;
};

}  // namespace tagomat
