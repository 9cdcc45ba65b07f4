// The command line: options before the path, their values, and the line
// each refusal tells the user.
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

// Lays the arguments out as main receives them: the program's name at index 0, the arguments from
// index 1, and a null pointer after the last.
CommandLine Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tagomat"};
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // The closing null is not counted: Parse({"p"}) builds three elements and passes a count of 2.
  return ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(CommandLineOptions, TakeTheirValuesAndLeaveThePathAsItIs) {
  const CommandLine all =
      Parse({"--log", "out.tsv", "--log-format", "json", "--exec", "logger -t tag", "--gap", "0.25",
             "--bell", "--raw", "--no-picture", "/dev/serial/by-id/x", "second"});
  EXPECT_EQ(all.request, CommandLineRequest::kRun);
  EXPECT_EQ(all.outputs.logPath, "out.tsv");
  EXPECT_EQ(all.outputs.logFormat, LogFormat::kJson);
  EXPECT_EQ(all.outputs.command, "logger -t tag");
  EXPECT_EQ(all.outputs.gap, 250ms);
  EXPECT_TRUE(all.outputs.bell);
  EXPECT_TRUE(all.outputs.raw);
  EXPECT_FALSE(all.picture);
  // An index into argv, not into the list above: the name is 0, the options and their values fill
  // 1 to 11, so the device path is 12 and "second" is 13.
  EXPECT_EQ(all.pathStart, 12);

  const CommandLine none = Parse({"/dev/ttyUSB0"});
  EXPECT_EQ(none.request, CommandLineRequest::kRun);
  EXPECT_TRUE(none.outputs.logPath.empty());
  EXPECT_EQ(none.outputs.logFormat, LogFormat::kTsv);
  EXPECT_TRUE(none.outputs.command.empty());
  EXPECT_EQ(none.outputs.gap, 1000ms);
  EXPECT_FALSE(none.outputs.bell || none.outputs.raw);
  EXPECT_TRUE(none.picture);
  EXPECT_EQ(none.pathStart, 1);
}

TEST(CommandLineOptions, WhereThePathBegins) {
  struct Case {
    std::vector<std::string> args;
    CommandLineRequest request;
    int pathStart;
  };
  // pathStart is the first index after the options and after a "--", which is itself used up: in
  // "--bell -- --odd-name" they take 1 and 2, leaving 3. It may equal the argument count, as for
  // no arguments (1) or a lone "--" (2), and then no path follows.
  const Case cases[] = {
      {{}, CommandLineRequest::kRun, 1},
      {{"-h"}, CommandLineRequest::kRun, 1},  // the usage text, as without options
      {{"--"}, CommandLineRequest::kRun, 2},
      {{"--", "--version"}, CommandLineRequest::kRun, 2},
      {{"--bell", "--", "--odd-name"}, CommandLineRequest::kRun, 3},
      {{"--log=out", "--gap=2", "p"}, CommandLineRequest::kRun, 3},
      // After the path nothing is an option: it is part of the path.
      {{"p", "--bell"}, CommandLineRequest::kRun, 1},
      {{"--help"}, CommandLineRequest::kHelp, 1},
      {{"--log", "/nowhere/x", "--version", "p"}, CommandLineRequest::kVersion, 1},
      // The first request is answered as it comes.
      {{"--help", "--no-such-option"}, CommandLineRequest::kHelp, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.request, c.request) << line.error;
    // The 1 in the help and version rows only fills the field; it is not compared.
    if (c.request == CommandLineRequest::kRun) {
      EXPECT_EQ(line.pathStart, c.pathStart);
    }
  }
}

TEST(CommandLineOptions, GapsInSecondsToTheMillisecond) {
  struct Case {
    const char* text;
    std::chrono::milliseconds gap;
  };
  // Both ends of the range are accepted, 0 and 86400 seconds, and three decimals are the finest
  // step: 0.001 gives 1 ms.
  for (const Case& c : {Case{"0", 0ms}, Case{"1", 1000ms}, Case{"0.5", 500ms}, Case{"2.25", 2250ms},
                        Case{"0.001", 1ms}, Case{"86400", 86400000ms}}) {
    SCOPED_TRACE(c.text);
    const CommandLine line = Parse({"--gap", c.text, "p"});
    ASSERT_EQ(line.request, CommandLineRequest::kRun) << line.error;
    EXPECT_EQ(line.outputs.gap, c.gap);
  }
}

TEST(CommandLineOptions, EachRefusalIsOneLineThatSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::string gap = "--gap takes seconds from 0 to 86400, such as 2 or 0.5, not ";
  // The row with an escape byte expects it back as the two visible characters \e, so that a
  // mistyped argument cannot send a control sequence to the user's terminal through the message.
  const Case cases[] = {
      {{"--frobnicate", "p"}, "unknown option '--frobnicate'; tagomat --help names the options"},
      {{"--log\x1b[2J", "p"}, "unknown option '--log\\e[2J'; tagomat --help names the options"},
      {{"--log"}, "--log needs a value: FILE"},
      {{"--log=", "p"}, "--log needs a value: FILE"},
      {{"--exec", "", "p"}, "--exec needs a value: COMMAND"},
      {{"--log-format", "xml", "p"}, "--log-format takes tsv or json, not 'xml'"},
      {{"--bell=yes", "p"}, "--bell takes no value"},
      {{"--bell"}, "no port given after the options: tagomat [OPTION]... PATH"},
      {{"--raw", "--"}, "no port given after the options: tagomat [OPTION]... PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.request, CommandLineRequest::kUsageError);
    EXPECT_EQ(line.error, c.error);
  }
  // Each text breaks one rule of the number's form or range: a sign, letters, a fourth decimal,
  // one millisecond past the limit, an exponent, no digits at all, none before the point, a
  // trailing space.
  for (const char* text : {"-1", "abc", "1.2345", "86400.001", "1e3", "", ".5", "2 "}) {
    SCOPED_TRACE(text);
    const CommandLine line = Parse({"--gap", text, "p"});
    EXPECT_EQ(line.request, CommandLineRequest::kUsageError);
    // For an empty value only the refusal is checked, not its wording; the --exec row above shows
    // an empty value answered with "needs a value" instead of being quoted.
    if (*text != '\0') {
      EXPECT_EQ(line.error, gap + "'" + text + "'");
    }
  }
}

}  // namespace
}  // namespace tagomat::test
