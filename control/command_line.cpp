/*
 * Turns the argument vector into a CommandLine without acting on it. ParseCommandLine looks each
 * option up in one table, finds its value and hands both to Apply, which stores the setting or an
 * error text. The first error, or the first request for help or the version, ends the parse. The
 * same table supplies the text of OptionsLine.
 */
#include "control/command_line.h"

#include <string_view>

#include "control/base/quoted_text.h"

namespace tagomat {
namespace {

enum class Option { kLog, kLogFormat, kExec, kGap, kBell, kRaw, kNoPicture, kHelp, kVersion };

struct KnownOption {
  Option option;
  const char* name;
  const char* value;  // what the value is, for the user; null for none
};

// A non-null value text makes the parser demand a value and also names it in messages. The order
// here is the order OptionsLine shows.
constexpr KnownOption kOptions[] = {
    {Option::kLog, "--log", "FILE"},
    {Option::kLogFormat, "--log-format", "tsv|json"},
    {Option::kExec, "--exec", "COMMAND"},
    {Option::kGap, "--gap", "SECONDS"},
    {Option::kBell, "--bell", nullptr},
    {Option::kRaw, "--raw", nullptr},
    {Option::kNoPicture, "--no-picture", nullptr},
    {Option::kHelp, "--help", nullptr},
    {Option::kVersion, "--version", nullptr},
};

constexpr long kLongestGapMilliseconds = 86400L * 1000;

const KnownOption* FindOption(std::string_view name) {
  for (const KnownOption& known : kOptions) {
    if (name == known.name)
      return &known;
  }
  return nullptr;
}

// Whole seconds with up to three decimals, 0 to a day; -1 for anything else.
long GapMilliseconds(std::string_view text) {
  long whole = 0;
  std::size_t at = 0;
  // The bound on whole stops the loop before a long run of digits can overflow; the digits left
  // over then fail the end-of-text test below.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && whole <= kLongestGapMilliseconds)
    whole = whole * 10 + (text[at++] - '0');
  // At least one digit must come before the point, so .5 is refused and 0.5 is taken.
  if (at == 0)
    return -1;
  long fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    // The scale runs 100, 10, 1 and is 0 at a fourth decimal, which is refused. For 2.125 the
    // fraction is 100 + 20 + 5, giving 2125 ms.
    for (long scale = 100; at < text.size() && text[at] >= '0' && text[at] <= '9'; scale /= 10) {
      if (scale == 0)
        return -1;
      fraction += (text[at++] - '0') * scale;
    }
  }
  const long milliseconds = whole * 1000 + fraction;
  // Trailing text is refused here, and so is 86400.001, which comes to 86400001 ms.
  return at == text.size() && milliseconds <= kLongestGapMilliseconds ? milliseconds : -1;
}

// Takes the option's value into the command line; false, with the error
// set, for a value it cannot take.
bool Apply(Option option, std::string_view value, CommandLine& line) {
  OutputOptions& outputs = line.outputs;
  switch (option) {
    case Option::kLog:
      outputs.logPath = value;
      return true;
    case Option::kLogFormat:
      if (value == "tsv" || value == "json") {
        outputs.logFormat = value == "json" ? LogFormat::kJson : LogFormat::kTsv;
        return true;
      }
      line.error = "--log-format takes tsv or json, not " + QuotedForMessage(value);
      return false;
    case Option::kExec:
      outputs.command = value;
      return true;
    case Option::kGap: {
      const long gap = GapMilliseconds(value);
      if (gap >= 0) {
        outputs.gap = std::chrono::milliseconds(gap);
        return true;
      }
      line.error =
          "--gap takes seconds from 0 to 86400, such as 2 or 0.5, not " + QuotedForMessage(value);
      return false;
    }
    case Option::kBell:
      outputs.bell = true;
      return true;
    case Option::kRaw:
      outputs.raw = true;
      return true;
    case Option::kNoPicture:
      line.picture = false;
      return true;
    case Option::kHelp:
      line.request = CommandLineRequest::kHelp;
      return true;
    case Option::kVersion:
      line.request = CommandLineRequest::kVersion;
      return true;
  }
  return true;
}

// Keeps what was parsed so far and marks the line as a usage error.
CommandLine Refused(CommandLine line, std::string error) {
  line.request = CommandLineRequest::kUsageError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool anyOption = false;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view argument = argv[at];
    if (argument == "--") {
      ++at;
      break;
    }
    if (!argument.starts_with("--"))
      break;
    anyOption = true;
    const std::size_t equals = argument.find('=');
    // Only the first equals sign separates, so --log=a=b has the value a=b. Without one, substr
    // takes the whole argument as the name.
    const KnownOption* known = FindOption(argument.substr(0, equals));
    if (known == nullptr)
      return Refused(line, "unknown option " + QuotedForMessage(argument.substr(0, equals)) +
                               "; tagomat --help names the options");
    std::string_view value;
    if (known->value == nullptr && equals != std::string_view::npos)
      return Refused(line, std::string(known->name) + " takes no value");
    if (known->value != nullptr) {
      if (equals != std::string_view::npos)
        value = argument.substr(equals + 1);
      else if (at + 1 < argc)
        value = argv[++at];
      // Catches --log= as well as an option at the very end. A following argument is taken as the
      // value even when it begins with two dashes.
      if (value.empty())
        return Refused(line, std::string(known->name) + " needs a value: " + known->value);
    }
    if (!Apply(known->option, value, line))
      return Refused(line, line.error);
    // The first request for help or the version is answered, as it comes.
    if (line.request != CommandLineRequest::kRun)
      return line;
  }
  line.pathStart = at;
  // Without options a missing path is no error here: the request stays kRun and pathStart is not
  // below argc.
  if (anyOption && at >= argc)
    return Refused(line, "no port given after the options: tagomat [OPTION]... PATH");
  return line;
}

std::string OptionsLine() {
  std::string text = "Options, before the path:";
  for (const KnownOption& known : kOptions) {
    // The text ends in a colon only before the first option, so that one gets a space and the
    // later ones a comma.
    text += std::string(text.back() == ':' ? " " : ", ") + known.name;
    if (known.value != nullptr)
      text += std::string(" ") + known.value;
  }
  return text + "; see man tagomat";
}

}  // namespace tagomat
