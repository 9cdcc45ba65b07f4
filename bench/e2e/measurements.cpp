/*
 * Drives a running program through its reader line and turns what can be seen from outside into
 * figures. The CPU phases take one CpuReading before and one after a stretch of idling or paced
 * frames, and the difference over the wall time becomes a share of a core and ratios to the
 * processes that ran beside it. Latency and lost frames are instead read off the window through
 * the rig's probe. The phases work on the same rig and draw from its one identifier source, so
 * they must run one after another. A reading that fails travels on as an empty optional and ends
 * as a figure without a value.
 */
#include "bench/e2e/measurements.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <unordered_map>

#include "bench/e2e/proc_stats.h"

namespace tagomat::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Nearest rank: the smallest value with at least p % of all at or below it.
double Percentile(std::vector<double> values, double percent) {
  // The vector was passed by value, so the caller's samples keep their order.
  std::sort(values.begin(), values.end());
  // For 120 values and 95 % the rank is 114, which is index 113. For 15 values it is 14.25 rounded
  // up to 15, the largest value. The lower bound of 1 below keeps 0 % from reaching before the
  // first element.
  auto rank =
      static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// Percentile needs at least one value. With no samples the figure stays empty instead of reading
// from an empty vector.
std::optional<double> PercentileOf(const std::vector<double>& values, double percent) {
  if (values.empty())
    return std::nullopt;
  return Percentile(values, percent);
}

// The share of one core that a process used between two readings.
std::optional<double> CorePercent(std::optional<std::uint64_t> before,
                                  std::optional<std::uint64_t> after, Clock::duration wall) {
  if (!before || !after || *after < *before)
    return std::nullopt;
  // 50 ms of CPU time over 2 s of wall time gives 2.5 %. The check above matters because the
  // counters are unsigned: a smaller second reading would wrap around to a huge share.
  double wallNs = std::chrono::duration<double, std::nano>(wall).count();
  return static_cast<double>(*after - *before) / wallNs * 100.0;
}

// CPU time of the program, the X server, the skeleton and the frame floor at
// one moment.
struct CpuReading {
  // An empty member means that there was no reading at that moment. CorePercent needs both ends,
  // so one empty reading is enough to leave the figure without a value.
  std::optional<std::uint64_t> program;
  std::optional<std::uint64_t> server;
  std::optional<std::uint64_t> skeleton;
  std::optional<std::uint64_t> floor;
  std::optional<std::uint64_t> earlier;  // the earlier build, when one runs beside
  std::optional<std::uint64_t> earlierServer;
  Clock::time_point at;
};

// Asks for the CPU time only while the process runs, so a helper that was not started or has ended
// gives no reading rather than one for a pid that is no longer its own.
std::optional<std::uint64_t> CpuTimeIfRunning(ProgramUnderTest& process) {
  if (!process.Running())
    return std::nullopt;
  return CpuTimeNs(process.Pid());
}

CpuReading ReadCpu(Rig& rig) {
  CpuReading reading{CpuTimeNs(rig.program.Pid()),
                     CpuTimeNs(rig.server.pid()),
                     CpuTimeIfRunning(rig.skeleton),
                     CpuTimeIfRunning(rig.floor),
                     {},
                     {},
                     {}};
  // The two members stay empty unless an earlier build runs beside the program. That emptiness is
  // what HasEarlierBuild looks at.
  if (rig.before != nullptr && rig.beforeServer != nullptr) {
    reading.earlier = CpuTimeIfRunning(*rig.before);
    reading.earlierServer = CpuTimeNs(rig.beforeServer->pid());
  }
  // Taken after the CPU times in both readings of a phase, so the time spent on reading falls on
  // both ends alike and largely cancels out of the wall time.
  reading.at = Clock::now();
  return reading;
}

// The second value is whatever serves as the yardstick: the skeleton, the frame floor or the
// window's own CPU. 6 % against 2 % gives 3. A yardstick that used no measurable CPU gives no
// ratio rather than a division by zero.
std::optional<double> Ratio(std::optional<double> value, std::optional<double> floor) {
  if (!value || !floor || *floor <= 0)
    return std::nullopt;
  return *value / *floor;
}

// Each CPU figure of one phase in % of a core and as a ratio to the
// skeleton, which ran over the same seconds.
std::vector<Figure> CpuFigures(const std::string& phase, const std::string& label,
                               const CpuReading& before, const CpuReading& after,
                               const std::string& note) {
  // One wall time serves all processes, since their counters were read together at both ends.
  const Clock::duration wall = after.at - before.at;
  auto program = CorePercent(before.program, after.program, wall);
  auto server = CorePercent(before.server, after.server, wall);
  auto skeleton = CorePercent(before.skeleton, after.skeleton, wall);
  // Explains the empty skeleton figures and ratios in the report. The program's and the server's
  // own percentages do not depend on the skeleton and keep the phase's note.
  std::string ratioNote = skeleton ? note : "the skeleton did not run";
  return {
      {phase + "_cpu_program_percent", label + ", program", program, "% core", note},
      {phase + "_cpu_xserver_percent", label + ", X server", server, "% core", note},
      {phase + "_cpu_skeleton_percent", label + ", skeleton", skeleton, "% core", ratioNote},
      {phase + "_cpu_program_ratio", label + ", program / skeleton", Ratio(program, skeleton), "x",
       ratioNote},
      {phase + "_cpu_xserver_ratio", label + ", X server / skeleton", Ratio(server, skeleton), "x",
       ratioNote},
  };
}

// Decided by the first reading of a phase. If the earlier build ends during the phase, its figures
// still appear, but without values.
bool HasEarlierBuild(const CpuReading& reading) {
  return reading.earlier.has_value();
}

// What the mandated work of the phase costs by itself, and how far the
// program stands above it.
std::vector<Figure> FloorCpuFigures(const std::string& phase, const std::string& label,
                                    const CpuReading& before, const CpuReading& after,
                                    const std::string& note) {
  // Starts from the figures against the skeleton and adds those against the frame floor, then
  // those of the earlier build if one runs.
  std::vector<Figure> figures = CpuFigures(phase, label, before, after, note);
  const Clock::duration wall = after.at - before.at;
  auto program = CorePercent(before.program, after.program, wall);
  auto skeleton = CorePercent(before.skeleton, after.skeleton, wall);
  auto floor = CorePercent(before.floor, after.floor, wall);
  std::string floorNote = floor ? note : "the frame floor did not run";
  figures.push_back(
      {phase + "_cpu_floor_percent", label + ", frame floor", floor, "% core",
       floor ? "the mandated reads, pauses, drawing and cycles, nothing sent" : floorNote});
  figures.push_back({phase + "_cpu_floor_ratio", label + ", frame floor / skeleton",
                     Ratio(floor, skeleton), "x", floorNote});
  figures.push_back({phase + "_cpu_program_floor_ratio", label + ", program / frame floor",
                     Ratio(program, floor), "x", floorNote});
  // The earlier build is divided by the same skeleton and frame floor readings as the program, so
  // the ratios of the two builds can be compared directly.
  if (HasEarlierBuild(before)) {
    auto earlier = CorePercent(before.earlier, after.earlier, wall);
    auto earlierServer = CorePercent(before.earlierServer, after.earlierServer, wall);
    figures.push_back({"before_" + phase + "_cpu_program_percent", "before: " + label + ", program",
                       earlier, "% core", "the earlier build, in the same seconds"});
    figures.push_back({"before_" + phase + "_cpu_program_ratio",
                       "before: " + label + ", program / skeleton", Ratio(earlier, skeleton), "x",
                       ""});
    figures.push_back({"before_" + phase + "_cpu_xserver_ratio",
                       "before: " + label + ", X server / skeleton", Ratio(earlierServer, skeleton),
                       "x", "its own X server"});
    figures.push_back({"before_" + phase + "_cpu_program_floor_ratio",
                       "before: " + label + ", program / frame floor", Ratio(earlier, floor), "x",
                       ""});
  }
  return figures;
}

// One frame to the program and the same to the frame floor.
bool WriteFrame(Rig& rig, const std::string& bytes) {
  // The results of the writes to the frame floor and to the earlier build are dropped. A failure
  // there spoils only the comparison, while a failed write to the program's own line is returned
  // and ends the sending.
  if (rig.floor.Running())
    rig.floorLine.Write(bytes);
  if (rig.before != nullptr && rig.beforeLine != nullptr && rig.before->Running())
    rig.beforeLine->Write(bytes);
  return rig.reader.Write(bytes);
}

// Writes the frames one period apart from now on and returns once the last
// period has passed; false when a write failed.
bool WriteFramesAtRate(Rig& rig, const std::vector<Identifier>& frames, Clock::duration period) {
  // Each due time is counted from the start, not from the previous frame, so a late write does not
  // push back all that follow. At 20 frames/s, frame 3 is due at 150 ms even if frame 2 went out
  // late.
  auto start = Clock::now();
  bool written = true;
  for (std::size_t i = 0; i < frames.size() && written; ++i) {
    std::this_thread::sleep_until(start + static_cast<int>(i) * period);
    written = WriteFrame(rig, FrameBytes(frames[i].bytes));
  }
  // Waits out the last frame's period too, so 600 frames at 20 frames/s fill exactly 30 s and the
  // second CPU reading includes the work on the last frame. After a failed write it still waits
  // for the planned end.
  std::this_thread::sleep_until(start + static_cast<int>(frames.size()) * period);
  return written;
}

// The rate must be above zero, which ParseOptions ensures for the command line. The cast drops the
// fraction of a clock tick: 30 frames/s gives 33,333,333 ns where the clock counts nanoseconds.
Clock::duration PeriodOf(double framesPerSecond) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
}

