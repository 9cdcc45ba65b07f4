// tagomat_e2e: runs the built program as a user would, with a pseudo-terminal
// as its reader and a private Xvfb for its window, and measures from outside
// what the user feels: how soon a tag shows, what the program costs while it
// waits and while it works, and whether it keeps up.
//
// Exit status: 0 when measured (missed targets are no failure), 1 when the
// measuring itself failed, 2 for a bad command line, 77 when the program
// under test never showed its window, so there was nothing to measure.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/measurements.h"
#include "bench/e2e/outputs_phase.h"
#include "bench/e2e/remote_phase.h"
#include "bench/e2e/wayland_phase.h"

namespace tagomat::bench {
namespace {

constexpr int kSkipped = 77;

// The defaults describe the full-length run. ParseOptions overwrites only what the command line
// names, so an option left out keeps the value given here.
struct Options {
  std::string program = TAGOMAT_PROGRAM_PATH;
  std::string skeleton = TAGOMAT_SKELETON_PATH;
  std::string floor = TAGOMAT_FLOOR_PATH;
  std::string jsonPath;
  int latencyFrames = 120;
  double idleSeconds = 30;
  double loadSeconds = 30;
  double loadRate = 20;
  double heldSeconds = 30;
  double heldRate = 10;
  double sustainedSeconds = 60;
  double sustainedRate = 30;
  double scaledSeconds = 20;  // each half of the scaled full-screen phase
  unsigned long seed = 1;
  std::string before;  // an earlier build measured beside the program
  bool waylandOnly = false;
  RemoteOptions remote;
};

void PrintUsage() {
  std::printf(
      "usage: tagomat_e2e [--program PATH] [--skeleton PATH] [--floor PATH] [--json FILE]\n"
      "                   [--smoke]\n"
      "                   [--latency-frames N] [--idle-seconds S] [--load-seconds S]\n"
      "                   [--load-rate F] [--held-seconds S] [--held-rate F]\n"
      "                   [--sustained-seconds S] [--sustained-rate F]\n"
      "                   [--scaled-seconds S] [--seed N] [--before PATH]\n"
      "                   [--wayland-only]\n"
      "  --before  an earlier build of the program, run beside it: its CPU in the\n"
      "            same seconds, then its latency, frames, memory and remote phase\n"
      "  --scaled-seconds  each half of the phase that sets the CPU in full screen,\n"
      "            scaled to a 1920 x 1080 screen, against the window's\n"
      "  --wayland-only  the Wayland phase alone, --load-seconds long: for\n"
      "            comparing changes to the Wayland window\n"
      "  --smoke  a run of a few seconds: 15 frames, 2 s idle, 2 s load, 2 s held,\n"
      "           3 s sustained, 2 s scaled\n");
}

// Reads the options from left to right, a later one overwriting an earlier one. Gives false for an
// unknown name, a missing value or a number that cannot be read, and main then prints the usage.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Its place on the command line matters: "--smoke --idle-seconds 5" idles for 5 s, while
    // "--idle-seconds 5 --smoke" idles for 2 s. The rates and the seed are left as they are.
    if (name == "--smoke") {
      options.latencyFrames = 15;
      options.idleSeconds = 2;
      options.loadSeconds = 2;
      options.heldSeconds = 2;
      options.sustainedSeconds = 3;
      options.scaledSeconds = 2;
      options.remote.changedFrames = 3;
      options.remote.delayedSeconds = 2;
      continue;
    }
    if (name == "--wayland-only") {
      options.waylandOnly = true;
      continue;
    }
    // From here on an option takes a value, so a name that stands last on the line has none and is
    // refused.
    if (i + 1 >= argc)
      return false;
    std::string value = argv[++i];
    try {
      if (name == "--program")
        options.program = value;
      else if (name == "--skeleton")
        options.skeleton = value;
      else if (name == "--floor")
        options.floor = value;
      else if (name == "--json")
        options.jsonPath = value;
      else if (name == "--latency-frames")
        options.latencyFrames = std::stoi(value);
      else if (name == "--idle-seconds")
        options.idleSeconds = std::stod(value);
      else if (name == "--load-seconds")
        options.loadSeconds = std::stod(value);
      else if (name == "--load-rate")
        options.loadRate = std::stod(value);
      else if (name == "--held-seconds")
        options.heldSeconds = std::stod(value);
      else if (name == "--held-rate")
        options.heldRate = std::stod(value);
      else if (name == "--sustained-seconds")
        options.sustainedSeconds = std::stod(value);
      else if (name == "--sustained-rate")
        options.sustainedRate = std::stod(value);
      else if (name == "--scaled-seconds")
        options.scaledSeconds = std::stod(value);
      else if (name == "--before")
        options.before = value;
      else if (name == "--seed")
        options.seed = std::stoul(value);
      else
        return false;
    } catch (...) {
      // The std::sto functions throw when the text does not start with a number or the number is
      // out of range, as with "--load-rate fast".
      return false;
    }
  }
  // PeriodOf divides by these rates, so zero and negative ones are refused here, before any server
  // or program is started.
  return options.loadRate > 0 && options.heldRate > 0 && options.sustainedRate > 0;
}

