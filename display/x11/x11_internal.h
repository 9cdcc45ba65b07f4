// The X11 window driver's own state and the helpers its files share. Only
// the display/x11/x11_*.cpp files include this header: it is the one place
// outside them that sees Xlib and MIT-SHM.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/pixel_format.h"
#include "display/refresh/shown_picture.h"
#include "display/refresh/window_lock.h"
#include "display/x11/fullscreen/x11_fullscreen.h"
#include "display/x11/x11_clipboard.h"
#include "display/x11/x11_server_copy.h"

namespace tagomat::x11 {

inline constexpr int kWidth = 900;
inline constexpr int kHeight = 700;

// The image through which pixels go to the server: in a shared-memory
// segment when the server is local and offers MIT-SHM, in client memory
// otherwise.
struct PictureImage {
  XImage* image = nullptr;
  bool shared = false;
  XShmSegmentInfo segment{};
  // Owns the pixels of a plain image. From calloc: only the parts that
  // pieces of many colours are converted into ever take memory.
  struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, FreeBytes> clientData;
};

// Everything one open connection holds; reset to its defaults by close.
struct Session {
  // The display state the window shows, handed over by open.
  DisplayState* shown = nullptr;

  // Connection.
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Window root = 0;
  int bitsPerPixel = 0;
  bool local = false;  // a display name that is empty, ":..." or "unix:..."

  // What open was asked for.
  int flags = 0;

  // Window.
  Window window = 0;
  Colormap colormap = 0;         // made for the default visual, AllocNone
  Colormap privateColormap = 0;  // PseudoColor only: every cell ours
  Atom deleteWindow = 0;

  // The window at the desktop's whole scale, the picture in it at that
  // factor; the server scales the picture where RENDER lets it.
  bool canScale = false;
  PicturePlace windowPlace{0, 0, kWidth, kHeight, 1, 1};

  // Full screen, its monitors and its grabs.
  FullScreen fullScreen;
  bool colormapInstalled = false;  // by the window itself, with no manager to do it

  // When the window was last shown: a size the manager forces then is its
  // placement, not a request. A forced size sets the switch off only when
  // it replaces the window's own size.
  std::chrono::steady_clock::time_point shownAt{};
  bool sizeForced = false;
  bool managed = false;  // a window manager ran when the window was last shown

  // Pixels.
  PictureImage picture;
  PixelFormat format{0, 0, 0, 0};
  PixelTable table{};
  Palette palette{};       // DisplayPalette as the last refresh took it
  ShownPicture lastShown;  // what the window shows, as colour indices
  // What drawing did since the last refresh, for the server to do the same.
  std::vector<DrawingOperation> operations;
  ServerCopy server;             // the same picture on the server
  std::uint64_t imagesSent = 0;  // changed rectangles copied to the window

  // Whether, since the last event check, a round trip may have left events
  // read but not handled, or a request waits in the output buffer.
  bool mustCheckConnection = true;

  // Input. A non-zero entry is a pressed key, holding its unshifted keysym.
  bool focused = false;
  std::array<KeySym, 256> pressed{};

  // The selections the window owns after a copy.
  Clipboard clipboard;
};

// Two locks that are never held across each other's work: the display
// lock (WindowLock's mutex), which drawing takes and the refresh holds only
// while it takes the changes in, and the refresh's own (refreshing), held for all
// its talk with the server. Only the refresh talks to the server once the
// window is open, so drawing never waits for the connection.
struct Driver : WindowLock {
  Session session;
  std::mutex refreshing;
  std::condition_variable signal;
  std::thread thread;
  std::atomic<bool> running{false};
  bool startupDone = false;      // under mutex
  unsigned long cyclesDone = 0;  // under mutex
};

Driver& TheDriver();
WindowLock& TheLock();

// Where the picture is in the window and at what scale, in the window or
// in full screen.
inline const PicturePlace& ShownPlace(const Session& session) {
  return session.fullScreen.active() ? session.fullScreen.place() : session.windowPlace;
}

// Sets KeyArrived under the display lock, from the refresh.
void NoteKeyArrived(Session& session);

// x11_image.cpp
bool CreatePictureImage(Session& session);
void FreePictureImage(Session& session);
// Gives the window the whole picture again, copied from the server's own
// copy: no pixel crosses the connection.
void ResendWholePicture(Session& session);

// x11_events.cpp
void HandleQueuedEvents(Session& session);
// Handles events as they come until the window's own event of the given
// type arrives (for ReparentNotify: a reparenting to the root), or the
// limit is reached; false then.
bool AwaitWindowEvent(Session& session, int type, std::chrono::milliseconds limit);

// x11_driver.cpp
bool SwitchAllowed(const Session& session);
// A local display, shared-memory images and a screen that lets full
// screen be had.
bool FullScreenPossible(const Session& session);
// To the other presentation, when allowed and possible; the whole picture
// and palette are sent again afterwards.
void SwitchPresentation(Session& session);
// Maps the window as a normal top-level window of 900 x 700.
void ShowWindow(Session& session);
// Whether a window manager runs: someone owns the WM_S<screen> selection.
bool WindowManagerRuns(Session& session);
// Sends every DisplayPalette entry to the private colormap, if there is one.
void SendWholePalette(Session& session);

}  // namespace tagomat::x11
