// What one refresh of the X11 window costs against a private Xvfb, through
// the driver's own cycle: every pixel changed (first picture, Expose), one
// new frame, one held card's frame (compared, nothing sent), and no row
// marked (the cost of every idle wake-up: the event check). One figure goes through Xlib directly:
// the whole picture as a plain XPutImage, the driver's way to a server that offers no shared
// memory, which a private Xvfb never makes it take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/open_display.h"
#include "control/base/hex_digits.h"
#include "control/main_cycle.h"
#include "display/core/colours.h"
#include "display/core/display.h"
#include "display/core/surface.h"
#include "display/picture/digit_grid.h"
#include "display/picture/tag_history.h"
#include "display/refresh/pixel_format.h"
#include "display/x11/x11_driver.h"

namespace tagomat::bench {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A 900 x 700 window on the private server, as the driver makes it, with a
// surface and the pixel format the driver would convert into.
class RefreshTarget {
 public:
  bool Open() {
    m_display.reset(XOpenDisplay(nullptr));
    if (!m_display)
      return false;
    Display* display = m_display.get();
    int screen = DefaultScreen(display);
    m_visual = DefaultVisual(display, screen);
    m_depth = DefaultDepth(display, screen);
    m_format = {BitsPerPixelOf(m_depth), static_cast<std::uint32_t>(m_visual->red_mask),
                static_cast<std::uint32_t>(m_visual->green_mask),
                static_cast<std::uint32_t>(m_visual->blue_mask)};
    if (!IsSupportedPixelFormat(m_format))
      return false;
    m_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0,
                                   BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, m_window, ExposureMask | StructureNotifyMask);
    XMapRaised(display, m_window);
    XSync(display, False);
    m_gc = XCreateGC(display, m_window, 0, nullptr);
    std::mt19937 random(5);
    static constexpr unsigned kColours[] = {kBlack, kBrightGreen, kBrightRed, kWhite};
    m_surface.resize(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto& pixel : m_surface)
      pixel = static_cast<std::uint8_t>(kColours[random() % 4]);
    return true;
  }

  ~RefreshTarget() {
    if (!m_display)
      return;
    if (m_image) {
      // The pixel buffer belongs to us, not to the image.
      m_image->data = nullptr;
      XDestroyImage(m_image);
    }
    if (m_gc)
      XFreeGC(m_display.get(), m_gc);
    if (m_window)
      XDestroyWindow(m_display.get(), m_window);
  }

  bool MakePlainImage() {
    m_pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * BytesPerPixel(m_format), 0);
    m_image = XCreateImage(m_display.get(), m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                           reinterpret_cast<char*>(m_pixels.data()), kWidth, kHeight, 32,
                           kWidth * BytesPerPixel(m_format));
    return m_image != nullptr;
  }

  void ConvertAllRows() {
    MakePixelTable(DefaultPalette(), m_format, m_table);
    auto* out = reinterpret_cast<std::uint8_t*>(m_image->data);
    for (int row = 0; row < kHeight; ++row)
      ConvertRow(m_surface.data() + static_cast<std::size_t>(row) * kWidth, kWidth, m_table,
                 m_format, out + static_cast<std::size_t>(row) * m_image->bytes_per_line);
  }

  void PutAllRows() {
    XPutImage(m_display.get(), m_window, m_gc, m_image, 0, 0, 0, 0, kWidth, kHeight);
  }

  // The tail of every refresh: the round trip, then the queued events.
  void SyncAndDrainEvents() {
    XSync(m_display.get(), False);
    while (XPending(m_display.get()) > 0) {
      XEvent event;
      XNextEvent(m_display.get(), &event);
    }
  }

 private:
  int BitsPerPixelOf(int depth) const {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(m_display.get(), &count);
    int bits = 0;
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth)
        bits = formats[i].bits_per_pixel;
    if (formats)
      XFree(formats);
    // At 16 bits per pixel the depth tells 15 from 16.
    return bits == 16 ? depth : bits;
  }

  std::unique_ptr<Display, DisplayCloser> m_display;
  Visual* m_visual = nullptr;
  int m_depth = 0;
  PixelFormat m_format{};
  Window m_window = 0;
  GC m_gc = nullptr;
  XImage* m_image = nullptr;
  std::vector<std::uint8_t> m_surface;
  std::vector<std::uint8_t> m_pixels;
  PixelTable m_table{};
};