// An empty shownMs means that the identifier was not seen, be it for a failed write, an unreadable
// window or the 1 s limit. The first change can be known even then.
struct FrameTiming {
  std::optional<double> firstChangeMs;
  std::optional<double> shownMs;
  bool markSeen = false;
};

// Writes one frame and watches the window until the identifier is on the
// grid. Times are taken at the start of the poll that first saw a change.
FrameTiming TimeOneFrame(Rig& rig, const Identifier& identifier, GridPicture& baseline,
                         double& pollMs, int& polls) {
  FrameTiming timing;
  // Goes to the program's line alone, not through WriteFrame, so the frame floor and an earlier
  // build have nothing to draw while the latency is taken.
  if (!rig.reader.Write(FrameBytes(identifier.bytes)))
    return timing;
  // The clock starts when the write has returned, so the time spent in writing is not part of the
  // latency.
  auto sent = Clock::now();
  auto deadline = sent + std::chrono::seconds(1);
  while (Clock::now() < deadline) {
    auto pollStart = Clock::now();
    auto picture = rig.probe.ReadGrid();
    // Summed over all frames by the caller, which reports the mean so that a reader can judge how
    // finely the times resolve.
    pollMs += Milliseconds(Clock::now() - pollStart);
    ++polls;
    // An unreadable window ends this frame at once instead of using up its second. The caller
    // counts it as not shown.
    if (!picture)
      break;
    if (!timing.firstChangeMs && *picture != baseline)
      timing.firstChangeMs = Milliseconds(pollStart - sent);
    timing.markSeen = timing.markSeen || picture->markLit;
    if (ShowsIdentifier(*picture, identifier.text)) {
      timing.shownMs = Milliseconds(pollStart - sent);
      baseline = *picture;
      break;
    }
    // MeasureLatency adds these 0.2 ms to the mean poll time in its note, so the two numbers must
    // change together.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return timing;
}

}  // namespace

