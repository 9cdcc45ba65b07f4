// The "Wayland" presentation driver: a fixed 900 x 700 xdg-shell window on
// the compositor named by WAYLAND_DISPLAY, kept up to date by a refresh
// thread of its own, which alone talks to the compositor once it is open.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/base/never_destroyed.h"
#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/refresh/changed_regions.h"
#include "display/wayland/wayland_driver.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRefreshPeriod{30};
// How long open waits for the compositor's answers.
constexpr milliseconds kAnswerTime{5000};
// The versions bound: the newest whose events this driver knows. The
// compositor's 4 brings wl_surface.damage_buffer, which it needs.
constexpr std::uint32_t kCompositorVersion = 4;
constexpr std::uint32_t kShellVersion = 5;
constexpr std::uint32_t kSeatVersion = 5;
constexpr std::uint32_t kDataDeviceVersion = 3;

int Refuse(std::string& failure, std::string why) {
  failure = std::move(why);
  return -1;
}

// Writes out what waits in the connection as far as the compositor takes
// it; false when the connection failed.
bool SendWhatWaits(Session& session) {
  if (wl_display_flush(session.display) >= 0 || errno == EAGAIN)
    return true;
  LoseConnection(session);
  return false;
}

// Reads and handles what the compositor sent, waiting up to timeout for
// it, with what the handlers ask (the answer to a ping, say) written out.
// False when the connection failed.
bool ReadEvents(Session& session, milliseconds timeout) {
  // A refresh waits for nothing, and finds nothing to send first: each
  // request went out with the commit that made it, or at the end of the
  // read that handled the event it answers (or, where the compositor read
  // nothing then, goes at the end of this one). A wait sends what it waits
  // for the answer to.
  const bool waits = timeout.count() > 0;
  if (session.lost || (waits && !SendWhatWaits(session)))
    return false;
  while (wl_display_prepare_read(session.display) != 0) {
    if (wl_display_dispatch_pending(session.display) < 0) {
      LoseConnection(session);
      return false;
    }
  }
  // libwayland reads without waiting (MSG_DONTWAIT), and finding nothing
  // is no error: a refresh spares the poll.
  int ready = 1;
  if (waits) {
    pollfd incoming{wl_display_get_fd(session.display), POLLIN, 0};
    ready = poll(&incoming, 1, static_cast<int>(timeout.count()));
  }
  bool read = true;
  if (ready > 0)
    read = wl_display_read_events(session.display) >= 0;
  else
    wl_display_cancel_read(session.display);
  if (!read || wl_display_dispatch_pending(session.display) < 0) {
    LoseConnection(session);
    return false;
  }
  return SendWhatWaits(session);
}

void OnSyncDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kSyncListener{OnSyncDone};

// Until the compositor has answered everything asked so far, or the time
// is over; false then, or when the connection failed.
bool RoundTrip(Session& session) {
  bool done = false;
  wl_callback* sync = wl_display_sync(session.display);
  wl_callback_add_listener(sync, &kSyncListener, &done);
  const Clock::time_point deadline = Clock::now() + kAnswerTime;
  while (!done && Clock::now() < deadline &&
         ReadEvents(session, std::chrono::ceil<milliseconds>(deadline - Clock::now()))) {
  }
  if (!done)
    wl_callback_destroy(sync);
  return done;
}

void OnPing(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShellListener{OnPing};

template <typename Proxy>
Proxy* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
            std::uint32_t offered, std::uint32_t most) {
  return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, std::min(offered, most)));
}

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto& session = *static_cast<Session*>(data);
  auto is = [interface](const wl_interface& known) {
    return std::strcmp(interface, known.name) == 0;
  };
  if (is(wl_compositor_interface) && version >= kCompositorVersion && !session.compositor) {
    session.compositor =
        Bind<wl_compositor>(registry, name, wl_compositor_interface, version, kCompositorVersion);
  } else if (is(wl_shm_interface) && !session.shm) {
    session.shm = Bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (is(xdg_wm_base_interface) && !session.shell) {
    session.shell =
        Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, kShellVersion);
    xdg_wm_base_add_listener(session.shell, &kShellListener, &session);
  } else if (is(zxdg_decoration_manager_v1_interface) && !session.decorations) {
    session.decorations = Bind<zxdg_decoration_manager_v1>(
        registry, name, zxdg_decoration_manager_v1_interface, version, 1);
  } else if (is(wl_subcompositor_interface) && !session.subcompositor) {
    session.subcompositor =
        Bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, version, 1);
  } else if (is(wp_viewporter_interface) && !session.viewporter) {
    session.viewporter = Bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
  } else if (is(wl_data_device_manager_interface) && !session.clipboard.devices) {
    session.clipboard.devices = Bind<wl_data_device_manager>(
        registry, name, wl_data_device_manager_interface, version, kDataDeviceVersion);
  } else if (is(zwp_primary_selection_device_manager_v1_interface) &&
             !session.clipboard.primaryDevices) {
    session.clipboard.primaryDevices = Bind<zwp_primary_selection_device_manager_v1>(
        registry, name, zwp_primary_selection_device_manager_v1_interface, version, 1);
  } else if (is(wl_seat_interface) && !session.seat) {
    // A seat may come at any time, and with it a keyboard.
    session.seat = Bind<wl_seat>(registry, name, wl_seat_interface, version, kSeatVersion);
    session.seatName = name;
    WatchSeat(session);
  }
}

