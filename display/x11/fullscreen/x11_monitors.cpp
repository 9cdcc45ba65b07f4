#include "display/x11/fullscreen/x11_monitors.h"

#include <algorithm>
#include <climits>

namespace tagomat::x11 {
namespace {

constexpr int kFullScreenWidth = 900;
// 700 fits the picture exactly; 768 is the smallest of the usual heights
// above it.
constexpr int kFullScreenHeights[] = {700, 768};

// How far a point is from a monitor, squared; 0 inside it.
long DistanceSquared(const CrtcSetting& crtc, int x, int y) {
  auto outside = [](int value, int low, int size) -> long {
    if (value < low)
      return low - value;
    if (value >= low + size)
      return value - (low + size - 1);
    return 0;
  };
  long dx = outside(x, crtc.x, crtc.width);
  long dy = outside(y, crtc.y, crtc.height);
  return dx * dx + dy * dy;
}

// The monitor under the point, or the nearest one.
const CrtcSetting* MonitorAt(const MonitorLayout& layout, int x, int y) {
  const CrtcSetting* nearest = nullptr;
  long best = LONG_MAX;
  for (const CrtcSetting* crtc : ActiveCrtcs(layout)) {
    long distance = DistanceSquared(*crtc, x, y);
    if (distance < best) {
      best = distance;
      nearest = crtc;
    }
  }
  return nearest;
}

bool OutputOffers(Display* display, XRRScreenResources* resources, RROutput output, RRMode mode) {
  XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
  if (!info)
    return false;
  bool offers =
      std::find(info->modes, info->modes + info->nmode, mode) != info->modes + info->nmode;
  XRRFreeOutputInfo(info);
  return offers;
}

// A full-screen mode every output of the monitor offers; a monitor turned
// on its side has none.
const XRRModeInfo* FullScreenMode(Display* display, XRRScreenResources* resources,
                                  const CrtcSetting& crtc) {
  if ((crtc.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0)
    return nullptr;
  for (int height : kFullScreenHeights) {
    for (int i = 0; i < resources->nmode; ++i) {
      const XRRModeInfo& mode = resources->modes[i];
      if (mode.width != kFullScreenWidth || static_cast<int>(mode.height) != height ||
          (mode.modeFlags & (RR_Interlace | RR_DoubleScan)) != 0)
        continue;
      if (std::all_of(crtc.outputs.begin(), crtc.outputs.end(), [&](RROutput output) {
            return OutputOffers(display, resources, output, mode.id);
          }))
        return &mode;
    }
  }
  return nullptr;
}

// The screen may shrink to the monitor where the server allows the size.
bool ScreenMayShrinkTo(Display* display, Window root, int width, int height) {
  int minWidth = 0;
  int minHeight = 0;
  int maxWidth = 0;
  int maxHeight = 0;
  return XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight) &&
         width >= minWidth && height >= minHeight;
}

int Scaled(int millimetres, int pixels, int oldPixels) {
  return oldPixels > 0 ? static_cast<int>(static_cast<long>(millimetres) * pixels / oldPixels) : 0;
}

// Every monitor but the one changed as it was.
bool OthersUnchanged(const MonitorLayout& before, const MonitorLayout& after, RRCrtc changed) {
  if (before.crtcs.size() != after.crtcs.size())
    return false;
  for (std::size_t i = 0; i < before.crtcs.size(); ++i) {
    if (before.crtcs[i].crtc != changed && !(before.crtcs[i] == after.crtcs[i]))
      return false;
  }
  return true;
}

}  // namespace

namespace {

int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XErrorsIgnored::XErrorsIgnored() : m_previous(XSetErrorHandler(IgnoreError)) {}

XErrorsIgnored::~XErrorsIgnored() {
  XSetErrorHandler(m_previous);
}

void ReadMonitors(Display* display, Window root, bool coverLone, MonitorState& monitors) {
  std::optional<MonitorLayout> layout = ReadMonitorLayout(display, root);
  std::vector<const CrtcSetting*> active =
      layout ? ActiveCrtcs(*layout) : std::vector<const CrtcSetting*>{};
  if (active.empty())
    return;
  monitors.crtcControl = true;
  const CrtcSetting* largest = *std::max_element(
      active.begin(), active.end(), [](const CrtcSetting* a, const CrtcSetting* b) {
        return long{a->width} * a->height < long{b->width} * b->height;
      });
  monitors.largestWidth = largest->width;
  monitors.largestHeight = largest->height;
  const CrtcSetting& first = *active.front();
  monitors.offered = PlanFullScreen(display, root, *layout, first.x + first.width / 2,
                                    first.y + first.height / 2, coverLone)
                         .has_value();
}

std::optional<FullScreenPlan> PlanFullScreen(Display* display, Window root,
                                             const MonitorLayout& layout, int x, int y,
                                             bool coverLone) {
  const CrtcSetting* monitor = MonitorAt(layout, x, y);
  ScreenResources resources = CurrentResources(display, root);
  if (!monitor || !resources)
    return std::nullopt;
  FullScreenPlan plan;
  plan.onlyMonitor = ActiveCrtcs(layout).size() == 1;
  plan.area = Area{monitor->x, monitor->y, monitor->width, monitor->height};
  const XRRModeInfo* mode = FullScreenMode(display, resources.get(), *monitor);
  if (!mode) {
    // Covered as it is, the picture in the middle; one monitor alone only
    // where the picture can be scaled to it, and otherwise left as it is,
    // as where the screen had no full-screen size.
    if (plan.onlyMonitor && !coverLone)
      return std::nullopt;
    return plan;
  }
  int width = static_cast<int>(mode->width);
  int height = static_cast<int>(mode->height);
  plan.area = Area{monitor->x, monitor->y, width, height};
  if (mode->id != monitor->mode) {
    plan.change = *monitor;
    plan.change.mode = mode->id;
    plan.change.width = width;
    plan.change.height = height;
  }
  int screenWidth = monitor->x + width;
  int screenHeight = monitor->y + height;
  plan.resizesScreen = plan.onlyMonitor &&
                       (screenWidth != layout.width || screenHeight != layout.height) &&
                       ScreenMayShrinkTo(display, root, screenWidth, screenHeight);
  return plan;
}

bool ApplyFullScreenPlan(Display* display, Window root, const FullScreenPlan& plan,
                         const MonitorLayout& saved) {
  // Shrinking: the monitor first, so that it always fits the screen.
  bool done = plan.change.crtc == 0 || SetCrtc(display, root, plan.change);
  if (done && plan.resizesScreen) {
    int width = plan.area.x + plan.area.width;
    int height = plan.area.y + plan.area.height;
    XRRSetScreenSize(display, root, width, height, Scaled(saved.widthMm, width, saved.width),
                     Scaled(saved.heightMm, height, saved.height));
  }
  XSync(display, False);
  std::optional<MonitorLayout> after = ReadMonitorLayout(display, root);
  if (done && after && OthersUnchanged(saved, *after, plan.change.crtc))
    return true;
  RestoreMonitorLayout(display, root, saved);
  return false;
}

}  // namespace tagomat::x11
