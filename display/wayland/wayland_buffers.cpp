// The window's pixels: buffers in shared memory that the compositor reads,
// each brought up to date only where the picture changed since it was last
// written, and never while the compositor holds it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "control/base/unique_fd.h"
#include "display/drawing/text.h"
#include "display/refresh/changed_regions.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

// Two take turns; a third serves while the compositor holds both.
constexpr int kBuffersPerSize = 3;
// Damaged rectangles closer than a text cell go to the compositor as one.
constexpr int kJoinGap = kCellSize;
// A commit names at most this many rectangles, so that its requests fit the
// connection's buffer, which is written out before every commit.
constexpr std::size_t kMostRectangles = 32;
// What a buffer lacks is kept as the changed rectangles themselves, which
// hold nothing but changed pixels, up to this many: joined ones would hold
// the unchanged pixels between them, converted for nothing.
constexpr std::size_t kMostStale = 512;
// Operations a buffer repeats, up to this many, a few frames' worth; past
// that it converts the whole picture when its turn comes.
constexpr std::size_t kMostMissed = 4 * DrawingLog::kLimit;
// The largest screen a buffer is made for: 8192 x 8192 pixels.
constexpr int kLargestSide = 8192;
constexpr auto kWriteWait = std::chrono::milliseconds(30);

void OnRelease(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener kBufferListener{OnRelease};

void OnFrameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto& session = *static_cast<Session*>(data);
  wl_callback_destroy(callback);
  if (session.frame == callback)
    session.frame = nullptr;
}
const wl_callback_listener kFrameListener{OnFrameDone};

PixelRect WholePicture() {
  return PixelRect{0, 0, kWidth - 1, kHeight - 1};
}

// The one rectangle that holds all of them, which are not none.
PixelRect Enclosing(const std::vector<PixelRect>& rects) {
  PixelRect all = rects.front();
  for (const PixelRect& rect : rects) {
    all.left = std::min(all.left, rect.left);
    all.top = std::min(all.top, rect.top);
    all.right = std::max(all.right, rect.right);
    all.bottom = std::max(all.bottom, rect.bottom);
  }
  return all;
}

// The buffer lacks the whole picture, which it converts when its turn
// comes, and need not note any change until then.
void MissAll(Buffer& buffer) {
  buffer.stale.assign(1, WholePicture());
  buffer.missed.clear();
}

bool MissesAll(const Buffer& buffer) {
  if (buffer.stale.size() != 1)
    return false;
  const PixelRect& only = buffer.stale.front();
  const PixelRect whole = WholePicture();
  return only.left == whole.left && only.top == whole.top && only.right == whole.right &&
         only.bottom == whole.bottom;
}

// Far more than a frame's changes become the one rectangle that holds them.
void AddStale(std::vector<PixelRect>& rects, const PixelRect& rect) {
  rects.push_back(rect);
  if (rects.size() > kMostStale)
    rects.assign(1, Enclosing(rects));
}

