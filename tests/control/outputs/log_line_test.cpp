// The log's lines against values worked out by hand: every field in both
// forms, the local time with its offset, and ports that hold odd bytes.
#include "control/outputs/log_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace tagomat::test {
namespace {

// 2025-06-24 14:03:07 UTC.
constexpr time_t kSomeAfternoon = 1750773787;

// The process's time zone for one scope, given as a POSIX TZ rule so that no
// zone files are needed.
class TimeZone {
 public:
  explicit TimeZone(const char* rule) {
    const char* before = std::getenv("TZ");
    m_before = before != nullptr ? before : "";
    m_had = before != nullptr;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~TimeZone() {
    if (m_had)
      setenv("TZ", m_before.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string m_before;
  bool m_had = false;
};

PresentationRecord Record(std::string port = "/dev/ttyUSB0") {
  PresentationRecord record;
  record.time = {kSomeAfternoon, 123456789};
  record.event = PresentationEvent::kNew;
  record.count = 1;
  record.identifier = "0123456789";
  record.numbers = {"0591751049", "069,26505", "0004886718345"};
  record.port = std::move(port);
  return record;
}

TEST(LogLine, LocalTimeWithMillisecondsAndTheOffsetFromUtc) {
  struct Case {
    const char* zone;
    time_t seconds;
    long nanoseconds;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", kSomeAfternoon, 123456789, "2025-06-24T14:03:07.123+00:00"},
      {"<+0230>-2:30", kSomeAfternoon, 999999999, "2025-06-24T16:33:07.999+02:30"},
      // West of Greenwich the early hours fall on the day before.
      {"<-05>5", kSomeAfternoon - 11 * 3600, 0, "2025-06-23T22:03:07.000-05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TimeZone zone(c.zone);
    EXPECT_EQ(LocalTimeText({c.seconds, c.nanoseconds}), c.text);
  }
}

TEST(LogLine, EveryFieldInItsPlaceInBothForms) {
  TimeZone zone("UTC0");
  EXPECT_EQ(LogHeader(), "time\tevent\tidentifier\tcount\tdez10\tw26\tdec40\tport\n");
  EXPECT_EQ(LogLine(Record(), LogFormat::kTsv),
            "2025-06-24T14:03:07.123+00:00\tnew\t0123456789\t1\t0591751049\t069,26505\t"
            "0004886718345\t/dev/ttyUSB0\n");
  EXPECT_EQ(LogLine(Record(), LogFormat::kJson),
            "{\"time\":\"2025-06-24T14:03:07.123+00:00\",\"event\":\"new\",\"identifier\":"
            "\"0123456789\",\"count\":1,\"dez10\":\"0591751049\",\"w26\":\"069,26505\",\"dec40\":"
            "\"0004886718345\",\"port\":\"/dev/ttyUSB0\"}\n");
  PresentationRecord again = Record();
  again.event = PresentationEvent::kAgain;
  again.count = 12;
  EXPECT_NE(LogLine(again, LogFormat::kTsv).find("\tagain\t0123456789\t12\t"), std::string::npos);
  EXPECT_NE(LogLine(again, LogFormat::kJson)
                .find("\"event\":\"again\",\"identifier\":\"0123456789\","
                      "\"count\":12,"),
            std::string::npos);
}

// A port's name can hold anything but a NUL; a line stays one line, and a
// JSON line stays valid JSON.
TEST(LogLine, APortWithOddBytesKeepsTheLineWhole) {
  struct Case {
    std::string port;
    const char* tsv;
    const char* json;
  };
  const Case cases[] = {
      {"/dev/a\tb", "/dev/a\\tb", "\"/dev/a\\u0009b\""},
      {"/dev/a\nb\r", "/dev/a\\nb\\r", "\"/dev/a\\u000ab\\u000d\""},
      {"/dev/a\\b", "/dev/a\\\\b", "\"/dev/a\\\\b\""},
      {"/dev/\"q\"", "/dev/\"q\"", "\"/dev/\\\"q\\\"\""},
      {"/dev/l\xC3\xA9ser", "/dev/l\xC3\xA9ser", "\"/dev/l\xC3\xA9ser\""},
      {"/dev/\xFF"
       "x",
       "/dev/\xFF"
       "x",
       "\"/dev/\\ufffdx\""},
  };
  TimeZone zone("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsv);
    const std::string tsv = LogLine(Record(c.port), LogFormat::kTsv);
    EXPECT_EQ(tsv.substr(tsv.rfind('\t') + 1), std::string(c.tsv) + "\n");
    const std::string json = LogLine(Record(c.port), LogFormat::kJson);
    const std::string key = "\"port\":";
    EXPECT_EQ(json.substr(json.find(key) + key.size()), std::string(c.json) + "}\n");
  }
}

}  // namespace
}  // namespace tagomat::test