void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& session = *static_cast<Session*>(data);
  if (session.seat != nullptr && name == session.seatName)
    ReleaseSeat(session);
}
const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

bool HoldsState(wl_array* states, std::uint32_t wanted) {
  const auto* bytes = static_cast<const char*>(states->data);
  for (std::size_t at = 0; at + sizeof(std::uint32_t) <= states->size;
       at += sizeof(std::uint32_t)) {
    std::uint32_t state = 0;
    std::memcpy(&state, bytes + at, sizeof state);
    if (state == wanted)
      return true;
  }
  return false;
}

// The size comes first; the surface's configure that follows makes it count.
void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                         wl_array* states) {
  auto& session = *static_cast<Session*>(data);
  session.nextWidth = std::max(width, 0);
  session.nextHeight = std::max(height, 0);
  session.nextFullScreen = HoldsState(states, XDG_TOPLEVEL_STATE_FULLSCREEN);
  session.nextMaximised = HoldsState(states, XDG_TOPLEVEL_STATE_MAXIMIZED);
}

// The close button counts as a key; whether it ends the program is the
// program's to decide.
void OnClose(void* data, xdg_toplevel*) {
  NoteKeyArrived(*static_cast<Session*>(data));
  NoteDisplayCloseRequest();
}

void OnBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener{OnToplevelConfigure, OnClose, OnBounds,
                                              OnCapabilities};

void OnSurfaceConfigure(void* data, xdg_surface* shellSurface, std::uint32_t serial) {
  auto& session = *static_cast<Session*>(data);
  session.configuredWidth = session.nextWidth;
  session.configuredHeight = session.nextHeight;
  session.fullScreen = session.nextFullScreen;
  session.maximised = session.nextMaximised;
  session.configured = true;
  // Answered by the next commit, which goes without waiting for a frame.
  xdg_surface_ack_configure(shellSurface, serial);
  session.mustCommit = true;
}
const xdg_surface_listener kSurfaceListener{OnSurfaceConfigure};

void OnDecorationMode(void*, zxdg_toplevel_decoration_v1*, std::uint32_t) {}
const zxdg_toplevel_decoration_v1_listener kDecorationListener{OnDecorationMode};

// The compositor open names, in the user's words: false, with the reason,
// when none is named and its default socket is not there.
bool NameCompositor(Session& session, std::string& why) {
  if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket != nullptr && *socket != '\0') {
    session.name = std::string("on WAYLAND_SOCKET ") + socket;
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool hasRuntime = runtime != nullptr && *runtime != '\0';
  const char* named = std::getenv("WAYLAND_DISPLAY");
  if (named != nullptr && *named != '\0') {
    session.name = named;
    if (named[0] != '/' && !hasRuntime) {
      why = "WAYLAND_DISPLAY is " + session.name + " but XDG_RUNTIME_DIR is not set";
      return false;
    }
    return true;
  }
  // What the library would try: wayland-0 in the runtime directory.
  session.name = "wayland-0";
  if (!hasRuntime || access((std::string(runtime) + "/wayland-0").c_str(), F_OK) != 0) {
    why = "WAYLAND_DISPLAY is not set";
    return false;
  }
  return true;
}

std::string MissingGlobal(const Session& session) {
  if (session.compositor == nullptr)
    return "wl_compositor 4";
  if (session.shm == nullptr)
    return "wl_shm";
  if (session.shell == nullptr)
    return "xdg-shell";
  return {};
}

