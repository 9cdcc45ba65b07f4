/*
 * Compares the CPU time of a program in a Wayland window with that of the rig's X11 program, which
 * is already running, and on request with an earlier build on Wayland. Each Wayland program gets a
 * headless sway and a line of its own, and must show its first picture before any counter is read.
 * The same frames then go to every program at the same pace, and all counters are read before and
 * after that one stretch. Ratios are given for the programs alone and with their display servers
 * added.
 */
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
  // 1,500,000,000 ns of CPU over 30 s is 5 % of one core.
  return static_cast<double>(*after - *before) / (seconds * 1e9) * 100.0;
}

// A program in its Wayland window on a headless sway of its own, once the
// window shows the first picture.
class OnSway {
 public:
  // Returns false with the reason in why at the first step that fails; on success why is left as
  // it was.
  bool Start(const std::string& program, std::string& why) {
    if (!m_sway.ready()) {
      why = "no headless sway: " + m_sway.problem().substr(0, 200);
      return false;
    }
    std::vector<std::string> env = m_sway.env();
    // A bare name removes the variable, so the program finds no X display to open its window on.
    env.emplace_back("DISPLAY");
    if (!m_line.Open() || !m_program.StartWith(program, m_line.SlavePath(), env)) {
      why = "cannot run " + program + " on sway";
      return false;
    }
    const test::ExpectedPicture initial{test::Screen{}};
    // Captures until the picture of an untouched screen is found; a capture that fails counts as
    // not shown yet.
    const bool shown = test::WaitFor(
        [&] {
          const std::optional<test::Screenshot> shot = m_sway.Capture();
          return shot && test::FindPicture(*shot, initial);
        },
        std::chrono::seconds(15));
    // The program may have ended after drawing, so the picture alone is not enough.
    if (!shown || !m_program.Running()) {
      why = "the program showed no Wayland window";
      return false;
    }
    return true;
  }
  bool Write(const std::string& bytes) { return m_line.Write(bytes); }
  std::optional<std::uint64_t> ProgramCpu() const { return CpuTimeNs(m_program.Pid()); }
  std::optional<std::uint64_t> CompositorCpu() const { return CpuTimeNs(m_sway.pid()); }
  void Stop() { m_program.Stop(); }

 private:
  // The order matters at the end: the program is destroyed first, then its line, then the
  // compositor that shows its window.
  test::WaylandCompositor m_sway{test::CompositorKind::Sway};
  ReaderPty m_line;
  ProgramUnderTest m_program;
};

}  // namespace

std::vector<Figure> MeasureWaylandBesideX11(Rig& rig, const std::string& program,
                                            const std::string& before, double seconds,
                                            double framesPerSecond) {
  std::string why;
  OnSway onWayland;
  if (!onWayland.Start(program, why))
    return Missing(why);
  // Built in place and only when a path is given, since its line cannot be copied. If the earlier
  // build fails to start, the whole phase reports no figures but the missing one.
  std::optional<OnSway> earlier;
  if (!before.empty() && !earlier.emplace().Start(before, why))
    return Missing("the build before: " + why);

  // Drawn ahead of the first reading, so that each program gets the same identifiers.
  const auto count = static_cast<int>(std::lround(seconds * framesPerSecond));
  std::vector<Identifier> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(rig.identifiers.Next());
  // All opening readings stand together after every start has finished, so start-up work is not
  // counted.
  const auto x11Before = CpuTimeNs(rig.program.Pid());
  const auto xServerBefore = CpuTimeNs(rig.server.pid());
  const auto waylandBefore = onWayland.ProgramCpu();
  const auto compositorBefore = onWayland.CompositorCpu();
  const auto earlierBefore = earlier ? earlier->ProgramCpu() : std::nullopt;
  const Clock::time_point start = Clock::now();
  const Clock::duration period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
  bool written = true;
  for (int i = 0; i < count && written; ++i) {
    // Due times are counted from the start, so a slow write does not stretch the run.
    std::this_thread::sleep_until(start + i * period);
    const std::string bytes = FrameBytes(frames[static_cast<std::size_t>(i)].bytes);
    // The first failed write ends the sending; the figures are still worked out and their notes
    // tell of it.
    written =
        rig.reader.Write(bytes) && onWayland.Write(bytes) && (!earlier || earlier->Write(bytes));
  }
  // Waits out the last period, and after a failed write the rest of the planned time.
  std::this_thread::sleep_until(start + count * period);
  // Measured once and used as the divisor for every percentage.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto x11 = Percent(x11Before, CpuTimeNs(rig.program.Pid()), elapsed);
  const auto xServer = Percent(xServerBefore, CpuTimeNs(rig.server.pid()), elapsed);
  const auto wayland = Percent(waylandBefore, onWayland.ProgramCpu(), elapsed);
  const auto compositor = Percent(compositorBefore, onWayland.CompositorCpu(), elapsed);
  const auto earlierCpu =
      earlier ? Percent(earlierBefore, earlier->ProgramCpu(), elapsed) : std::nullopt;
  // Stopped only after the closing readings. The rig's own program runs on.
  onWayland.Stop();
  if (earlier)
    earlier->Stop();
  const std::string note = written ? "" : "writing to the reader failed";
  const std::string rate = std::to_string(std::lround(framesPerSecond));
  std::optional<double> ratio;
  // An X11 program that used no measurable CPU leaves the ratio without a value instead of
  // dividing by zero.
  if (wayland && x11 && *x11 > 0)
    ratio = *wayland / *x11;
  // The same with the pixel work counted wherever it is done: the X11
  // program hands it to the X server, the Wayland one does it itself.
  std::optional<double> withServers;
  // With 6 % for the program, 4 % for sway, 2 % for the X11 program and 3 % for its server, the
  // plain ratio is 3 and this one is 2.
  if (wayland && compositor && x11 && xServer && *x11 + *xServer > 0)
    withServers = (*wayland + *compositor) / (*x11 + *xServer);
  std::vector<Figure> figures{
      {"wayland_load_cpu_program_percent", "Wayland: CPU at " + rate + " frames/s, program",
       wayland, "% core", note},
      {"wayland_load_cpu_compositor_percent", "Wayland: CPU at " + rate + " frames/s, sway",
       compositor, "% core", note},
      {"wayland_load_cpu_x11_program_percent",
       "Wayland: CPU at " + rate + " frames/s, X11 program beside it", x11, "% core", note},
      {"wayland_load_cpu_vs_x11_ratio",
       "Wayland: CPU at " + rate + " frames/s, program / X11 program", ratio, "x", note},
      {"wayland_load_cpu_x11_server_percent",
       "Wayland: CPU at " + rate + " frames/s, the X11 program's X server", xServer, "% core",
       note},
      {"wayland_load_cpu_with_servers_ratio",
       "Wayland: CPU at " + rate + " frames/s, program + sway / X11 program + X server",
       withServers, "x", note},
  };
  // These two figures appear only when an earlier build ran; a ratio below 1 means the program now
  // needs less CPU than that build.
  if (earlier) {
    std::optional<double> againstEarlier;
    if (wayland && earlierCpu && *earlierCpu > 0)
      againstEarlier = *wayland / *earlierCpu;
    figures.push_back({"wayland_load_cpu_before_percent",
                       "Wayland: CPU at " + rate + " frames/s, the build before", earlierCpu,
                       "% core", note});
    figures.push_back({"wayland_load_cpu_vs_before_ratio",
                       "Wayland: CPU at " + rate + " frames/s, program / the build before",
                       againstEarlier, "x", note});
  }
  return figures;
}

}  // namespace tagomat::bench