// Times one frame after another, with a single frame under way at a time. The loop ends early when
// the window cannot be read, and the notes of all figures then say so.
std::vector<Figure> MeasureLatency(Rig& rig, int frames) {
  std::vector<double> shown;
  std::vector<double> firstChange;
  int markSeen = 0;
  int notShown = 0;
  double pollMs = 0;
  int polls = 0;
  // A fixed seed, independent of the one for the identifiers, so the program and an earlier build
  // are measured with the same row of pauses.
  std::mt19937 random(11);
  // Pauses of 10-70 ms spread the frames' arrival over the 30 ms refresh period.
  std::uniform_int_distribution<int> pauseUs(10000, 70000);
  auto baseline = rig.probe.ReadGrid();
  for (int frame = 0; frame < frames && baseline; ++frame) {
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    FrameTiming timing = TimeOneFrame(rig, rig.identifiers.Next(), *baseline, pollMs, polls);
    if (timing.shownMs) {
      shown.push_back(*timing.shownMs);
    } else {
      // A frame that missed its second may still have changed the grid, so the next frame is
      // compared with what stands there now. If that read fails, the empty baseline ends the loop.
      ++notShown;
      baseline = rig.probe.ReadGrid();
    }
    if (timing.firstChangeMs)
      firstChange.push_back(*timing.firstChangeMs);
    markSeen += timing.markSeen ? 1 : 0;
  }
  std::string note = std::to_string(shown.size()) + " frames";
  // Polls that take 1.3 ms on average, with the 0.2 ms pause, are noted as "1.50": the first four
  // characters of the number.
  if (polls > 0)
    note += ", poll every " + std::to_string(pollMs / polls + 0.2).substr(0, 4) + " ms";
  if (notShown > 0)
    note += ", " + std::to_string(notShown) + " not shown within 1 s";
  // At 100 % the rank equals the number of samples, so the same function yields the maximum.
  std::vector<Figure> figures{
      {"latency_median_ms", "identifier latency, median", PercentileOf(shown, 50), "ms", note},
      {"latency_p95_ms", "identifier latency, 95th percentile", PercentileOf(shown, 95), "ms", ""},
      {"latency_max_ms", "identifier latency, maximum", PercentileOf(shown, 100), "ms", ""},
      {"first_response_median_ms", "first visible response, median", PercentileOf(firstChange, 50),
       "ms", ""},
      {"first_response_p95_ms", "first visible response, 95th percentile",
       PercentileOf(firstChange, 95), "ms", ""},
      {"first_response_max_ms", "first visible response, maximum", PercentileOf(firstChange, 100),
       "ms", ""},
      {"latency_frames_not_shown", "frames not shown within 1 s", static_cast<double>(notShown), "",
       ""},
  };
  std::optional<double> markShare;
  // Counted against all frames asked for, including those whose identifier was not shown. Left
  // empty when the window became unreadable, since the loop then did not get through them all.
  if (frames > 0 && baseline)
    markShare = 100.0 * markSeen / frames;
  figures.push_back({"mark_seen_percent", "frames whose activity mark was seen", markShare, "%",
                     "the mark is lit for about 25 ms, a refresh may miss it"});
  if (!baseline)
    for (auto& figure : figures)
      figure.note = "the window could not be read";
  return figures;
}

