#include "control/outputs/log_line.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "control/base/quoted_text.h"

namespace tagomat {
namespace {

constexpr long kNanosecondsPerMillisecond = 1000000;
constexpr long kSecondsPerMinute = 60;

// The fields in their order; the header and the JSON keys alike.
constexpr const char* kFieldNames[] = {"time",  "event", "identifier", "count",
                                       "dez10", "w26",   "dec40",      "port"};

std::string TsvField(std::string_view text) {
  std::string field;
  for (char c : text) {
    switch (c) {
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      case '\\':
        field += "\\\\";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t taken = 1;
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += static_cast<char>(byte);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else if ((taken = WellFormedUtf8Length(text)) > 0) {
      json.append(text.substr(0, taken));
    } else {
      taken = 1;
      json += "\\ufffd";
    }
    text.remove_prefix(taken);
  }
  return json + "\"";
}

}  // namespace

const char* EventName(PresentationEvent event) {
  return event == PresentationEvent::kNew ? "new" : "again";
}

std::string LocalTimeText(const timespec& time) {
  std::tm local{};
  localtime_r(&time.tv_sec, &local);
  char text[48];
  std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offsetMinutes = local.tm_gmtoff / kSecondsPerMinute;
  std::snprintf(text + size, sizeof text - size, ".%03ld%c%02ld:%02ld",
                time.tv_nsec / kNanosecondsPerMillisecond, offsetMinutes < 0 ? '-' : '+',
                std::labs(offsetMinutes) / kSecondsPerMinute,
                std::labs(offsetMinutes) % kSecondsPerMinute);
  return text;
}

std::string LogHeader() {
  std::string header;
  for (const char* name : kFieldNames) {
    if (!header.empty())
      header += '\t';
    header += name;
  }
  header += '\n';
  return header;
}

std::string LogLine(const PresentationRecord& record, LogFormat format) {
  const std::string values[] = {LocalTimeText(record.time), EventName(record.event),
                                record.identifier,          std::to_string(record.count),
                                record.numbers.dez10,       record.numbers.w26,
                                record.numbers.dec40,       record.port};
  static_assert(std::size(values) == std::size(kFieldNames));
  const bool json = format == LogFormat::kJson;
  std::string line = json ? "{" : "";
  for (std::size_t i = 0; i < std::size(values); ++i) {
    if (i > 0)
      line += json ? ',' : '\t';
    if (!json) {
      line += TsvField(values[i]);
      continue;
    }
    line += '"';
    line += kFieldNames[i];
    line += "\":";
    // The count is a number; every other field a string.
    line += std::string_view(kFieldNames[i]) == "count" ? values[i] : JsonString(values[i]);
  }
  line += json ? "}\n" : "\n";
  return line;
}

}  // namespace tagomat
