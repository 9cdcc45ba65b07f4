// The "X11" presentation driver: a fixed 900 x 700 window kept up to date by
// a refresh thread of its own.
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "control/base/never_destroyed.h"
#include "display/display.h"
#include "display/display_internal.h"
#include "display/driver.h"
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

bool Connect(Session& session) {
  session.display = XOpenDisplay(nullptr);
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
      display, session.root, 0, 0, kWidth, kHeight, 0, session.depth, InputOutput, session.visual,
      CWBackPixel | CWBorderPixel | CWBackingStore | CWColormap | CWEventMask, &attributes);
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
  const MonitorState& monitors = session.monitors;
  int largestWidth =
      monitors.crtcControl ? monitors.largestWidth : DisplayWidth(session.display, session.screen);
  int largestHeight = monitors.crtcControl ? monitors.largestHeight
                                           : DisplayHeight(session.display, session.screen);
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize | PResizeInc | PBaseSize;
  hints.min_width = hints.base_width = kWidth;
  hints.min_height = hints.base_height = kHeight;
  hints.max_width = growable ? largestWidth : kWidth;
  hints.max_height = growable ? largestHeight : kHeight;
  hints.width_inc = hints.height_inc = kSizeIncrement;
  XSetWMNormalHints(session.display, session.window, &hints);
}

void TakePresentationDown(Session& session) {
  LeaveFullScreen(session);
  XUnmapWindow(session.display, session.window);
  XSync(session.display, False);
  FreePictureImage(session);
}

// One cycle's work under the lock; the caller sleeps between cycles.
void RefreshOnce(Driver& driver) {
  Session& session = driver.session;
  DriverLock lock(driver);
  // Events first: rows an Expose or a map marks go out in this same cycle.
  // The round trip waits until the server has taken the pixels; with none
  // sent there is nothing to wait for.
  HandleQueuedEvents(session);
  if (SendChangedRows(session) > 0) {
    XSync(session.display, False);
    session.mustCheckConnection = true;
  }
  ++driver.cyclesDone;
  driver.signal.notify_all();
}

void RefreshCycle(Driver& driver) {
  while (driver.running) {
    RefreshOnce(driver);
    std::this_thread::sleep_for(kRefreshPeriod);
  }
  DriverLock lock(driver);
  TakePresentationDown(driver.session);
}

void RefreshThread(Driver& driver) {
  Session& session = driver.session;
  {
    DriverLock lock(driver);
    driver.running = true;
    // The image first: whether it is shared decides the size hints, which
    // the window manager reads when the window is mapped.
    bool ready = ChoosePixelConversion(session) && CreatePictureImage(session);
    if (ready) {
      SetSizeHints(session);
      ShowWindow(session);
    }
    if (!ready)
      driver.running = false;
    driver.startupDone = true;
    driver.signal.notify_all();
    if (!driver.running) {
      TakePresentationDown(session);
      return;
    }
  }
  RefreshCycle(driver);
}

bool SurfaceFits(const DisplayState& state) {
  return state.width == kWidth && state.height == kHeight &&
         state.ScreenSurface.size() >= std::size_t{kWidth} * kHeight &&
         state.ChangedRows.size() >= std::size_t{kHeight};
}

std::string& OpenFailure() {
  static NeverDestroyed<std::string> failure;
  return *failure;
}

// Why XOpenDisplay found no server, in the user's words.
std::string NoServer() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    return "DISPLAY is not set";
  return std::string("X server ") + name + " cannot be reached";
}

int Refuse(std::string why) {
  OpenFailure() = std::move(why);
  return -1;
}

