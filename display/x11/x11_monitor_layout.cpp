#include "display/x11/x11_monitor_layout.h"

#include <cmath>

namespace tagomat::x11 {
namespace {

struct CrtcInfoFree {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Copies the values, output list included, because the Xlib structure is freed on return.
std::optional<CrtcSetting> ReadCrtc(Display* display, XRRScreenResources* resources, RRCrtc crtc) {
  CrtcInfo info(XRRGetCrtcInfo(display, resources, crtc));
  if (!info)
    return std::nullopt;
  CrtcSetting setting;
  setting.crtc = crtc;
  setting.mode = info->mode;
  setting.x = info->x;
  setting.y = info->y;
  setting.width = static_cast<int>(info->width);
  setting.height = static_cast<int>(info->height);
  setting.rotation = info->rotation;
  setting.outputs.assign(info->outputs, info->outputs + info->noutput);
  return setting;
}

// Millimetres for a size in pixels at the screen's present resolution.
int Millimetres(int pixels, int screenPixels, int screenMm) {
  // Zero stands for an unknown size and also keeps the division below from dividing by zero.
  if (screenPixels <= 0 || screenMm <= 0)
    return 0;
  return static_cast<int>(std::lround(static_cast<double>(pixels) * screenMm / screenPixels));
}

// A CRTC that is off fits anywhere. One at x 1920 and 1920 wide ends at 3840, so it does not fit a
// screen 1920 wide.
bool Fits(const CrtcSetting& crtc, int width, int height) {
  return crtc.mode == None || (crtc.x + crtc.width <= width && crtc.y + crtc.height <= height);
}

}  // namespace

ScreenResources CurrentResources(Display* display, Window root) {
  return ScreenResources(XRRGetScreenResourcesCurrent(display, root));
}

// The resources are read anew for each call because their configuration timestamp goes with the
// request, and the server refuses one that is out of date.
bool SetCrtc(Display* display, Window root, const CrtcSetting& setting) {
  ScreenResources resources = CurrentResources(display, root);
  if (!resources)
    return false;
  std::vector<RROutput> outputs = setting.outputs;
  // A CRTC is turned off by mode None together with an empty output list; the server rejects one
  // without the other.
  bool off = setting.mode == None;
  Status status =
      XRRSetCrtcConfig(display, resources.get(), setting.crtc, CurrentTime, off ? 0 : setting.x,
                       off ? 0 : setting.y, setting.mode, off ? RR_Rotate_0 : setting.rotation,
                       off ? nullptr : outputs.data(), off ? 0 : static_cast<int>(outputs.size()));
  return status == RRSetConfigSuccess;
}

bool HasCrtcControl(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XRRQueryExtension(display, &eventBase, &errorBase) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}

std::optional<MonitorLayout> ReadMonitorLayout(Display* display, Window root) {
  if (!HasCrtcControl(display))
    return std::nullopt;
  ScreenResources resources = CurrentResources(display, root);
  if (!resources)
    return std::nullopt;
  XWindowAttributes screen{};
  if (!XGetWindowAttributes(display, root, &screen))
    return std::nullopt;
  MonitorLayout layout;
  layout.width = screen.width;
  layout.height = screen.height;
  // The connection's own figures give the resolution, which a size change
  // keeps.
  int number = XScreenNumberOfScreen(screen.screen);
  // If the connection knows 3840 pixels as 1000 mm and the root is now 1920 wide, this gives 500
  // mm.
  layout.widthMm =
      Millimetres(screen.width, DisplayWidth(display, number), DisplayWidthMM(display, number));
  layout.heightMm =
      Millimetres(screen.height, DisplayHeight(display, number), DisplayHeightMM(display, number));
  layout.primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->ncrtc; ++i) {
    std::optional<CrtcSetting> crtc = ReadCrtc(display, resources.get(), resources->crtcs[i]);
    // One unreadable CRTC fails the whole read, so a layout never lacks some of its CRTCs.
    if (!crtc)
      return std::nullopt;
    layout.crtcs.push_back(std::move(*crtc));
  }
  return layout;
}

bool RestoreMonitorLayout(Display* display, Window root, const MonitorLayout& saved) {
  // Keeps other clients from changing the configuration between the reading and the last step.
  // Every path from here must reach XUngrabServer, so a failed read skips the work instead of
  // returning.
  XGrabServer(display);
  std::optional<MonitorLayout> now = ReadMonitorLayout(display, root);
  if (now) {
    // A CRTC beyond the saved size would make the size change fail.
    for (const CrtcSetting& crtc : now->crtcs) {
      if (!Fits(crtc, saved.width, saved.height)) {
        CrtcSetting off;
        off.crtc = crtc.crtc;
        SetCrtc(display, root, off);
      }
    }
    // Comes after the CRTCs that stick out are off and before the saved ones are set, since each
    // of those must lie inside the new size.
    if (now->width != saved.width || now->height != saved.height)
      XRRSetScreenSize(display, root, saved.width, saved.height, saved.widthMm, saved.heightMm);
    ScreenResources resources = CurrentResources(display, root);
    for (const CrtcSetting& crtc : saved.crtcs) {
      std::optional<CrtcSetting> current =
          resources ? ReadCrtc(display, resources.get(), crtc.crtc) : std::nullopt;
      // CRTCs already as saved are left alone, which spares their monitors a needless mode change.
      if (current && !(*current == crtc))
        SetCrtc(display, root, crtc);
    }
    if (XRRGetOutputPrimary(display, root) != saved.primary)
      XRRSetOutputPrimary(display, root, saved.primary);
  }
  XUngrabServer(display);
  XSync(display, False);
  // The results of the single steps are not collected; this second reading decides, and it needs
  // the XSync before it only to get the ungrab out promptly.
  std::optional<MonitorLayout> after = ReadMonitorLayout(display, root);
  return after && after->crtcs == saved.crtcs && after->width == saved.width &&
         after->height == saved.height && after->primary == saved.primary;
}

// The pointers lead into the layout's own vector, so the layout must outlive them and its CRTC
// list must not change meanwhile.
std::vector<const CrtcSetting*> ActiveCrtcs(const MonitorLayout& layout) {
  std::vector<const CrtcSetting*> active;
  for (const CrtcSetting& crtc : layout.crtcs) {
    if (crtc.mode != None)
      active.push_back(&crtc);
  }
  return active;
}

}  // namespace tagomat::x11
