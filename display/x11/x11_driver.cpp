// The "X11" presentation driver: a fixed window of 900 x 700 at the
// desktop's whole scale, kept up to date by a refresh thread of its own.
#include <X11/Xresource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "control/base/never_destroyed.h"
#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/x11/x11_driver.h"
#include "display/x11/x11_internal.h"

namespace tagomat::x11 {
namespace {

constexpr auto kRefreshPeriod = std::chrono::milliseconds(30);
constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                            StructureNotifyMask | FocusChangeMask;
// A window manager that honours increments then offers no other size.
constexpr int kSizeIncrement = 65536;
// The resolution of a desktop at scale 1, and the most a desktop scales by.
constexpr double kStandardDpi = 96;
constexpr int kLargestScale = 8;

void InitThreadsOnce() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

// 16 bits per pixel stand for the depth itself, so 15 and 16 stay apart.
int ServerBitsPerPixel(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth)
      bits = formats[i].bits_per_pixel;
  }
  if (formats)
    XFree(formats);
  return bits == 16 ? depth : bits;
}

bool IsLocalName(const char* name) {
  return name == nullptr || name[0] == '\0' || name[0] == ':' ||
         std::strncmp(name, "unix:", 5) == 0;
}

// What Xlib wrote on standard error during the last failed XOpenDisplay.
std::string& LibraryWords() {
  static NeverDestroyed<std::string> words;
  return *words;
}

// A server that refuses the client makes Xlib write its reason on standard
// error once for every way it tries to connect. The words are caught for the
// moment of the open (no other thread of the program runs yet) and kept:
// written out as they were when the open succeeds, told once with what they
// mean when it fails.
Display* OpenCatchingLibraryWords() {
  LibraryWords().clear();
  int pipeFds[2];
  const int savedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (savedError < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (savedError >= 0)
      close(savedError);
    return XOpenDisplay(nullptr);
  }
  std::fflush(stderr);
  dup2(pipeFds[1], STDERR_FILENO);
  Display* display = XOpenDisplay(nullptr);
  std::fflush(stderr);
  dup2(savedError, STDERR_FILENO);
  close(savedError);
  close(pipeFds[1]);
  std::string words;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    words.append(buffer, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  if (display != nullptr) {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, words.data(), words.size());
  } else {
    LibraryWords() = words.substr(0, words.find('\n'));
  }
  return display;
}

bool Connect(Session& session) {
  session.display = OpenCatchingLibraryWords();
  if (!session.display)
    return false;
  // The connection must not leak into programs started through the shell.
  fcntl(ConnectionNumber(session.display), F_SETFD, FD_CLOEXEC);
  session.screen = DefaultScreen(session.display);
  session.visual = DefaultVisual(session.display, session.screen);
  session.depth = DefaultDepth(session.display, session.screen);
  session.root = RootWindow(session.display, session.screen);
  session.bitsPerPixel = ServerBitsPerPixel(session.display, session.depth);
  session.local = IsLocalName(DisplayString(session.display));
  return true;
}

// A whole number of one or more, the whole text.
int WholeNumber(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 1 && value <= kLargestScale
             ? static_cast<int>(value)
             : 0;
}

// The desktop's scale as GTK programs take it: a whole GDK_SCALE wins;
// otherwise the root window's Xft.dpi resource over 96, rounded down.
int DesktopScale(Display* display) {
  if (const char* scale = std::getenv("GDK_SCALE"); scale && WholeNumber(scale) > 0)
    return WholeNumber(scale);
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr)
    return 1;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue value{};
  double dpi = 0;
  if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
    dpi = std::strtod(value.addr, nullptr);
  if (database)
    XrmDestroyDatabase(database);
  return std::clamp(static_cast<int>(dpi / kStandardDpi), 1, kLargestScale);
}

// The window at the desktop's scale where the server can scale the picture,
// but no larger than the largest monitor holds: a window partly off every
// monitor could not be seen whole.
int WindowScale(Session& session) {
  if (!session.canScale)
    return 1;
  int scale = DesktopScale(session.display);
  while (scale > 1 && (kWidth * scale > session.fullScreen.largestWidth() ||
                       kHeight * scale > session.fullScreen.largestHeight()))
    --scale;
  return scale;
}

bool CreateTheWindow(Session& session) {
  Display* display = session.display;
  session.colormap = XCreateColormap(display, session.root, session.visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, session.screen);
  attributes.border_pixel = BlackPixel(display, session.screen);
  attributes.backing_store = NotUseful;
  attributes.colormap = session.colormap;
  attributes.event_mask = kEventMask;
  session.window = XCreateWindow(
      display, session.root, 0, 0, static_cast<unsigned>(session.windowPlace.width),
      static_cast<unsigned>(session.windowPlace.height), 0, session.depth, InputOutput,
      session.visual, CWBackPixel | CWBorderPixel | CWBackingStore | CWColormap | CWEventMask,
      &attributes);
  return session.window != 0;
}