int Open(DisplayState& state, const std::string& title, int width, int height, int depth,
         int refreshRate, int flags) {
  Driver& driver = TheDriver();
  OpenFailure().clear();
  // The window shows a 900 x 700 surface of 8-bit indices and nothing else.
  if (width != kWidth || height != kHeight || depth != 8 || !SurfaceFits(state) ||
      driver.thread.joinable() || driver.session.display)
    return Refuse("the X11 window shows only 900 x 700 at 8 bits");
  InitThreadsOnce();
  Session& session = driver.session;
  session.shown = &state;
  session.lastShown.Reset(kWidth, kHeight);
  session.flags = flags;
  session.refreshRate = refreshRate;
  if (!Connect(session))
    return Refuse(NoServer());
  if (!CreateTheWindow(session))
    return Refuse("the X server refused the window");
  SetWindowProperties(session, title);
  XClearWindow(session.display, session.window);
  XSync(session.display, False);
  ReadScreenConfiguration(session);

  std::unique_lock<std::mutex> wait(driver.mutex);
  driver.startupDone = false;
  if (!StartPresentationThread(driver.thread, [&driver] { RefreshThread(driver); }))
    return Refuse("no thread for the window's refresh");
  driver.signal.wait(wait, [&driver] { return driver.startupDone; });
  if (driver.running)
    return 0;
  wait.unlock();
  driver.thread.join();
  return Refuse("the X server's pixel format cannot be shown");
}

void Close() {
  Driver& driver = TheDriver();
  if (driver.thread.joinable()) {
    driver.running = false;
    driver.thread.join();
  }
  Session& session = driver.session;
  if (session.display) {
    LeaveFullScreen(session);
    XSync(session.display, False);
    if (session.privateColormap)
      XFreeColormap(session.display, session.privateColormap);
    if (session.window)
      XDestroyWindow(session.display, session.window);
    if (session.colormap)
      XFreeColormap(session.display, session.colormap);
    session.screenConfig.reset();
    XCloseDisplay(session.display);
  }
  session = Session{};
}

void Lock() {
  Driver& driver = TheDriver();
  driver.mutex.lock();
  if (driver.session.display)
    XLockDisplay(driver.session.display);
}

void Unlock() {
  Driver& driver = TheDriver();
  if (driver.session.display)
    XUnlockDisplay(driver.session.display);
  driver.mutex.unlock();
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

void SetPaletteEntry(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  Session& session = TheDriver().session;
  if (!session.display)
    return;
  // Converted pixels of the old colours may be on the window.
  session.lastShown.ColourChanged(index, (red | green | blue) == 0);
  // The colours go out with the next event check's flush.
  session.mustCheckConnection = true;
  if (!session.privateColormap || index < 0 || index > 255)
    return;
  XColor cell = PaletteColour(index, Rgb{red, green, blue});
  XStoreColors(session.display, session.privateColormap, &cell, 1);
}

}  // namespace

Driver& TheDriver() {
  static NeverDestroyed<Driver> driver;
  return *driver;
}

DriverLock::DriverLock(Driver& driver) : m_driver(driver) {
  m_driver.mutex.lock();
  XLockDisplay(m_driver.session.display);
}

DriverLock::~DriverLock() {
  XUnlockDisplay(m_driver.session.display);
  m_driver.mutex.unlock();
}

void ShowWindow(Session& session) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = False;
  XChangeWindowAttributes(session.display, session.window, CWOverrideRedirect, &attributes);
  // Only mapped and sized: where it goes is the window manager's choice.
  XMapRaised(session.display, session.window);
  XResizeWindow(session.display, session.window, kWidth, kHeight);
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

bool WindowManagerRuns(Session& session) {
  std::string name = "WM_S" + std::to_string(session.screen);
  Atom selection = XInternAtom(session.display, name.c_str(), False);
  return XGetSelectionOwner(session.display, selection) != None;
}

void SendWholePalette(Session& session) {
  if (!session.privateColormap)
    return;
  const Palette& palette = session.shown->DisplayPalette;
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
  x11::RefreshOnce(driver);
  return 0;
}

std::uint64_t X11ImagesSent() {
  x11::Driver& driver = x11::TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  return driver.session.imagesSent;
}

unsigned long RefreshCyclesDone() {
  return x11::TheDriver().cyclesDone;
}

const std::string& X11OpenFailure() {
  return x11::OpenFailure();
}

const PresentationDriver& X11Driver() {
  static const PresentationDriver driver{"X11",     x11::Open,   x11::Close,
                                         x11::Lock, x11::Unlock, x11::SetPaletteEntry};
  return driver;
}

}  // namespace tagomat
