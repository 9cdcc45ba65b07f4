/*
 * Runs two copies of one program on a shared private X server, one plain and one with --log and
 * --exec, sends both the same frames at a fixed pace and compares their CPU time. Each copy reads
 * its own pseudo-terminal, which must be open before the start because its path is an argument.
 * CPU counters are read just before the first frame and again when the last frame's period has
 * passed, so each percentage is a difference over the same wall time. A failed set-up returns one
 * figure without a value, with the reason in its note.
 */
#include "bench/e2e/outputs_phase.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "bench/e2e/proc_stats.h"
#include "bench/e2e/program_under_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace tagomat::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Applied to each line in turn, so two slow starts may take up to 30 s together.
constexpr auto kStartBound = std::chrono::seconds(15);
// The window open and its first picture sent, after the line's set-up.
constexpr auto kSettle = std::chrono::milliseconds(1500);

// A last line without a newline still counts, and a file that cannot be opened gives 0.
std::size_t LinesIn(const std::string& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

std::optional<double> Percent(std::optional<std::uint64_t> before,
                              std::optional<std::uint64_t> after, Clock::duration wall) {
  // The counter sums living threads, so it can fall when one ends; the unsigned difference would
  // then wrap to a huge number.
  if (!before || !after || *after < *before)
    return std::nullopt;
  // 600,000,000 ns of CPU over 30 s of wall time is 2 % of one core; several busy threads can
  // exceed 100.
  return static_cast<double>(*after - *before) /
         std::chrono::duration<double, std::nano>(wall).count() * 100.0;
}

// The process the program starts its commands from, a child of its own.
pid_t StarterOf(pid_t program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename();
    // Processes are the entries of /proc whose names are digits throughout.
    if (number.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A process may end between the listing and this read; the line then stays empty and the entry
    // is passed over.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name stands in parentheses and may hold spaces or parentheses itself, so the fields are
    // counted from the last one. From "812 (tagomat-exec) S 790" the scan takes state S and parent
    // 790.
    const std::size_t nameEnd = line.rfind(')');
    char state = 0;
    int parent = 0;
    if (nameEnd != std::string::npos && line.find("(tagomat-exec)") != std::string::npos &&
        std::sscanf(line.c_str() + nameEnd + 1, " %c %d", &state, &parent) == 2 &&
        parent == program)
      return std::stoi(number);
  }
  return -1;
}

// Uses the key of the ratio from a full run, so a failed phase still reports under it.
std::vector<Figure> Missing(const std::string& why) {
  return {{"outputs_cpu_ratio", "CPU with --log and --exec / without", std::nullopt, "x", why}};
}

}  // namespace

std::vector<Figure> MeasureOutputs(const std::string& program, IdentifierSource& identifiers,
                                   const OutputsOptions& options) {
  test::XvfbServer server({.screen = "1024x768x24"});
  test::TempDir dir;
  ReaderPty plainLine;
  ReaderPty outputsLine;
  if (!server.running() || dir.path().empty() || !plainLine.Open() || !outputsLine.Open())
    return Missing("no X server, folder or pseudo-terminal for the phase");
  const std::string log = (dir.path() / "presentations.tsv").string();
  // Declared after the server, the folder and the lines, so an early return destroys the programs
  // while those still exist.
  ProgramUnderTest plain;
  ProgramUnderTest withOutputs;
  // Both are started before either is waited for. The command is "true", which does no work, so
  // what is measured is the cost of launching it.
  if (!plain.Start(program, plainLine.SlavePath(), server.displayName()) ||
      !withOutputs.Start(program, outputsLine.SlavePath(), server.displayName(),
                         {"--log", log, "--exec", "true"}) ||
      !plainLine.WaitForReader(kStartBound) || !outputsLine.WaitForReader(kStartBound))
    return Missing("the program did not start twice");
  std::this_thread::sleep_for(kSettle);

  // The defaults of 30 s at 20 per second give 600 frames.
  const auto count =
      static_cast<std::size_t>(std::lround(options.seconds * options.presentationsPerSecond));
  // Built ahead, so the timed loop only sleeps and writes.
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < count; ++i)
    frames.push_back(FrameBytes(identifiers.Next().bytes));
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.presentationsPerSecond));

  // Looked up once, after the settling time, so both readings concern the same process.
  const pid_t starter = StarterOf(withOutputs.Pid());
  const auto plainBefore = CpuTimeNs(plain.Pid());
  const auto outputsBefore = CpuTimeNs(withOutputs.Pid());
  const auto starterBefore = CpuTimeNs(starter);
  const auto start = Clock::now();
  bool written = true;
  for (std::size_t i = 0; i < frames.size() && written; ++i) {
    // Each frame has a due time counted from the start, so one late write does not shift those
    // after it.
    std::this_thread::sleep_until(start + static_cast<int>(i) * period);
    written = plainLine.Write(frames[i]) && outputsLine.Write(frames[i]);
  }
  // The last frame gets its full period too: 600 frames at 50 ms span 30 s.
  std::this_thread::sleep_until(start + static_cast<int>(frames.size()) * period);
  const auto wall = Clock::now() - start;
  const auto plainPercent = Percent(plainBefore, CpuTimeNs(plain.Pid()), wall);
  const auto outputsPercent = Percent(outputsBefore, CpuTimeNs(withOutputs.Pid()), wall);
  const auto starterPercent = Percent(starterBefore, CpuTimeNs(starter), wall);
  // Comes after the closing CPU readings, so this grace for the log's last lines is not measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The test for an empty or absent log keeps the unsigned subtraction from wrapping below zero.
  const std::size_t logged = LinesIn(log) > 0 ? LinesIn(log) - 1 : 0;  // the header aside
  plain.Stop();
  withOutputs.Stop();

  const std::string rate = std::to_string(std::lround(options.presentationsPerSecond));
  std::string note = std::to_string(logged) + " of " + std::to_string(count) +
                     " presentations logged; the commands' own CPU not counted";
  if (!written)
    note += "; writing to a line failed";
  std::optional<double> ratio;
  std::optional<double> withStarterRatio;
  // With 2 % plain, 3 % with outputs and 0.5 % for the starter the ratios are 1.5 and 1.75.
  // Without a starter reading only the second is missing.
  if (plainPercent && outputsPercent && *plainPercent > 0) {
    ratio = *outputsPercent / *plainPercent;
    if (starterPercent)
      withStarterRatio = (*outputsPercent + *starterPercent) / *plainPercent;
  }
  return {
      {"outputs_cpu_plain_percent", "CPU at " + rate + " presentations/s, without options",
       plainPercent, "% core", "beside the next, on a server of their own"},
      {"outputs_cpu_percent", "CPU at " + rate + " presentations/s, with --log and --exec",
       outputsPercent, "% core", note},
      {"outputs_cpu_starter_percent", "CPU at " + rate + " presentations/s, the commands' starter",
       starterPercent, "% core", "the process that makes and reaps the commands"},
      {"outputs_cpu_ratio", "CPU with --log and --exec / without", ratio, "x", "the program"},
      {"outputs_cpu_with_starter_ratio", "CPU with --log and --exec / without, starter included",
       withStarterRatio, "x", "making and reaping a process costs the kernel about 60 µs"},
  };
}

}  // namespace tagomat::bench
