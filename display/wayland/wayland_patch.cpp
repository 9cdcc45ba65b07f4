// The patch: a square sub-surface that shows a small change over the
// window's buffers until their next commit. The window's buffers take
// turns, the compositor holding the one last committed, so a commit of them
// must write into the other every change it missed: with a commit for
// each frame, the frame before and the frame now, most of it the same
// cells drawn twice. With the lit mark shown in the patch, the buffers are
// committed once a frame, and each such commit repeats little more than the
// frame's own drawing (CatchUp leaves out what is drawn over again).
#include <algorithm>

#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

// The activity mark fits, with the rows of the eight-row bands the changes
// are kept in. It is no larger because each row of the square is copied
// from a page of its own of the buffer shown.
constexpr int kPatchSide = 16;
// The patch repeats over its copy the drawing the buffer shown missed, up
// to this many operations. A card held on the reader lights and puts out
// the mark for as long as it lies there; after a few dozen of its frames
// the buffers take the changes in, which ends the list, and their commit
// repeats only the last of them.
constexpr std::size_t kMostRepeated = 64;

// Where the square stands in the picture: over every change since the
// buffers' last commit, inside the picture; false when the changes do not
// fit in it.
bool PlacePatch(const Session& session, int& left, int& top) {
  const PixelRect changes = session.damage.Bounds();
  if (changes.right - changes.left >= kPatchSide || changes.bottom - changes.top >= kPatchSide)
    return false;
  left = std::min(changes.left, kWidth - kPatchSide);
  top = std::min(changes.top, kHeight - kPatchSide);
  return true;
}

// Only over an unscaled picture that the buffers hold whole, which the
// buffers have shown: the patch's pixels are then the surface's.
bool PatchFits(const Session& session) {
  const BufferPool& pool = session.pool;
  return session.patch.surface != nullptr && pool.shown != nullptr && session.place.unscaled() &&
         pool.width >= kWidth && pool.height >= kHeight && !session.damage.Empty() &&
         pool.shown->missed.size() <= kMostRepeated;
}

}  // namespace

void MakePatch(Session& session) {
  if (session.subcompositor == nullptr)
    return;
  Patch& patch = session.patch;
  patch.surface = wl_compositor_create_surface(session.compositor);
  patch.subsurface =
      wl_subcompositor_get_subsurface(session.subcompositor, patch.surface, session.surface);
  // Synchronized: what the patch shows changes with the window's commit,
  // so that hiding it and the buffers taking its change in are one step.
  wl_subsurface_set_sync(patch.subsurface);
  // Clicks go through it to the window, which copies what is under them.
  wl_region* nothing = wl_compositor_create_region(session.compositor);
  wl_surface_set_input_region(patch.surface, nothing);
  wl_region_destroy(nothing);
}

bool CommitInPatch(Session& session) {
  Patch& patch = session.patch;
  int left = 0;
  int top = 0;
  if (!PatchFits(session) || !PlacePatch(session, left, top))
    return false;
  if (patch.pool.memory == nullptr && !MakePool(session, kPatchSide, kPatchSide, patch.pool)) {
    FreePool(patch.pool);
    return false;
  }
  Buffer* buffer = FreeBuffer(patch.pool);
  if (buffer == nullptr)
    return false;
  const PixelRect square{left, top, left + kPatchSide - 1, top + kPatchSide - 1};
  if (!DrawPatch(session, session.pool, *session.pool.shown, square, buffer->pixels,
                 patch.pool.stride))
    return false;
  const int x = left + PictureLeft(session.pool);
  const int y = top + PictureTop(session.pool);
  if (x != patch.x || y != patch.y) {
    wl_subsurface_set_position(patch.subsurface, x, y);
    patch.x = x;
    patch.y = y;
  }
  wl_surface_attach(patch.surface, buffer->buffer, 0, 0);
  wl_surface_damage_buffer(patch.surface, 0, 0, kPatchSide, kPatchSide);
  wl_surface_commit(patch.surface);
  buffer->busy = true;
  patch.shown = true;
  // The window's commit, without a buffer, shows the patch. It asks for a
  // frame only when the commit before asked for none: a lit mark asking
  // for its own would cost two events more a tag, and the commit that puts
  // the mark out then asks for one. So at least every other commit waits
  // for the compositor to show the one before, and a window the compositor
  // hides gets at most one commit more than it shows.
  if (session.unpaced)
    RequestFrame(session);
  session.unpaced = !session.unpaced;
  wl_surface_commit(session.surface);
  session.fresh = false;
  return true;
}

void HidePatch(Session& session) {
  Patch& patch = session.patch;
  if (!patch.shown)
    return;
  wl_surface_attach(patch.surface, nullptr, 0, 0);
  wl_surface_commit(patch.surface);
  patch.shown = false;
}

void FreePatch(Session& session) {
  Patch& patch = session.patch;
  if (patch.subsurface != nullptr)
    wl_subsurface_destroy(patch.subsurface);
  if (patch.surface != nullptr)
    wl_surface_destroy(patch.surface);
  FreePool(patch.pool);
  patch = Patch{};
}

}  // namespace tagomat::wayland