// Puts the text in quotes and a backslash before each quote and backslash inside it. Other
// characters pass unchanged, so keys, labels and notes must hold no line breaks or other control
// characters.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

bool WriteJson(const std::string& path, const std::vector<Figure>& figures) {
  std::ofstream out(path);
  out << "{\n  \"figures\": [\n";
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figure& figure = figures[i];
    out << "    {\"key\": " << JsonText(figure.key) << ", \"label\": " << JsonText(figure.label)
        << ", \"value\": ";
    // A figure that could not be measured keeps its entry with null, which a reader of the file
    // can tell from a measured 0.
    if (figure.value)
      out << *figure.value;
    else
      out << "null";
    // JSON allows no comma after the last element: of three figures, the first two get one.
    out << ", \"unit\": " << JsonText(figure.unit) << ", \"note\": " << JsonText(figure.note) << "}"
        << (i + 1 < figures.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
  // A file that could not be opened puts the stream in a failed state, which lasts through the
  // writes above and comes out as false here.
  return static_cast<bool>(out);
}

void PrintTable(const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) {
    // The dash stays when the figure has no value, so a failed measurement still has its row in
    // the table.
    char value[32] = "-";
    if (figure.value)
      std::snprintf(value, sizeof value, "%.3f", *figure.value);
    std::printf("%-58s %12s %-7s %s\n", figure.label.c_str(), value, figure.unit.c_str(),
                figure.note.c_str());
  }
}