std::vector<Figure> MeasureIdleCpu(Rig& rig, double seconds) {
  // Let the drawing of the last frame and its refresh pass first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Between the two readings nothing is written to any line, so what the figures show is the cost
  // of waiting alone.
  CpuReading before = ReadCpu(rig);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return FloorCpuFigures("idle", "idle CPU", before, ReadCpu(rig), "");
}

std::vector<Figure> MeasureCpuUnderLoad(Rig& rig, double seconds, double framesPerSecond) {
  auto count = static_cast<int>(std::lround(seconds * framesPerSecond));
  std::vector<Identifier> frames;
  // All identifiers are drawn before the first reading, so this work does not compete for CPU in
  // the measured seconds. At 30 s and 20 frames/s these are 600.
  for (int i = 0; i < count; ++i)
    frames.push_back(rig.identifiers.Next());
  CpuReading before = ReadCpu(rig);
  // Paced in this thread, which then takes the second reading as soon as the last period has
  // passed. After a failed write the figures remain, with a note, but cover fewer frames.
  bool written = WriteFramesAtRate(rig, frames, PeriodOf(framesPerSecond));
  std::string rate = std::to_string(std::lround(framesPerSecond));
  return FloorCpuFigures("load", "CPU at " + rate + " frames/s", before, ReadCpu(rig),
                         written ? "" : "writing to the reader failed");
}