void SetWindowProperties(Session& session, const std::string& title) {
  Display* display = session.display;
  XStoreName(display, session.window, title.c_str());

  // The close button then sends a message instead of destroying the window.
  session.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, session.window, &session.deleteWindow, 1);

  if (session.visual->c_class == PseudoColor) {
    // Pixel values are then the colour indices themselves.
    session.privateColormap = XCreateColormap(display, session.window, session.visual, AllocAll);
    XSetWindowColormap(display, session.window, session.privateColormap);
  }
}

bool ChoosePixelConversion(Session& session) {
  if (session.bitsPerPixel == 8) {
    session.format = PixelFormat{8, 0, 0, 0};
    return true;
  }
  // The visual's masks say where red goes, low or high bits.
  session.format =
      PixelFormat{session.bitsPerPixel, static_cast<std::uint32_t>(session.visual->red_mask),
                  static_cast<std::uint32_t>(session.visual->green_mask),
                  static_cast<std::uint32_t>(session.visual->blue_mask)};
  return IsSupportedPixelFormat(session.format);
}

// Only a window that can go full screen may be made larger: where it
// cannot, the fixed maximum makes tiling managers float the window and
// title bars offer no maximise button.
void SetSizeHints(Session& session) {
  bool growable = SwitchAllowed(session) && FullScreenPossible(session);
  // No more than one monitor: a maximise that spanned two would ask full
  // screen of both.
  int largestWidth = session.fullScreen.largestWidth();
  int largestHeight = session.fullScreen.largestHeight();
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize | PResizeInc | PBaseSize;
  const int width = session.windowPlace.width;
  const int height = session.windowPlace.height;
  hints.min_width = hints.base_width = width;
  hints.min_height = hints.base_height = height;
  hints.max_width = growable ? std::max(largestWidth, width) : width;
  hints.max_height = growable ? std::max(largestHeight, height) : height;
  hints.width_inc = hints.height_inc = kSizeIncrement;
  XSetWMNormalHints(session.display, session.window, &hints);
}

// Colormaps are the window manager's to install; with none running,
// nobody else would.
void UninstallOwnColormap(Session& session) {
  if (session.colormapInstalled)
    XUninstallColormap(session.display, session.privateColormap);
  session.colormapInstalled = false;
}

void TakePresentationDown(Session& session) {
  session.fullScreen.Leave();
  UninstallOwnColormap(session);
  XUnmapWindow(session.display, session.window);
  FreeServerCopy(session);
  XSync(session.display, False);
  FreePictureImage(session);
}

// Takes the palette, the drawing's operations and the pixels changed
// otherwise in, under the display lock: the only part of a cycle that
// drawing waits for. True when anything changed.
bool TakeChanges(Driver& driver, bool& paletteChanged) {
  Session& session = driver.session;
  std::lock_guard<std::mutex> lock(driver.mutex);
  DisplayState& state = *session.shown;
  paletteChanged = driver.paletteChanged;
  if (driver.paletteChanged) {
    driver.paletteChanged = false;
    for (std::size_t i = 0; i < session.palette.size(); ++i) {
      const Rgb& colour = state.DisplayPalette[i];
      if (!(colour == session.palette[i]))
        session.lastShown.ColourChanged(static_cast<int>(i),
                                        (colour.red | colour.green | colour.blue) == 0);
    }
    session.palette = state.DisplayPalette;
    // Pixels of the old colours may be anywhere in the server's copy.
    MarkAllRowsChanged(state);
    session.mustCheckConnection = true;
  }
  // The server repeats what drawing logged, before what the walk over the
  // rows changed otherwise finds.
  state.Log.TakeInto(session.operations);
  session.lastShown.FollowOperations(session.operations, state);
  session.lastShown.TakeChangedBands(state);
  return !session.operations.empty() || !session.lastShown.RunsToConvert().empty();
}