// Waits for the window and then for the initial picture: every column at 0.
// False when the program ended or showed nothing in time.
bool WaitForInitialPicture(ProgramUnderTest& program, WindowProbe& probe) {
  // One limit for both waits: a window that appears after 14 s has one second left to show its
  // zeros.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool found = false;
  while (std::chrono::steady_clock::now() < deadline && program.Running()) {
    // Once found, the window is not searched for again. Later rounds only read its picture until
    // the ten zeros stand there.
    found = found || probe.FindWindow();
    if (found) {
      auto picture = probe.ReadGrid();
      if (picture && ShowsIdentifier(*picture, "0000000000"))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The program alone on a screen of today's size without a 900-wide mode,
// where full screen scales the picture: its CPU there against its window's.
std::vector<Figure> MeasureScaled(const Options& options, IdentifierSource& identifiers) {
  // Declared first and so destroyed last, after the probe and the program that use its display.
  test::XvfbServer server({.screen = "1920x1080x24"});
  ReaderPty line;
  WindowProbe probe;
  ProgramUnderTest program;
  ProgramUnderTest none;  // no skeleton or frame floor beside it
  ReaderPty noLine;
  // Each step needs the ones before it, and the first failure skips the rest. The ratio is then
  // still reported, without a value, so its key does not vanish from the results.
  if (!server.running() || !line.Open() || !probe.Connect(server.displayName()) ||
      !program.Start(options.program, line.SlavePath(), server.displayName()) ||
      !WaitForInitialPicture(program, probe))
    return {{"scaled_fullscreen_cpu_program_ratio", "CPU, program, scaled full screen / window",
             std::nullopt, "x", "the program showed no window on a 1920 x 1080 server"}};
  // One process that is never started fills the places of both the skeleton and the frame floor.
  // MeasureScaledFullScreen uses only the program's and the server's CPU from this rig.
  Rig rig{server, line, program, none, noLine, none, probe, identifiers};
  std::vector<Figure> figures =
      MeasureScaledFullScreen(rig, options.scaledSeconds, options.loadRate);
  program.Stop();
  return figures;
}

// Sets up server, line, probe and program in the order in which they depend on each other. A
// failure up to the initial picture ends the run. After that, a missing skeleton, frame floor or
// earlier build costs only the figures that need it.
int Run(const Options& options) {
  test::XvfbServer server({.screen = "1024x768x24"});
  if (!server.running()) {
    std::fprintf(stderr, "tagomat_e2e: could not start a private Xvfb\n");
    return 1;
  }
  ReaderPty reader;
  if (!reader.Open()) {
    std::fprintf(stderr, "tagomat_e2e: could not open a pseudo-terminal\n");
    return 1;
  }
  WindowProbe probe;
  if (!probe.Connect(server.displayName())) {
    std::fprintf(stderr, "tagomat_e2e: could not connect to %s\n", server.displayName().c_str());
    return 1;
  }
  ProgramUnderTest program;
  // Taken before Start, so the figure includes the launch itself. WaitForInitialPicture pauses 10
  // ms between looks, which limits how finely the figure can resolve.
  auto started = std::chrono::steady_clock::now();
  if (!program.Start(options.program, reader.SlavePath(), server.displayName())) {
    std::fprintf(stderr, "tagomat_e2e: cannot run %s\n", options.program.c_str());
    return 1;
  }
  if (!WaitForInitialPicture(program, probe)) {
    std::fprintf(stderr, "tagomat_e2e: %s showed no window with its initial picture\n",
                 options.program.c_str());
    // Server, line and probe work by now, so this status tells a program without its picture from
    // a failed set-up, which returns 1.
    return kSkipped;
  }
  std::vector<Figure> figures{
      {"start_to_picture_ms", "start to initial picture",
       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
           .count(),
       "ms", "includes the line set-up command"}};
  // The skeleton waits on a line of its own that nothing is ever written to.
  ReaderPty idleLine;
  // Failing to start it does not end the run: ReadCpu then has no reading for it, and CorePercent
  // and Ratio pass that on as figures without a value.
  ProgramUnderTest skeleton;
  if (!idleLine.Open() || !skeleton.Start(options.skeleton, idleLine.SlavePath(), "") ||
      !skeleton.Running())
    std::fprintf(stderr, "tagomat_e2e: cannot run %s: no ratios\n", options.skeleton.c_str());
  // The frame floor gets every frame the program gets, on a line of its own.
  ReaderPty floorLine;
  ProgramUnderTest floor;
  if (!floorLine.Open() ||
      !floor.Start(options.floor, floorLine.SlavePath(), server.displayName()) || !floor.Running())
    std::fprintf(stderr, "tagomat_e2e: cannot run %s: no floor figures\n", options.floor.c_str());
  // One source serves all phases, those on other servers too, so an identifier left in a history
  // by one phase cannot be mistaken for a frame of the next. The same seed gives the same sequence
  // of identifiers.
  IdentifierSource identifiers(options.seed);
  Rig rig{server, reader, program, skeleton, floorLine, floor, probe, identifiers};
  // The earlier build on a server of its own: two windows of one name on
  // one server could not be told apart.
  std::optional<test::XvfbServer> beforeServer;
  ReaderPty beforeLine;
  ProgramUnderTest before;
  WindowProbe beforeProbe;
  // The three pointers are set together, and only after each step has succeeded. Later code takes
  // a set rig.before to mean that the earlier build showed its picture and that beforeServer holds
  // a server, which it dereferences without another check.
  if (!options.before.empty()) {
    beforeServer.emplace(test::XvfbOptions{.screen = "1024x768x24"});
    if (beforeServer->running() && beforeLine.Open() &&
        beforeProbe.Connect(beforeServer->displayName()) &&
        before.Start(options.before, beforeLine.SlavePath(), beforeServer->displayName()) &&
        WaitForInitialPicture(before, beforeProbe)) {
      rig.before = &before;
      rig.beforeLine = &beforeLine;
      rig.beforeServer = &*beforeServer;
    } else {
      std::fprintf(stderr, "tagomat_e2e: cannot run %s beside it\n", options.before.c_str());
    }
  }
  auto append = [&figures](std::vector<Figure> more) {
    figures.insert(figures.end(), more.begin(), more.end());
  };
  // Returns after this one phase, so the table holds just the start-up figure and the Wayland
  // figures.
  if (options.waylandOnly) {
    append(MeasureWaylandBesideX11(rig, options.program, options.before, options.loadSeconds,
                                   options.loadRate));
    program.Stop();
    skeleton.Stop();
    floor.Stop();
    PrintTable(figures);
    return 0;
  }
  // These phases share one running program, so their order counts. MeasureMemory stands last
  // because the peak it reads should cover the work of the phases before it, and it needs the
  // process still alive.
  append(MeasureLatency(rig, options.latencyFrames));
  append(MeasureIdleCpu(rig, options.idleSeconds));
  append(MeasureCpuUnderLoad(rig, options.loadSeconds, options.loadRate));
  append(MeasureWaylandBesideX11(rig, options.program, options.before, options.loadSeconds,
                                 options.loadRate));
  append(MeasureHeldCard(rig, options.heldSeconds, options.heldRate));
  append(MeasureFramesLost(rig, options.sustainedSeconds, options.sustainedRate));
  append(MeasureMemory(rig));
  // Asked before Stop: afterwards, a program that had ended by itself could not be told from one
  // that was stopped here.
  bool survived = program.Running();
  program.Stop();
  if (rig.before != nullptr) {
    // The earlier build's own figures, one after another with nothing beside.
    Rig earlier{*beforeServer, beforeLine, before,      skeleton,
                floorLine,     floor,      beforeProbe, identifiers};
    // In this rig the earlier build takes the program's place and the pointers to a build beside
    // it stay null. The same functions therefore measure it under the plain keys, which are
    // renamed below.
    std::vector<Figure> its;
    auto add = [&its](std::vector<Figure> more) {
      its.insert(its.end(), more.begin(), more.end());
    };
    add(MeasureLatency(earlier, options.latencyFrames));
    add(MeasureFramesLost(earlier, options.sustainedSeconds, options.sustainedRate));
    add(MeasureMemory(earlier));
    // Without the prefix the keys would clash with the program's own: latency_median_ms becomes
    // before_latency_median_ms.
    for (Figure& figure : its) {
      figure.key = "before_" + figure.key;
      figure.label = "before: " + figure.label;
    }
    append(its);
    before.Stop();
  }
  // Both stop first so that they take no CPU from MeasureScaled, which starts the program afresh
  // on a larger screen.
  skeleton.Stop();
  floor.Stop();
  append(MeasureScaled(options, identifiers));
  append(MeasureRemote(options.program, "", "", identifiers, options.remote));
  append(MeasureOutputs(options.program, identifiers, {options.loadSeconds, options.loadRate}));
  if (!options.before.empty())
    append(MeasureRemote(options.before, "before_", "before: ", identifiers, options.remote));

  PrintTable(figures);
  // An early end does not change the exit status. The figures are printed all the same, and this
  // line on stderr warns that some were taken from a program that was gone.
  if (!survived)
    std::fprintf(stderr, "tagomat_e2e: the program ended during the measurement\n");
  // The table is already printed, so a file that cannot be written loses no figures and only turns
  // the status into 1.
  if (!options.jsonPath.empty() && !WriteJson(options.jsonPath, figures)) {
    std::fprintf(stderr, "tagomat_e2e: could not write %s\n", options.jsonPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tagomat::bench

int main(int argc, char** argv) {
  tagomat::bench::Options options;
  // Help is recognised only as the first argument. Further along, ParseOptions does not know the
  // name, so "--smoke --help" also prints the usage but ends with status 2.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    tagomat::bench::PrintUsage();
    return 0;
  }
  if (!tagomat::bench::ParseOptions(argc, argv, options)) {
    tagomat::bench::PrintUsage();
    return 2;
  }
  return tagomat::bench::Run(options);
}
