// The picture's copy on the server: a pixmap that each refresh brings up to
// date with the drawing's own fills and lines of text (as bitmaps made from
// the font), and for rows changed
// otherwise with fills, bitmaps and, where a piece holds many colours, pixels,
// and from which the window gets each changed rectangle in one copy. An
// uncovered window is answered from it with no pixel crossing the link.
// Only the display/x11_*.cpp files include this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/changed_regions.h"

namespace tagomat::x11 {

struct Session;

struct ServerCopy {
  Pixmap pixmap = 0;
  GC gc = nullptr;  // draws into the pixmap and copies from it, no exposures
  // The GC's colours as last set, to leave out requests that change nothing.
  unsigned long foreground = 0;
  unsigned long background = 0;
  bool coloursKnown = false;
  // A put of the shared image went out since the last round trip: the
  // server may still read it, so it must not be converted into again
  // before the server has answered.
  bool sharedImageBusy = false;
  // The pixmap and the window as RENDER pictures, for a scaled picture:
  // the server scales the pixmap's pixels into the window.
  Picture source = 0;
  Picture target = 0;
  int scaleNumerator = 1;  // the scale the source's transform is set for
  int scaleDenominator = 1;
  // Scratch of the refresh, kept to spare allocations.
  std::vector<PixelRect> regions;
  std::vector<RegionPiece> pieces;
  std::vector<PixelRect> copies;
  std::vector<std::uint8_t> bits;
};

// Whether the server can scale the picture into the window: RENDER 0.6 or
// later (transforms and filters) and a visual of true colours.
bool ServerCanScale(Session& session);

// Makes the pixmap and fills it with colour 0: the window's own black,
// which the copy of what is shown starts as. False when the server refuses.
bool CreateServerCopy(Session& session);
void FreeServerCopy(Session& session);

// Repeats the drawing operations the last refresh took, then draws what its
// walk over the marked rows found, into the pixmap; then copies each
// changed rectangle to the window. The number of rectangles.
int DrawChanges(Session& session);

// Copies the part of the picture under a window rectangle back to it, at
// the picture's scale.
void CopyToWindow(Session& session, int x, int y, int width, int height);

}  // namespace tagomat::x11