// The driver's fallback, in the same steps as its cycle.
void BM_RefreshAllRowsPlainImage(benchmark::State& state) {
  RefreshTarget target;
  if (!target.Open() || !target.MakePlainImage()) {
    state.SkipWithError("no usable X display");
    return;
  }
  for (auto _ : state) {
    target.ConvertAllRows();
    target.PutAllRows();
    target.SyncAndDrainEvents();
  }
}
BENCHMARK(BM_RefreshAllRowsPlainImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The window the program opens, once per process. Its refresh thread goes on
// as in the program; the benchmarks run the same cycle on their own thread
// in between.
bool RunCycle(benchmark::State& state) {
  if (RunRefreshCycleOnce() == 0)
    return true;
  state.SkipWithError("the refresh cycle did not run");
  return false;
}

// Every pixel changed before each cycle: the whole picture compared,
// converted and sent.
void BM_RefreshCycleEveryRow(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  for (auto _ : state) {
    state.PauseTiming();
    {
      SurfaceLock lock;
      for (std::uint8_t& pixel : TheDisplay().ScreenSurface)
        pixel ^= 1;
      lock.MarkRows(0, -1);
    }
    state.ResumeTiming();
    if (!RunCycle(state))
      return;
  }
}
BENCHMARK(BM_RefreshCycleEveryRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one frame of the main cycle draws (mark, captions and cells of the
// grid, the history), a new identifier each time: the operations it logs
// for the server to repeat.
void BM_RefreshCycleOneFrame(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  DigitGrid grid;
  grid.DrawInitial();
  TagHistory history;
  history.InitialiseAndDraw();
  std::mt19937_64 random(8);
  std::string text(10, '0');
  std::int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::uint64_t value = random();
    for (auto& digit : text) {
      digit = kHexDigits[value & 0xF];
      value >>= 4;
    }
    {
      // Held around the whole frame so the refresh thread cannot send part
      // of it first.
      SurfaceLock lock;
      LightActivityMark();
      DrawFrame(grid, history, text);
      operations += static_cast<std::int64_t>(TheDisplay().Log.Size());
    }
    state.ResumeTiming();
    if (!RunCycle(state))
      return;
  }
  state.counters["operations"] =
      benchmark::Counter(static_cast<double>(operations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshCycleOneFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One card held on the reader: the same frame shown again and again.
// Nothing changes and nothing is sent (its images counter).
void BM_RefreshCycleHeldCard(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  DigitGrid grid;
  grid.DrawInitial();
  TagHistory history;
  history.InitialiseAndDraw();
  const std::string card = "0123456789";
  {
    SurfaceLock lock;
    grid.ShowTag(card);
    history.UpdateAndDraw(card);
  }
  if (!RunCycle(state))
    return;
  const std::uint64_t imagesBefore = X11ImagesSent();
  for (auto _ : state) {
    state.PauseTiming();
    {
      SurfaceLock lock;
      grid.ShowTag(card);
      history.UpdateAndDraw(card);
    }
    state.ResumeTiming();
    if (!RunCycle(state))
      return;
  }
  state.counters["images"] = benchmark::Counter(static_cast<double>(X11ImagesSent() - imagesBefore),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshCycleHeldCard)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Nothing marked: the cost of every idle wake-up, the event check alone.
void BM_RefreshCycleNoRow(benchmark::State& state) {
  if (SkipWithoutDisplay(state))
    return;
  for (auto _ : state) {
    if (!RunCycle(state))
      return;
  }
}
BENCHMARK(BM_RefreshCycleNoRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tagomat::bench
