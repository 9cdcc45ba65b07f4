// The Wayland window driver's own state and the helpers its files share.
// Only the display/wayland/wayland_*.cpp files include this header: it is
// the one place that sees libwayland-client, the generated protocols and
// libxkbcommon.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/core/drawing_log.h"
#include "display/core/surface.h"
#include "display/refresh/picture_scale.h"
#include "display/refresh/pixel_format.h"
#include "display/refresh/shown_picture.h"
#include "display/refresh/window_lock.h"
#include "primary-selection-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace tagomat::wayland {

inline constexpr int kWidth = 900;
inline constexpr int kHeight = 700;

// One buffer of the pool: its pixels in the shared memory, whether the
// compositor holds it, and what in it is older than the picture: the
// drawing's operations it missed, repeated when its turn comes, and the
// rectangles changed otherwise, converted then.
struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  bool busy = false;                     // committed and not yet released by the compositor
  bool written = false;                  // anything written into it since it was made
  std::vector<DrawingOperation> missed;  // oldest first
  std::vector<PixelRect> stale;          // in picture coordinates
};

// What changed since the last commit, as the columns each band of eight
// rows changed in: taking a change in costs the same however much is drawn,
// and the compositor is told of a few rectangles.
class ChangedArea {
 public:
  void Add(const PixelRect& rect);
  void AddWhole() { Add(PixelRect{0, 0, kWidth - 1, kHeight - 1}); }
  bool Empty() const { return !m_any; }
  // The one rectangle that holds every change; only when not Empty().
  PixelRect Bounds() const;
  void Clear();
  // Bands next to each other whose columns come within gap of each other
  // as one rectangle, top to bottom; all as one when that makes more than
  // most. In picture coordinates.
  void Rectangles(int gap, std::size_t most, std::vector<PixelRect>& out) const;

 private:
  static constexpr int kBandRows = 8;
  struct Columns {
    int left = INT_MAX;
    int right = -1;
  };
  std::array<Columns, (kHeight + kBandRows - 1) / kBandRows> m_bands{};
  bool m_any = false;
};

// The shared memory of one size of buffers, and the buffers made in it.
struct BufferPool {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::size_t bytes = 0;  // of the whole mapping
  std::uint8_t* memory = nullptr;
  wl_shm_pool* pool = nullptr;
  Buffer* shown = nullptr;  // the one of its buffers committed last
  std::vector<std::unique_ptr<Buffer>> buffers;
};

// A small sub-surface over the window that shows a small change, the
// activity mark lit and put out, without a commit of the window's own
// buffers: they take turns, so each must be given every change, and a
// commit of them for a few pixels costs nearly what one for a whole frame
// does. The patch shows a square of the picture as it is now, over the
// window's buffers as last committed; their next commit takes the change
// in and hides the patch again. Where the compositor offers no
// sub-surfaces, every change goes to the window's buffers.
struct Patch {
  wl_surface* surface = nullptr;
  wl_subsurface* subsurface = nullptr;
  BufferPool pool;     // square buffers, kPatchSide a side
  bool shown = false;  // a buffer attached over the window
  int x = INT_MIN;     // where on the window's surface, as last placed
  int y = INT_MIN;
};

// libxkbcommon's objects, each freed with its own function.
struct XkbFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// The selections the window offers after a copy, and the managers and the
// seat's devices they go through; a compositor may offer no primary
// selection.
struct Clipboard {
  wl_data_device_manager* devices = nullptr;
  zwp_primary_selection_device_manager_v1* primaryDevices = nullptr;
  wl_data_device* device = nullptr;
  zwp_primary_selection_device_v1* primaryDevice = nullptr;
  wl_data_source* source = nullptr;  // while the clipboard is the window's
  zwp_primary_selection_source_v1* primarySource = nullptr;
  std::string copied;  // what both offer
};