std::vector<Figure> MeasureHeldCard(Rig& rig, double seconds, double framesPerSecond) {
  // The card is laid on: its first frame is new, all that follow are equal.
  Identifier card = rig.identifiers.Next();
  // Sent before the first reading and given half a second, so that the cost of showing a new card
  // stays out of the figures for equal frames.
  bool written = WriteFrame(rig, FrameBytes(card.bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<Identifier> frames(static_cast<std::size_t>(std::lround(seconds * framesPerSecond)),
                                 card);
  CpuReading before = ReadCpu(rig);
  // The paced run stands left of the && on purpose: it takes place even if the first write failed,
  // and either failure ends up in the note.
  written = WriteFramesAtRate(rig, frames, PeriodOf(framesPerSecond)) && written;
  std::string rate = std::to_string(std::lround(framesPerSecond));
  return FloorCpuFigures("held", "CPU, one card held (" + rate + " equal frames/s)", before,
                         ReadCpu(rig), written ? "" : "writing to the reader failed");
}

namespace {

// What the history samples of one run add up to.
struct HistoryCheck {
  // Indexed by the position in which a frame was sent, and never cleared between samples: an entry
  // seen once counts as seen, even after it has left the history.
  std::vector<bool> seen;
  int outOfOrder = 0;
  int unreadable = 0;
  int samples = 0;
};

// Marks the identifiers of this run that one sample of the history shows.
// Entries must stand in the order they were sent. A refresh that caught the
// list half redrawn shows one entry twice in a row, which is no fault.
void CheckSample(Rig& rig, const std::unordered_map<std::string, int>& index, HistoryCheck& check) {
  // The order is checked within one sample only. Entries 4, 5, 5, 6 pass, while 4, 6, 5 counts one
  // fault. Entries that are not in the index, such as those of earlier phases, are passed over.
  auto entries = rig.probe.ReadHistory();
  if (!entries) {
    ++check.unreadable;
    return;
  }
  ++check.samples;
  int previous = -1;
  for (const auto& entry : *entries) {
    auto found = index.find(entry);
    if (found == index.end() || found->second == previous)
      continue;
    if (found->second < previous)
      ++check.outOfOrder;
    previous = found->second;
    check.seen[static_cast<std::size_t>(found->second)] = true;
  }
}

}  // namespace

std::vector<Figure> MeasureFramesLost(Rig& rig, double seconds, double framesPerSecond) {
  std::string rate = std::to_string(std::lround(framesPerSecond));
  std::string label = "frames lost at " + rate + " frames/s";
  // Without a readable history a count would mean nothing, so the figure is given without a value
  // and no frames are sent.
  if (!rig.probe.CanReadHistory())
    return {{"frames_lost", label, std::nullopt, "",
             "the program's font does not tell the history's characters apart"}};
  auto frames = static_cast<int>(std::lround(seconds * framesPerSecond));
  auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
  std::vector<Identifier> identifiers;
  std::unordered_map<std::string, int> index;
  for (int i = 0; i < frames; ++i) {
    identifiers.push_back(rig.identifiers.Next());
    // Maps the text read from the window back to its sending position. The source never repeats an
    // identifier, so no entry is lost to a duplicate key.
    index.emplace(identifiers.back().text, i);
  }
  std::atomic<bool> sending{true};
  std::atomic<bool> written{true};
  // Sends from a thread of its own, so that reading the window, which takes time, cannot delay a
  // frame. The identifiers are complete before it starts and are only read afterwards; the two
  // flags are atomic because both threads use them.
  std::thread sender([&] {
    auto start = Clock::now();
    for (int i = 0; i < frames && written; ++i) {
      std::this_thread::sleep_until(start + i * period);
      written = rig.reader.Write(FrameBytes(identifiers[static_cast<std::size_t>(i)].bytes));
    }
    // Set after a failed write as well, so the sampling loop below ends in either case.
    sending = false;
  });
  // Every identifier stays in the history for thirty frames, a second at
  // 30 frames/s, and the program cannot take in more than one frame per
  // 25 ms: samples 200 ms apart see every entry at least once.
  HistoryCheck check;
  check.seen = std::vector<bool>(static_cast<std::size_t>(frames), false);
  while (sending) {
    CheckSample(rig, index, check);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Joined before the remaining samples, so written no longer changes and the sender's references
  // to local variables are done with.
  sender.join();
  // Frames still queued are drawn after the last write; wait while they come.
  auto seenCount = [&] { return std::count(check.seen.begin(), check.seen.end(), true); };
  auto lastProgress = Clock::now();
  // Ends when the last frame sent has been seen, or after 3 s without a newly seen one. Each new
  // sighting restarts the 3 s, so a long queue is waited for as long as it moves. The test for
  // frames > 0 keeps back() off an empty vector.
  for (auto count = seenCount(); frames > 0 && !check.seen.back();) {
    if (Clock::now() - lastProgress > std::chrono::seconds(3))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CheckSample(rig, index, check);
    if (seenCount() > count) {
      count = seenCount();
      lastProgress = Clock::now();
    }
  }
  auto seen = seenCount();
  std::string note = "sent " + std::to_string(frames) + ", seen " + std::to_string(seen) + " in " +
                     std::to_string(check.samples) + " samples";
  if (check.unreadable > 0)
    note += ", " + std::to_string(check.unreadable) + " unreadable samples";
  if (!written)
    note += ", writing to the reader failed";
  // Without a single readable sample nothing is known about losses, so the value stays empty
  // instead of calling all frames lost. With 1800 frames and 1797 seen it is 3.
  std::optional<double> lost;
  if (check.samples > 0)
    lost = static_cast<double>(frames - seen);
  return {
      {"frames_lost", label, lost, "", note},
      {"frames_out_of_order", "history entries out of order", static_cast<double>(check.outOfOrder),
       "", ""},
  };
}

std::vector<Figure> MeasureMemory(Rig& rig) {
  auto use = ReadMemoryUse(rig.program.Pid());
  std::optional<double> peak;
  std::optional<double> anonymous;
  // The readings are in KiB, so 51200 becomes 50 MiB. Both figures stay empty if the process could
  // not be read.
  if (use) {
    peak = static_cast<double>(use->peakResidentKiB) / 1024.0;
    anonymous = static_cast<double>(use->anonymousKiB) / 1024.0;
  }
  return {
      {"peak_rss_mib", "peak resident memory (VmHWM)", peak, "MiB", ""},
      {"anon_rss_mib", "anonymous memory (RssAnon)", anonymous, "MiB", ""},
  };
}

// Measures the same load twice in one run of the program, first in the window and then in full
// screen, so that the ratio compares the program with itself.
std::vector<Figure> MeasureScaledFullScreen(Rig& rig, double seconds, double framesPerSecond) {
  const std::string rate = std::to_string(std::lround(framesPerSecond));
  const auto count = static_cast<int>(std::lround(seconds * framesPerSecond));
  // The program's and its server's share of a core at random frames.
  auto cpuAtFrames = [&](std::optional<double>& program, std::optional<double>& server) {
    std::vector<Identifier> frames;
    for (int i = 0; i < count; ++i)
      frames.push_back(rig.identifiers.Next());
    CpuReading before = ReadCpu(rig);
    bool written = WriteFramesAtRate(rig, frames, PeriodOf(framesPerSecond));
    // Kept in a variable because both shares must come from the same reading and the same wall
    // time.
    CpuReading after = ReadCpu(rig);
    program = CorePercent(before.program, after.program, after.at - before.at);
    server = CorePercent(before.server, after.server, after.at - before.at);
    return written;
  };
  // These stay empty for a step that was not reached, and so does the ratio, which needs both
  // halves.
  std::optional<double> window;
  std::optional<double> windowServer;
  std::optional<double> full;
  std::optional<double> fullServer;
  std::string note;
  if (!cpuAtFrames(window, windowServer))
    note = "writing to the reader failed";
  // An empty note means that all has gone well so far. The first failure fills it, the later steps
  // are skipped, and the figures carry that reason.
  if (note.empty() && !rig.probe.SwitchToFullScreen(std::chrono::seconds(5)))
    note = "the window did not go full screen";
  if (note.empty()) {
    // The switch and the first whole picture at the new scale pass first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!cpuAtFrames(full, fullServer))
      note = "writing to the reader failed";
  }
  const std::string label = "CPU at " + rate + " frames/s";
  return {
      {"scaled_window_cpu_program_percent", label + " in the window, program", window, "% core",
       note},
      {"scaled_fullscreen_cpu_program_percent", label + " in scaled full screen, program", full,
       "% core", note.empty() ? "1920 x 1080: the picture at 1389 x 1080, smooth" : note},
      {"scaled_fullscreen_cpu_xserver_percent", label + " in scaled full screen, X server",
       fullServer, "% core",
       "the server scales; in the window it used " +
           (windowServer ? std::to_string(*windowServer).substr(0, 5) : "-") + " %"},
      {"scaled_fullscreen_cpu_program_ratio", label + ", program, scaled full screen / window",
       Ratio(full, window), "x", "the same run, one after the other"},
  };
}

}  // namespace tagomat::bench