// One cycle's work; the caller sleeps between cycles. The display lock is
// held only while the changes are taken in: the drawing and the server's
// answers never wait for each other.
void RefreshOnce(Driver& driver) {
  Session& session = driver.session;
  std::lock_guard<std::mutex> refreshing(driver.refreshing);
  bool paletteChanged = false;
  const bool changed = TakeChanges(driver, paletteChanged);
  if (paletteChanged) {
    MakePixelTable(session.palette, session.format, session.table);
    SendWholePalette(session);
  }
  HandleQueuedEvents(session);
  if (changed && DrawChanges(session) > 0) {
    // Only a put of the shared image needs the server's answer, which frees
    // the image for the next cycle; a local server gives it at once. Fills,
    // bitmaps and copies carry their bytes in the requests, so they only go
    // out: a wait for nothing costs the thread a sleep and a wake-up each
    // cycle, and over a link its delay. A link that cannot keep up holds the
    // refresh in the write, which then sends the latest picture.
    if (session.local && session.server.sharedImageBusy) {
      XSync(session.display, False);
      session.server.sharedImageBusy = false;
    } else {
      XFlush(session.display);
    }
    session.mustCheckConnection = true;
  }
  std::lock_guard<std::mutex> lock(driver.mutex);
  ++driver.cyclesDone;
  driver.signal.notify_all();
}

void RefreshCycle(Driver& driver) {
  RunRefreshLoop(driver.running, kRefreshPeriod, [&driver] { RefreshOnce(driver); });
  std::lock_guard<std::mutex> refreshing(driver.refreshing);
  TakePresentationDown(driver.session);
}

// The window shown and its pictures made; false when this server's pixel
// format or its images cannot be had.
bool StartUp(Driver& driver) {
  Session& session = driver.session;
  std::lock_guard<std::mutex> refreshing(driver.refreshing);
  std::lock_guard<std::mutex> lock(driver.mutex);
  // The image first: whether it is shared decides the size hints, which
  // the window manager reads when the window is mapped.
  const bool ready =
      ChoosePixelConversion(session) && CreatePictureImage(session) && CreateServerCopy(session);
  if (ready) {
    SetSizeHints(session);
    ShowWindow(session);
    // The server repeats what drawing does from now on.
    session.shown->Log.Want();
  }
  driver.running = ready;
  driver.startupDone = true;
  driver.signal.notify_all();
  if (!ready)
    TakePresentationDown(session);
  return ready;
}

void RefreshThread(Driver& driver) {
  if (StartUp(driver))
    RefreshCycle(driver);
}

// Why XOpenDisplay found no server, in the user's words.
std::string NoServer() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    return "DISPLAY is not set";
  const std::string& words = LibraryWords();
  if (words.find("uthoriz") != std::string::npos || words.find("No protocol") != std::string::npos)
    return std::string("X server ") + name +
           " refused this program: it has no authorization for it (XAUTHORITY), Xlib says \"" +
           words + "\"";
  return std::string("X server ") + name + " cannot be reached";
}

int Refuse(std::string& failure, std::string why) {
  failure = std::move(why);
  return -1;
}

int Open(DisplayState& state, const std::string& title, int width, int height, int depth,
         int refreshRate, int flags, std::string& failure) {
  Driver& driver = TheDriver();
  // The window shows a 900 x 700 surface of 8-bit indices and nothing else.
  if (width != kWidth || height != kHeight || depth != 8 || !SurfaceFits(state, kWidth, kHeight) ||
      driver.thread.joinable() || driver.session.display)
    return Refuse(failure, "the X11 window shows only 900 x 700 at 8 bits");
  InitThreadsOnce();
  Session& session = driver.session;
  session.shown = &state;
  session.lastShown.Reset(kWidth, kHeight);
  session.flags = flags;
  if (!Connect(session))
    return Refuse(failure, NoServer());
  session.canScale = ServerCanScale(session);
  session.fullScreen.ReadScreen(session.display, session.screen, refreshRate, session.canScale);
  session.windowPlace = AtWholeFactor(WindowScale(session), kWidth, kHeight);
  if (!CreateTheWindow(session))
    return Refuse(failure, "the X server refused the window");
  SetWindowProperties(session, title);
  XClearWindow(session.display, session.window);
  XSync(session.display, False);
  session.fullScreen.Attach(FullScreenWindow{session.display, session.root, session.window,
                                             session.privateColormap, session.windowPlace.width,
                                             session.windowPlace.height,
                                             [&session](int type, std::chrono::milliseconds limit) {
                                               return AwaitWindowEvent(session, type, limit);
                                             },
                                             [&session] { ShowWindow(session); }});

  std::unique_lock<std::mutex> wait(driver.mutex);
  driver.startupDone = false;
  if (!StartPresentationThread(driver.thread, [&driver] { RefreshThread(driver); }))
    return Refuse(failure, "no thread for the window's refresh");
  driver.signal.wait(wait, [&driver] { return driver.startupDone; });
  if (driver.running)
    return 0;
  wait.unlock();
  driver.thread.join();
  return Refuse(failure, "the X server's pixel format cannot be shown");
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
  if (session.display) {
    session.fullScreen.Close();
    UninstallOwnColormap(session);
    XSync(session.display, False);
    if (session.privateColormap)
      XFreeColormap(session.display, session.privateColormap);
    if (session.window)
      XDestroyWindow(session.display, session.window);
    if (session.colormap)
      XFreeColormap(session.display, session.colormap);
    XCloseDisplay(session.display);
  }
  session = Session{};
}