// Everything one open connection holds; reset to its defaults by close.
struct Session {
  DisplayState* shown = nullptr;  // handed over by open
  int flags = 0;                  // what open was asked for
  std::string name;               // the compositor's, for messages

  // Connection and the compositor's globals.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;
  wp_viewporter* viewporter = nullptr;        // where offered: the compositor scales
  wl_subcompositor* subcompositor = nullptr;  // where offered: the patch
  wl_seat* seat = nullptr;
  std::uint32_t seatName = 0;  // its global's name, to notice it going

  // The window.
  wl_surface* surface = nullptr;
  xdg_surface* shellSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  wp_viewport* viewport = nullptr;
  PicturePlace place{0, 0, kWidth, kHeight, 1, 1};  // on the surface, as last sized

  // The size the compositor last configured (0 where it leaves it to us),
  // whether that is full screen or maximised, and whether a commit must
  // answer it.
  bool configured = false;
  int configuredWidth = 0;
  int configuredHeight = 0;
  bool fullScreen = false;
  bool maximised = false;
  int nextWidth = 0;  // from xdg_toplevel.configure, taken at xdg_surface.configure
  int nextHeight = 0;
  bool nextFullScreen = false;
  bool nextMaximised = false;
  bool mustCommit = false;

  // Pixels: the pool of the current size, pools of sizes before that the
  // compositor may still read, the frame callback under way, the patch.
  BufferPool pool;
  std::vector<BufferPool> retired;
  wl_callback* frame = nullptr;
  PixelFormat format{32, 0xFF0000, 0xFF00, 0xFF};  // XRGB8888
  PixelTable table{};
  Palette palette{};                         // DisplayPalette as the last refresh took it
  ShownPicture lastShown;                    // what the window shows, as colour indices
  std::vector<DrawingOperation> operations;  // the last refresh took from the drawing's log
  ChangedArea damage;                        // changed since the buffers' last commit
  bool fresh = false;                        // changed since the last commit, the patch's too
  std::vector<PixelRect> damaged;            // its rectangles, kept to spare allocations
  std::vector<PixelRect> regions;            // what the last refresh found changed
  std::vector<std::uint8_t> covered;         // CatchUp's, kept to spare allocations
  std::uint64_t commits = 0;
  bool unpaced = false;  // the last commit asked for no frame
  Patch patch;

  // The keyboard, while the seat has one.
  wl_keyboard* keyboard = nullptr;
  std::unique_ptr<xkb_context, XkbFree> xkb;
  std::unique_ptr<xkb_keymap, XkbFree> keymap;
  std::unique_ptr<xkb_state, XkbFree> keys;
  bool focused = false;

  // The pointer, while the seat has one, and where it is on the window.
  wl_pointer* pointer = nullptr;
  bool pointerIn = false;
  wl_fixed_t pointerX = 0;
  wl_fixed_t pointerY = 0;

  Clipboard clipboard;

  // The connection is gone for good; nothing more is sent or read.
  bool lost = false;
};

// One lock for drawing, the display lock (WindowLock's mutex), which the
// refresh holds only while it takes the changes in. Only the refresh thread talks to the
// compositor once the window is open, so drawing never waits for it.
struct Driver : WindowLock {
  Session session;
  std::thread thread;
  std::atomic<bool> running{false};
};

Driver& TheDriver();

// Ends a seat's device (or the seat) with its release request where its
// version has one, with a destroy before that.
template <typename Proxy>
void Release(Proxy*& proxy, std::uint32_t releaseSince, void (*release)(Proxy*),
             void (*destroy)(Proxy*)) {
  if (proxy == nullptr)
    return;
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= releaseSince)
    release(proxy);
  else
    destroy(proxy);
  proxy = nullptr;
}
WindowLock& TheLock();

// wayland_driver.cpp
// Sets KeyArrived under the display lock, from the refresh.
void NoteKeyArrived(Session& session);
// The connection failed: tells the core why, once, and stops all talk.
void LoseConnection(Session& session);
// Whether open's flags allow Alt+Enter to switch to full screen and back.
bool SwitchAllowed(const Session& session);
// Asks for full screen, or for the window again when it is full screen.
void SwitchPresentation(Session& session);

