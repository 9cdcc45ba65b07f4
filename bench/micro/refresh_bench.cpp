// What one refresh of the X11 window costs against a private Xvfb: the whole
// picture converted and sent (first picture, Expose), and a refresh with no
// changed row (the cost of every idle wake-up: a round trip and the event
// check). Until the driver lets a benchmark run its own refresh cycle these
// go through Xlib directly, with the driver's pixel conversion.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "display/display_core.h"
#include "display/pixel_format.h"

#if __has_include("display/x11_refresh.h")
#define TAGOMAT_HAVE_REFRESH_HOOK 1
#include "display/display.h"
#include "display/x11_refresh.h"
#endif

namespace tagomat::bench {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 700;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A 900 x 700 window on the private server, as the driver makes it, with the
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
    static constexpr std::uint8_t kColours[] = {0, 10, 12, 15};
    m_surface.resize(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto& pixel : m_surface)
      pixel = kColours[random() % 4];
    return true;
  }

  ~RefreshTarget() {
    if (!m_display)
      return;
    if (m_shmAttached) {
      XShmDetach(m_display.get(), &m_shmInfo);
      XSync(m_display.get(), False);
    }
    if (m_image) {
      // The pixel buffer belongs to us (or to the segment), not to the image.
      m_image->data = nullptr;
      XDestroyImage(m_image);
    }
    if (m_shmInfo.shmaddr)
      shmdt(m_shmInfo.shmaddr);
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

  bool MakeSharedImage() {
    if (!XShmQueryExtension(m_display.get()))
      return false;
    m_image = XShmCreateImage(m_display.get(), m_visual, static_cast<unsigned>(m_depth), ZPixmap,
                              nullptr, &m_shmInfo, kWidth, kHeight);
    if (!m_image)
      return false;
    int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * kHeight,
                    IPC_CREAT | 0600);
    if (id < 0)
      return false;
    void* address = shmat(id, nullptr, 0);
    // Removed at once: the segment lives as long as someone is attached.
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1))
      return false;
    m_shmInfo.shmid = id;
    m_shmInfo.shmaddr = m_image->data = static_cast<char*>(address);
    m_shmInfo.readOnly = False;
    m_shmAttached = XShmAttach(m_display.get(), &m_shmInfo) != 0;
    XSync(m_display.get(), False);
    return m_shmAttached;
  }

  void ConvertAllRows() {
    MakePixelTable(DefaultPalette(), m_format, m_table);
    auto* out = reinterpret_cast<std::uint8_t*>(m_image->data);
    for (int row = 0; row < kHeight; ++row)
      ConvertRow(m_surface.data() + static_cast<std::size_t>(row) * kWidth, kWidth, m_table,
                 m_format, out + static_cast<std::size_t>(row) * m_image->bytes_per_line);
  }

  void PutAllRows(bool shared) {
    if (shared)
      XShmPutImage(m_display.get(), m_window, m_gc, m_image, 0, 0, 0, 0, kWidth, kHeight, False);
    else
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
  XShmSegmentInfo m_shmInfo{};
  bool m_shmAttached = false;
  std::vector<std::uint8_t> m_surface;
  std::vector<std::uint8_t> m_pixels;
  PixelTable m_table{};
};

void RefreshAllRows(benchmark::State& state, bool shared) {
  RefreshTarget target;
  if (!target.Open()) {
    state.SkipWithError("no usable X display");
    return;
  }
  if (!(shared ? target.MakeSharedImage() : target.MakePlainImage())) {
    state.SkipWithError(shared ? "no MIT-SHM image" : "no image");
    return;
  }
  for (auto _ : state) {
    target.ConvertAllRows();
    target.PutAllRows(shared);
    target.SyncAndDrainEvents();
  }
}

void BM_RefreshAllRowsXlibPutImage(benchmark::State& state) {
  RefreshAllRows(state, false);
}
BENCHMARK(BM_RefreshAllRowsXlibPutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefreshAllRowsXlibShm(benchmark::State& state) {
  RefreshAllRows(state, true);
}
BENCHMARK(BM_RefreshAllRowsXlibShm)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefreshNoRowsXlib(benchmark::State& state) {
  RefreshTarget target;
  if (!target.Open()) {
    state.SkipWithError("no usable X display");
    return;
  }
  for (auto _ : state)
    target.SyncAndDrainEvents();
}
BENCHMARK(BM_RefreshNoRowsXlib)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef TAGOMAT_HAVE_REFRESH_HOOK
// The driver's own cycle, run on this thread while its refresh thread sleeps
// in between; every row is marked before each cycle, or none.
void RefreshCycle(benchmark::State& state, bool everyRow) {
  static const bool ready = OpenDisplay(900, 700, 8, 0, 0, 0) == 0;
  if (!ready) {
    state.SkipWithError("OpenDisplay(900, 700, 8, 0, 0, 0) failed");
    return;
  }
  for (auto _ : state) {
    if (everyRow) {
      state.PauseTiming();
      LockSurface();
      UnlockSurface(0, -1);
      state.ResumeTiming();
    }
    if (RunRefreshCycleOnce() != 0) {
      state.SkipWithError("the refresh cycle did not run");
      return;
    }
  }
}

void BM_RefreshCycleEveryRow(benchmark::State& state) {
  RefreshCycle(state, true);
}
BENCHMARK(BM_RefreshCycleEveryRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RefreshCycleNoRow(benchmark::State& state) {
  RefreshCycle(state, false);
}
BENCHMARK(BM_RefreshCycleNoRow)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
}  // namespace tagomat::bench
