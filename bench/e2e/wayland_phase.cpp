#include "bench/e2e/wayland_phase.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "bench/e2e/proc_stats.h"
#include "tests/support/expected_picture.h"
#include "tests/support/wayland_compositor.h"
#include "tests/support/x_reader.h"
#include "tools/tag_frame.h"

namespace tagomat::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<Figure> Missing(const std::string& why) {
  return {{"wayland_load_cpu_vs_x11_ratio", "Wayland: CPU at 20 frames/s, program / X11 program",
           std::nullopt, "x", why}};
}

std::optional<double> Percent(std::optional<std::uint64_t> before,
                              std::optional<std::uint64_t> after, double seconds) {
  if (!before || !after || seconds <= 0)
    return std::nullopt;
  return static_cast<double>(*after - *before) / (seconds * 1e9) * 100.0;
}

}  // namespace

std::vector<Figure> MeasureWaylandBesideX11(Rig& rig, const std::string& program, double seconds,
                                            double framesPerSecond) {
  test::WaylandCompositor sway(test::CompositorKind::Sway);
  if (!sway.ready())
    return Missing("no headless sway: " + sway.problem().substr(0, 200));
  ReaderPty line;
  ProgramUnderTest onWayland;
  std::vector<std::string> env = sway.env();
  env.emplace_back("DISPLAY");
  if (!line.Open() || !onWayland.StartWith(program, line.SlavePath(), env))
    return Missing("cannot run " + program + " on sway");
  const test::ExpectedPicture initial{test::Screen{}};
  const bool shown = test::WaitFor(
      [&] {
        const std::optional<test::Screenshot> shot = sway.Capture();
        return shot && test::FindPicture(*shot, initial);
      },
      std::chrono::seconds(15));
  if (!shown || !onWayland.Running())
    return Missing("the program showed no Wayland window");

  const auto count = static_cast<int>(std::lround(seconds * framesPerSecond));
  std::vector<Identifier> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(rig.identifiers.Next());
  const auto x11Before = CpuTimeNs(rig.program.Pid());
  const auto waylandBefore = CpuTimeNs(onWayland.Pid());
  const auto compositorBefore = CpuTimeNs(sway.pid());
  const Clock::time_point start = Clock::now();
  const Clock::duration period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
  bool written = true;
  for (int i = 0; i < count && written; ++i) {
    std::this_thread::sleep_until(start + i * period);
    const std::string bytes = FrameBytes(frames[static_cast<std::size_t>(i)].bytes);
    written = rig.reader.Write(bytes) && line.Write(bytes);
  }
  std::this_thread::sleep_until(start + count * period);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto x11 = Percent(x11Before, CpuTimeNs(rig.program.Pid()), elapsed);
  const auto wayland = Percent(waylandBefore, CpuTimeNs(onWayland.Pid()), elapsed);
  const auto compositor = Percent(compositorBefore, CpuTimeNs(sway.pid()), elapsed);
  onWayland.Stop();
  const std::string note = written ? "" : "writing to the reader failed";
  const std::string rate = std::to_string(std::lround(framesPerSecond));
  std::optional<double> ratio;
  if (wayland && x11 && *x11 > 0)
    ratio = *wayland / *x11;
  return {
      {"wayland_load_cpu_program_percent", "Wayland: CPU at " + rate + " frames/s, program",
       wayland, "% core", note},
      {"wayland_load_cpu_compositor_percent", "Wayland: CPU at " + rate + " frames/s, sway",
       compositor, "% core", note},
      {"wayland_load_cpu_x11_program_percent",
       "Wayland: CPU at " + rate + " frames/s, X11 program beside it", x11, "% core", note},
      {"wayland_load_cpu_vs_x11_ratio",
       "Wayland: CPU at " + rate + " frames/s, program / X11 program", ratio, "x", note},
  };
}

}  // namespace tagomat::bench
