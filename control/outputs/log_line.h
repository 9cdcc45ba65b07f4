// One presentation as a line of the log: tab-separated values, or a JSON
// object, with the same names for the fields in both.
#pragma once

#include <ctime>
#include <string>

#include "control/outputs/presentations.h"
#include "reader/card_numbers.h"

namespace tagomat {

enum class LogFormat { kTsv, kJson };

// Everything the log and a command are told about one presentation.
struct PresentationRecord {
  timespec time{};  // the wall-clock time its first frame was read
  PresentationEvent event = PresentationEvent::kNew;
  unsigned long count = 0;
  std::string identifier;  // the ten hexadecimal digits, as shown
  CardNumbers numbers;
  std::string port;  // the path as given on the command line
};

// "new" or "again".
const char* EventName(PresentationEvent event);

// The time in ISO 8601 as local time, with milliseconds and the offset from
// UTC: "2025-06-24T14:03:07.123+02:00".
std::string LocalTimeText(const timespec& time);

// The header line of the tab-separated log, with its line end.
std::string LogHeader();

// The record's line, with its line end. In the tab-separated form a tab, a
// line end or a backslash in the port is written as \t, \n, \r or \\; in
// JSON the port is a JSON string, bytes that are not UTF-8 given as U+FFFD.
std::string LogLine(const PresentationRecord& record, LogFormat format);

}  // namespace tagomat