XColor PaletteColour(int index, const Rgb& colour) {
  XColor cell{};
  cell.pixel = static_cast<unsigned long>(index);
  // 8-bit components spread over the full 16-bit range: 255 becomes 65535.
  cell.red = static_cast<unsigned short>(colour.red * 257);
  cell.green = static_cast<unsigned short>(colour.green * 257);
  cell.blue = static_cast<unsigned short>(colour.blue * 257);
  cell.flags = DoRed | DoGreen | DoBlue;
  return cell;
}

// The connection is the refresh's to use: the bell goes out under its lock.
int Bell() {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> refreshing(driver.refreshing);
  if (!driver.session.display)
    return -1;
  XBell(driver.session.display, 0);
  XFlush(driver.session.display);
  return 0;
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

void ShowWindow(Session& session) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = False;
  XChangeWindowAttributes(session.display, session.window, CWOverrideRedirect, &attributes);
  // Only mapped and sized: where it goes is the window manager's choice.
  XMapRaised(session.display, session.window);
  XResizeWindow(session.display, session.window, static_cast<unsigned>(session.windowPlace.width),
                static_cast<unsigned>(session.windowPlace.height));
  session.sizeForced = false;
  session.managed = WindowManagerRuns(session);
  session.shownAt = std::chrono::steady_clock::now();
  // Colormaps are the window manager's to install; with none running,
  // nobody else would.
  if (session.privateColormap && !session.managed) {
    XInstallColormap(session.display, session.privateColormap);
    session.colormapInstalled = true;
  }
}

bool SwitchAllowed(const Session& session) {
  return (session.flags & kDisplayNoFullScreenSwitch) == 0;
}

// Full screen is offered only where the fast local path exists.
bool FullScreenPossible(const Session& session) {
  return session.local && session.picture.shared && session.fullScreen.Offered();
}

void SwitchPresentation(Session& session) {
  FullScreen& fullScreen = session.fullScreen;
  // Taking the window down only to show it again would gain the user
  // nothing and lose the window's place.
  if (fullScreen.switching() || (!fullScreen.active() && !FullScreenPossible(session)))
    return;
  fullScreen.Switch(session.managed);
  if (!fullScreen.active())
    session.shownAt = std::chrono::steady_clock::now();
  SendWholePalette(session);
  ResendWholePicture(session);
}

bool WindowManagerRuns(Session& session) {
  std::string name = "WM_S" + std::to_string(session.screen);
  Atom selection = XInternAtom(session.display, name.c_str(), False);
  return XGetSelectionOwner(session.display, selection) != None;
}

void SendWholePalette(Session& session) {
  if (!session.privateColormap)
    return;
  const Palette& palette = session.palette;
  std::array<XColor, 256> cells{};
  for (int i = 0; i < 256; ++i)
    cells[static_cast<std::size_t>(i)] = PaletteColour(i, palette[static_cast<std::size_t>(i)]);
  XStoreColors(session.display, session.privateColormap, cells.data(),
               static_cast<int>(cells.size()));
}

}  // namespace tagomat::x11

namespace tagomat {

int RunRefreshCycleOnce() {
  x11::Driver& driver = x11::TheDriver();
  if (!driver.session.display || !driver.running)
    return -1;
  // The refresh thread runs meanwhile: what it and this cycle share is read
  // under its lock.
  const std::uint64_t sentBefore = X11ImagesSent();
  x11::RefreshOnce(driver);
  // The caller reads the window back next: whatever went out is carried out.
  std::lock_guard<std::mutex> refreshing(driver.refreshing);
  if (driver.session.imagesSent != sentBefore)
    XSync(driver.session.display, False);
  return 0;
}

std::uint64_t X11ImagesSent() {
  x11::Driver& driver = x11::TheDriver();
  std::lock_guard<std::mutex> lock(driver.refreshing);
  return driver.session.imagesSent;
}

unsigned long RefreshCyclesDone() {
  return x11::TheDriver().cyclesDone;
}

PresentationDriver& X11Driver() {
  using Operations = WindowLockOperations<x11::TheLock>;
  static NeverDestroyed<PresentationDriver> driver{
      PresentationDriver{"X11", x11::Open, x11::Close, Operations::Lock, Operations::Unlock,
                         Operations::SetPaletteEntry, x11::Bell}};
  return *driver;
}

}  // namespace tagomat