void CreateWindow(Session& session, const std::string& title) {
  session.surface = wl_compositor_create_surface(session.compositor);
  session.shellSurface = xdg_wm_base_get_xdg_surface(session.shell, session.surface);
  xdg_surface_add_listener(session.shellSurface, &kSurfaceListener, &session);
  session.toplevel = xdg_surface_get_toplevel(session.shellSurface);
  xdg_toplevel_add_listener(session.toplevel, &kToplevelListener, &session);
  xdg_toplevel_set_title(session.toplevel, title.c_str());
  if (session.viewporter != nullptr)
    session.viewport = wp_viewporter_get_viewport(session.viewporter, session.surface);
  MakePatch(session);
  // One size only: compositors that tile let such a window float.
  xdg_toplevel_set_min_size(session.toplevel, kWidth, kHeight);
  xdg_toplevel_set_max_size(session.toplevel, kWidth, kHeight);
  if (session.decorations != nullptr) {
    session.decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(session.decorations, session.toplevel);
    zxdg_toplevel_decoration_v1_add_listener(session.decoration, &kDecorationListener, &session);
    zxdg_toplevel_decoration_v1_set_mode(session.decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  if ((session.flags & kDisplayFullScreen) != 0)
    xdg_toplevel_set_fullscreen(session.toplevel, nullptr);
  // A commit without a buffer asks for the first configure.
  wl_surface_commit(session.surface);
}

// Until the first configure, which a buffer must wait for.
bool AwaitConfigure(Session& session) {
  const Clock::time_point deadline = Clock::now() + kAnswerTime;
  while (!session.configured && Clock::now() < deadline &&
         ReadEvents(session, std::chrono::ceil<milliseconds>(deadline - Clock::now()))) {
  }
  return session.configured;
}

// Takes the palette, the drawing's operations and the pixels changed
// otherwise in under the display lock, the only part of a refresh that
// drawing waits for; the buffers are written without it.
void TakeChanges(Driver& driver) {
  Session& session = driver.session;
  bool paletteChanged = false;
  {
    std::lock_guard<std::mutex> lock(driver.mutex);
    DisplayState& state = *session.shown;
    paletteChanged = driver.paletteChanged;
    driver.paletteChanged = false;
    if (paletteChanged)
      session.palette = state.DisplayPalette;
    // The copy takes the operations before any walk, which then finds only
    // what drawing changed otherwise.
    state.Log.TakeInto(session.operations);
    session.lastShown.DeferOperations(session.operations, state);
    session.lastShown.TakeChangedBands(state);
  }
  if (paletteChanged) {
    MakePixelTable(session.palette, session.format, session.table);
    AllBuffersStale(session);
  }
  NoteOperations(session);
  JoinRuns(session.lastShown.RunsToConvert(), session.regions);
  for (const PixelRect& rect : session.regions)
    NoteChanged(session, rect);
}

void RefreshOnce(Driver& driver) {
  Session& session = driver.session;
  if (!ReadEvents(session, milliseconds(0)))
    return;
  TakeChanges(driver);
  CommitPicture(session);
}

// Between refreshes the thread sleeps, as the other drivers' do: what the
// compositor sends waits in the connection until the next refresh reads it.
// Only a picture held back (for the frame under way, or for a buffer the
// compositor still holds) has the thread wait for the compositor instead,
// so that it goes out as soon as the compositor is ready for it. Waking for
// every frame callback and release as well doubled the thread's wake-ups at
// 20 frames a second.
void WaitForCompositor(Driver& driver, Clock::time_point until) {
  Session& session = driver.session;
  while (driver.running && Clock::now() < until) {
    if (session.lost || !PictureHeldBack(session)) {
      std::this_thread::sleep_until(until);
      return;
    }
    if (ReadEvents(session, std::chrono::ceil<milliseconds>(until - Clock::now())))
      CommitPicture(session);
  }
}

void RefreshThread(Driver& driver) {
  RunRefreshLoop(
      driver.running, kRefreshPeriod, [&driver] { RefreshOnce(driver); },
      [&driver](Clock::time_point until) { WaitForCompositor(driver, until); });
}

int Open(DisplayState& state, const std::string& title, int width, int height, int depth, int,
         int flags, std::string& failure) {
  Driver& driver = TheDriver();
  Session& session = driver.session;
  // The window shows a 900 x 700 surface of 8-bit indices and nothing else.
  if (width != kWidth || height != kHeight || depth != 8 || !SurfaceFits(state, kWidth, kHeight) ||
      driver.thread.joinable() || session.display != nullptr)
    return Refuse(failure, "the Wayland window shows only 900 x 700 at 8 bits");
  session.shown = &state;
  session.flags = flags;
  session.lastShown.Reset(kWidth, kHeight);
  // The new buffers hold colour 0 everywhere, as the copy does.
  session.lastShown.PixelsHoldCopy();
  std::string why;
  if (!NameCompositor(session, why))
    return Refuse(failure, why);
  session.display =
      wl_display_connect(session.name.starts_with("on ") ? nullptr : session.name.c_str());
  const std::string compositor = "Wayland compositor " + session.name;
  if (session.display == nullptr)
    return Refuse(failure, compositor + " cannot be reached");
  session.registry = wl_display_get_registry(session.display);
  wl_registry_add_listener(session.registry, &kRegistryListener, &session);
  if (!RoundTrip(session))
    return Refuse(failure, compositor + " does not answer");
  if (const std::string missing = MissingGlobal(session); !missing.empty())
    return Refuse(failure, compositor + " offers no " + missing);
  CreateWindow(session, title);
  if (!AwaitConfigure(session))
    return Refuse(failure, compositor + " does not configure the window");
  // Mapped before open returns, all black, as the core expects.
  if (!SizeBuffers(session) || !CommitPicture(session))
    return Refuse(failure, compositor + ": no memory for the window's pixels");
  driver.running = true;
  {
    // The buffers repeat what drawing does from now on.
    std::lock_guard<std::mutex> lock(driver.mutex);
    state.Log.Want();
  }
  if (!StartPresentationThread(driver.thread, [&driver] { RefreshThread(driver); })) {
    driver.running = false;
    std::lock_guard<std::mutex> lock(driver.mutex);
    state.Log.Drop();
    return Refuse(failure, "no thread for the window's refresh");
  }
  return 0;
}

template <typename Proxy>
void Destroy(Proxy*& proxy, void (*destroy)(Proxy*)) {
  if (proxy != nullptr)
    destroy(proxy);
  proxy = nullptr;
}

void Close() {
  Driver& driver = TheDriver();
  if (driver.thread.joinable()) {
    driver.running = false;
    driver.thread.join();
  }
  Session& session = driver.session;
  if (session.shown != nullptr) {
    std::lock_guard<std::mutex> lock(driver.mutex);
    session.shown->Log.Drop();
  }
  if (session.display != nullptr) {
    ReleaseSeat(session);
    FreeClipboard(session);
    Destroy(session.frame, wl_callback_destroy);
    FreePatch(session);
    FreeBuffers(session);
    Destroy(session.decoration, zxdg_toplevel_decoration_v1_destroy);
    Destroy(session.viewport, wp_viewport_destroy);
    Destroy(session.toplevel, xdg_toplevel_destroy);
    Destroy(session.shellSurface, xdg_surface_destroy);
    Destroy(session.surface, wl_surface_destroy);
    Destroy(session.decorations, zxdg_decoration_manager_v1_destroy);
    Destroy(session.viewporter, wp_viewporter_destroy);
    Destroy(session.subcompositor, wl_subcompositor_destroy);
    Destroy(session.shell, xdg_wm_base_destroy);
    Destroy(session.shm, wl_shm_destroy);
    Destroy(session.compositor, wl_compositor_destroy);
    Destroy(session.registry, wl_registry_destroy);
    if (!session.lost)
      wl_display_flush(session.display);
    wl_display_disconnect(session.display);
  }
  session = Session{};
}

}  // namespace

Driver& TheDriver() {
  static NeverDestroyed<Driver> driver;
  return *driver;
}

WindowLock& TheLock() {
  return TheDriver();
}

void NoteKeyArrived(Session& session) {
  TheDriver().NoteKeyArrived(*session.shown);
}

void LoseConnection(Session& session) {
  const int failed = errno;
  if (session.lost)
    return;
  session.lost = true;
  const std::string compositor = "Wayland compositor " + session.name;
  const int error = wl_display_get_error(session.display);
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(session.display, &interface, &id);
    NoteDisplayLost(compositor + " ended the connection: error " + std::to_string(code) + " on " +
                    (interface != nullptr ? interface->name : "an object") + " " +
                    std::to_string(id));
    return;
  }
  const int cause = error != 0 ? error : failed;
  NoteDisplayLost(compositor + " went away" +
                  (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()));
}

bool SwitchAllowed(const Session& session) {
  return (session.flags & kDisplayNoFullScreenSwitch) == 0;
}

// The compositor's configure that answers it sets the size; the window
// keeps no state of its own for the switch.
void SwitchPresentation(Session& session) {
  if (session.fullScreen)
    xdg_toplevel_unset_fullscreen(session.toplevel);
  else
    xdg_toplevel_set_fullscreen(session.toplevel, nullptr);
}

}  // namespace tagomat::wayland

namespace tagomat {

PresentationDriver& WaylandDriver() {
  using Operations = WindowLockOperations<wayland::TheLock>;
  static NeverDestroyed<PresentationDriver> driver{
      PresentationDriver{"Wayland", wayland::Open, wayland::Close, Operations::Lock,
                         Operations::Unlock, Operations::SetPaletteEntry}};
  return *driver;
}

}  // namespace tagomat
