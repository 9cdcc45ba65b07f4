// The end-to-end measurements, one function per phase. Each returns its
// figures; a figure without a value says in its note why it is missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/identifiers.h"
#include "bench/e2e/program_under_test.h"
#include "bench/e2e/window_probe.h"
#include "tests/support/xvfb.h"

namespace tagomat::bench {

struct Figure {
  std::string key;
  std::string label;
  std::optional<double> value;
  std::string unit;
  std::string note;
};

// Everything a phase works with.
struct Rig {
  test::XvfbServer& server;
  ReaderPty& reader;
  ProgramUnderTest& program;
  ProgramUnderTest& skeleton;  // the floor the CPU figures are divided by
  ReaderPty& floorLine;        // gets every frame the program gets
  ProgramUnderTest& floor;     // each frame's mandated work and nothing more
  WindowProbe& probe;
  IdentifierSource& identifiers;
  // An earlier build of the program beside it, on a server of its own, for
  // figures side by side: it gets every frame the CPU phases send.
  ProgramUnderTest* before = nullptr;
  ReaderPty* beforeLine = nullptr;
  test::XvfbServer* beforeServer = nullptr;
};

// Frames at random phases, each one timed from its last byte to the first
// change of the window and to its identifier fully shown on the grid.
std::vector<Figure> MeasureLatency(Rig& rig, int frames);
// CPU of the program (all threads), of the X server and of the skeleton over
// the same seconds, in % of one core and as ratios to the skeleton. Under
// frames also the frame floor's, and the program's as a ratio to it.
std::vector<Figure> MeasureIdleCpu(Rig& rig, double seconds);
std::vector<Figure> MeasureCpuUnderLoad(Rig& rig, double seconds, double framesPerSecond);
// The same identifier again and again, as a reader sends it while a card
// lies on it.
std::vector<Figure> MeasureHeldCard(Rig& rig, double seconds, double framesPerSecond);
// Frames at a steady rate while the history is read back; a frame is lost
// when its identifier never shows in the history in its place.
std::vector<Figure> MeasureFramesLost(Rig& rig, double seconds, double framesPerSecond);
std::vector<Figure> MeasureMemory(Rig& rig);
// The program's CPU at random frames in its window, then in full screen
// with the picture scaled to the rig's screen, and the one over the other.
std::vector<Figure> MeasureScaledFullScreen(Rig& rig, double seconds, double framesPerSecond);

}  // namespace tagomat::bench