// wayland_buffers.cpp
// The picture placed in buffers of the configured size (900 x 700 where
// the compositor leaves the size to the window); false without memory.
bool SizeBuffers(Session& session);
// A rectangle of the picture changed: every buffer and the next commit's
// damage take it.
void NoteChanged(Session& session, const PixelRect& rect);
// The drawing's operations the last refresh took: every buffer repeats
// them, and the next commit's damage takes their rectangles.
void NoteOperations(Session& session);
// Every buffer that was converted into (or all, when colour 0 is no longer
// black) must have the whole picture converted again.
void AllBuffersStale(Session& session);
// Commits the latest picture when there is something to commit and the
// compositor is ready for it: the last frame shown, a buffer free and the
// last requests written out. False when the connection failed.
bool CommitPicture(Session& session);
// Whether the last CommitPicture left something to commit, waiting for the
// compositor.
bool PictureHeldBack(const Session& session);
// The buffers of every size, for close.
void FreeBuffers(Session& session);
// Shared memory for buffers of one size, and the buffers in it; false
// without memory or for a size no buffer is made for.
bool MakePool(Session& session, int width, int height, BufferPool& pool);
void FreePool(BufferPool& pool);
// The first buffer of the pool the compositor does not hold, if any.
Buffer* FreeBuffer(BufferPool& pool);
// Asks to hear when the compositor shows the next commit, unless asked.
void RequestFrame(Session& session);
// Writes out what the connection holds, waiting while the compositor reads
// nothing; false when the connection failed or the driver closes.
bool WrittenOut(Session& session);

// wayland_patch.cpp
// The patch's sub-surface, where the compositor offers sub-surfaces.
void MakePatch(Session& session);
// Shows the changes since the buffers' last commit in the patch when they
// are few, the picture is unscaled and a patch buffer is free: true then,
// with the commit made; false leaves the commit to the buffers.
bool CommitInPatch(Session& session);
// Before a commit of the window's buffers: the patch goes with it.
void HidePatch(Session& session);
void FreePatch(Session& session);

// wayland_pixels.cpp
// The picture's top-left corner in a buffer of the pool: centred, on black.
int PictureLeft(const BufferPool& pool);
int PictureTop(const BufferPool& pool);
// The part of a picture rectangle that falls inside the pool's buffers;
// false when none does.
bool ClipToBuffer(const BufferPool& pool, PixelRect& rect);
PixelRect OperationRect(const DrawingOperation& operation);
// Brings the buffer up to the picture: repeats the operations it missed,
// then converts its stale rectangles; it misses nothing afterwards.
void CatchUp(Session& session, const BufferPool& pool, Buffer& buffer);
// The square of the picture as it is now into pixels whose top-left one is
// the square's, stride bytes a row: copied from the pool's buffer shown,
// the operations it missed since repeated over it. False where that buffer
// lacks more than operations.
bool DrawPatch(const Session& session, const BufferPool& pool, Buffer& shown,
               const PixelRect& square, std::uint8_t* pixels, int stride);

// Where the picture stands on the window's surface and at what scale.
PicturePlace ShownPlace(const Session& session);

// wayland_clipboard.cpp
// Ctrl+C or Ctrl+Insert: the latest identifier into both selections, at
// the serial of the key's event.
void CopyLatest(Session& session, std::uint32_t serial);
// A left click: the text under the pointer.
void CopyAtPointer(Session& session, std::uint32_t serial);
// The seat's devices go with the seat; the managers with the connection.
void ReleaseClipboardDevices(Session& session);
void FreeClipboard(Session& session);

// wayland_input.cpp
// Listens to the seat; takes its keyboard whenever it has one.
void WatchSeat(Session& session);
void ReleaseSeat(Session& session);

}  // namespace tagomat::wayland