// Memory the compositor maps as well: sealed, so that it can never shrink
// under the compositor's reads. Pages that are never written stay zero,
// which is black in XRGB8888, and take no memory.
UniqueFd SharedMemory(std::size_t bytes) {
  UniqueFd fd(memfd_create("tagomat-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid() || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0)
    return UniqueFd();
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
  return fd;
}

bool AnyBusy(const BufferPool& pool) {
  return std::any_of(pool.buffers.begin(), pool.buffers.end(),
                     [](const auto& buffer) { return buffer->busy; });
}

// Pools of an earlier size go once the compositor holds none of their
// buffers any more.
void FreeReleasedPools(Session& session) {
  auto released =
      std::remove_if(session.retired.begin(), session.retired.end(), [](BufferPool& pool) {
        if (AnyBusy(pool))
          return false;
        FreePool(pool);
        return true;
      });
  session.retired.erase(released, session.retired.end());
}

void Damage(Session& session, const BufferPool& pool, bool whole) {
  if (whole) {
    wl_surface_damage_buffer(session.surface, 0, 0, pool.width, pool.height);
    return;
  }
  session.damage.Rectangles(kJoinGap, kMostRectangles, session.damaged);
  for (PixelRect rect : session.damaged) {
    if (ClipToBuffer(pool, rect))
      wl_surface_damage_buffer(session.surface, rect.left + PictureLeft(pool),
                               rect.top + PictureTop(pool), rect.right - rect.left + 1,
                               rect.bottom - rect.top + 1);
  }
}

// Full screen, and a maximised window, which xdg-shell says must take the
// size given (a kiosk such as cage maximises its one window), fill that
// size.
bool ScreenSized(const Session& session) {
  return (session.fullScreen || session.maximised) && session.configuredWidth > 0 &&
         session.configuredHeight > 0;
}

// Full screen, at the size the compositor gives, shows the picture as large
// as fits (FitPicture), centred on black. Where that is larger than the
// picture and the compositor offers a viewport, it scales the buffers,
// which are the screen's size divided by the scale, to the screen's size:
// the compositor chooses the filter (sway's software renderer mixes
// neighbours at any factor). Otherwise the buffers take the screen's size,
// the picture unscaled. The place is in the surface's coordinates.
PicturePlace FullScreenPlace(const Session& session) {
  if (!ScreenSized(session))
    return PicturePlace{0, 0, kWidth, kHeight, 1, 1};
  const PicturePlace fit =
      FitPicture(session.configuredWidth, session.configuredHeight, kWidth, kHeight);
  if (session.viewport != nullptr && !fit.unscaled())
    return fit;
  return PicturePlace{(session.configuredWidth - kWidth) / 2,
                      (session.configuredHeight - kHeight) / 2,
                      kWidth,
                      kHeight,
                      1,
                      1};
}

// The buffers' side for a surface side at the place's scale, rounded.
int BufferSide(int surfaceSide, const PicturePlace& place) {
  return (2 * surfaceSide * place.scaleDenominator + place.scaleNumerator) /
         (2 * place.scaleNumerator);
}

// The viewport's destination for the place, set when it changes.
void ScaleSurface(Session& session, const PicturePlace& place) {
  if (session.viewport == nullptr || place == session.place)
    return;
  if (place.unscaled())
    wp_viewport_set_destination(session.viewport, -1, -1);
  else
    wp_viewport_set_destination(session.viewport, session.configuredWidth,
                                session.configuredHeight);
}

}  // namespace

void FreePool(BufferPool& pool) {
  for (const auto& buffer : pool.buffers)
    wl_buffer_destroy(buffer->buffer);
  if (pool.pool != nullptr)
    wl_shm_pool_destroy(pool.pool);
  if (pool.memory != nullptr)
    munmap(pool.memory, pool.bytes);
  pool = BufferPool{};
}

bool MakePool(Session& session, int width, int height, BufferPool& pool) {
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
    return false;
  pool.width = width;
  pool.height = height;
  pool.stride = width * 4;
  const std::size_t slot = static_cast<std::size_t>(pool.stride) * static_cast<std::size_t>(height);
  pool.bytes = slot * kBuffersPerSize;
  UniqueFd fd = SharedMemory(pool.bytes);
  if (!fd.valid())
    return false;
  void* memory = mmap(nullptr, pool.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED)
    return false;
  pool.memory = static_cast<std::uint8_t*>(memory);
  // The request carries a copy of the descriptor: ours may close at once.
  pool.pool = wl_shm_create_pool(session.shm, fd.get(), static_cast<std::int32_t>(pool.bytes));
  for (int i = 0; i < kBuffersPerSize; ++i) {
    auto buffer = std::make_unique<Buffer>();
    const std::size_t offset = slot * static_cast<std::size_t>(i);
    buffer->pixels = pool.memory + offset;
    buffer->buffer = wl_shm_pool_create_buffer(pool.pool, static_cast<std::int32_t>(offset), width,
                                               height, pool.stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer->buffer, &kBufferListener, buffer.get());
    pool.buffers.push_back(std::move(buffer));
  }
  return true;
}

Buffer* FreeBuffer(BufferPool& pool) {
  for (const auto& buffer : pool.buffers) {
    if (!buffer->busy)
      return buffer.get();
  }
  return nullptr;
}

// A compositor that reads nothing holds this thread, and only this one,
// here until it reads again or the driver closes.
bool WrittenOut(Session& session) {
  while (wl_display_flush(session.display) < 0) {
    if (errno != EAGAIN) {
      LoseConnection(session);
      return false;
    }
    pollfd room{wl_display_get_fd(session.display), POLLOUT, 0};
    poll(&room, 1, static_cast<int>(kWriteWait.count()));
    if (!TheDriver().running)
      return false;
  }
  return true;
}

void RequestFrame(Session& session) {
  if (session.frame != nullptr)
    return;
  session.frame = wl_surface_frame(session.surface);
  wl_callback_add_listener(session.frame, &kFrameListener, &session);
}

void ChangedArea::Add(const PixelRect& rect) {
  const int first = std::max(rect.top, 0) / kBandRows;
  const int last = std::min(rect.bottom, kHeight - 1) / kBandRows;
  for (int band = first; band <= last; ++band) {
    Columns& columns = m_bands[static_cast<std::size_t>(band)];
    columns.left = std::min(columns.left, std::max(rect.left, 0));
    columns.right = std::max(columns.right, std::min(rect.right, kWidth - 1));
  }
  m_any = m_any || first <= last;
}

PixelRect ChangedArea::Bounds() const {
  PixelRect all{kWidth, kHeight, -1, -1};
  for (std::size_t band = 0; band < m_bands.size(); ++band) {
    const Columns& columns = m_bands[band];
    if (columns.right < columns.left)
      continue;
    const int top = static_cast<int>(band) * kBandRows;
    all.left = std::min(all.left, columns.left);
    all.right = std::max(all.right, columns.right);
    all.top = std::min(all.top, top);
    all.bottom = std::max(all.bottom, std::min(top + kBandRows, kHeight) - 1);
  }
  return all;
}

void ChangedArea::Clear() {
  m_bands.fill(Columns{});
  m_any = false;
}

void ChangedArea::Rectangles(int gap, std::size_t most, std::vector<PixelRect>& out) const {
  out.clear();
  bool open = false;  // the last rectangle may take the next band
  for (std::size_t band = 0; band < m_bands.size(); ++band) {
    const Columns& columns = m_bands[band];
    if (columns.right < columns.left) {
      open = false;
      continue;
    }
    const int top = static_cast<int>(band) * kBandRows;
    const int bottom = std::min(top + kBandRows, kHeight) - 1;
    if (open && columns.left <= out.back().right + gap && out.back().left <= columns.right + gap) {
      PixelRect& last = out.back();
      last.left = std::min(last.left, columns.left);
      last.right = std::max(last.right, columns.right);
      last.bottom = bottom;
    } else {
      out.push_back(PixelRect{columns.left, top, columns.right, bottom});
    }
    open = true;
  }
  if (out.size() > most)
    out.assign(1, Enclosing(out));
}

bool SizeBuffers(Session& session) {
  // Any other size keeps the window's own: it has only one.
  const PicturePlace place = FullScreenPlace(session);
  ScaleSurface(session, place);
  session.place = place;
  const bool screenSized = ScreenSized(session);
  const int width = screenSized ? BufferSide(session.configuredWidth, place) : kWidth;
  const int height = screenSized ? BufferSide(session.configuredHeight, place) : kHeight;
  // A buffer of exactly the output's size is offered to the output as it
  // is (scan-out), which cage tries with shared memory, fails and shows
  // black. A spare row below the window's geometry, off the screen, keeps
  // it composed. A scaled buffer is never the output's size.
  const int spareRows = screenSized && place.unscaled() ? 1 : 0;
  BufferPool& current = session.pool;
  if (current.memory != nullptr && current.width == width && current.height == height + spareRows)
    return true;
  xdg_surface_set_window_geometry(session.shellSurface, 0, 0,
                                  screenSized ? session.configuredWidth : kWidth,
                                  screenSized ? session.configuredHeight : kHeight);
  // Before the first commit the picture is as black as the new memory.
  const bool pictureBlank = current.memory == nullptr && session.commits == 0;
  if (current.memory != nullptr) {
    session.retired.push_back(std::move(current));
    current = BufferPool{};
  }
  if (!MakePool(session, width, height + spareRows, current)) {
    FreePool(current);
    return false;
  }
  if (!pictureBlank) {
    for (const auto& buffer : current.buffers)
      MissAll(*buffer);
  }
  session.mustCommit = true;
  return true;
}

void NoteChanged(Session& session, const PixelRect& rect) {
  session.damage.Add(rect);
  session.fresh = true;
  for (const auto& buffer : session.pool.buffers) {
    if (!MissesAll(*buffer))
      AddStale(buffer->stale, rect);
  }
}

void NoteOperations(Session& session) {
  const std::vector<DrawingOperation>& operations = session.operations;
  if (operations.empty())
    return;
  // A line of text is one rectangle of damage, not one a cell.
  for (std::size_t i = 0; i < operations.size();) {
    PixelRect rect = OperationRect(operations[i]);
    for (++i; i < operations.size() && operations[i].top == rect.top &&
              operations[i].bottom == rect.bottom && operations[i].left == rect.right + 1;
         ++i)
      rect.right = operations[i].right;
    session.damage.Add(rect);
  }
  session.fresh = true;
  for (const auto& buffer : session.pool.buffers) {
    std::vector<DrawingOperation>& missed = buffer->missed;
    if (MissesAll(*buffer))
      continue;
    // A buffer the compositor has not let go for long (or that is only
    // needed while it holds both others) takes the whole picture when its
    // turn comes, and nothing more until then.
    if (missed.size() + operations.size() > kMostMissed) {
      MissAll(*buffer);
      continue;
    }
    missed.insert(missed.end(), operations.begin(), operations.end());
  }
}

void AllBuffersStale(Session& session) {
  const Rgb& zero = session.palette[0];
  const bool zeroBlack = (zero.red | zero.green | zero.blue) == 0;
  for (const auto& buffer : session.pool.buffers) {
    if (buffer->written || !zeroBlack)
      MissAll(*buffer);
  }
  session.damage.AddWhole();
  session.fresh = true;
}

bool CommitPicture(Session& session) {
  if (session.lost)
    return false;
  if (!session.configured || (!session.mustCommit && !session.fresh))
    return true;
  // Frame callbacks pace the picture; an answer to a configure goes at once.
  if (session.frame != nullptr && !session.mustCommit)
    return true;
  if (!SizeBuffers(session))
    return true;
  if (!session.mustCommit && CommitInPatch(session))
    return WrittenOut(session);
  BufferPool& pool = session.pool;
  Buffer* buffer = FreeBuffer(pool);
  if (buffer == nullptr || !WrittenOut(session))
    return !session.lost;
  // What the buffer lacks otherwise is converted from the copy.
  if (!buffer->stale.empty())
    session.lastShown.RepeatDeferred();
  CatchUp(session, pool, *buffer);
  wl_surface_attach(session.surface, buffer->buffer, 0, 0);
  // A buffer of a new size replaces all the window showed.
  Damage(session, pool, pool.shown == nullptr);
  pool.shown = buffer;
  HidePatch(session);
  RequestFrame(session);
  session.unpaced = false;
  wl_surface_commit(session.surface);
  buffer->busy = true;
  session.damage.Clear();
  session.fresh = false;
  session.mustCommit = false;
  ++session.commits;
  FreeReleasedPools(session);
  return WrittenOut(session);
}

bool PictureHeldBack(const Session& session) {
  return session.configured && (session.mustCommit || session.fresh);
}

void FreeBuffers(Session& session) {
  for (BufferPool& pool : session.retired)
    FreePool(pool);
  session.retired.clear();
  FreePool(session.pool);
}

}  // namespace tagomat::wayland
