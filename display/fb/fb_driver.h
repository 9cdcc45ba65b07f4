// The "FBDev" presentation driver: the picture centred on the Linux
// framebuffer console, kept up to date by a refresh thread.
#pragma once

#include <memory>
#include <string>

#include "display/core/presentation_driver.h"
#include "display/fb/fb_device.h"

namespace tagomat {

// Its failure names the device, such as "/dev/fb0: Permission denied".
PresentationDriver& FbDevDriver();

// Tests let the driver open devices of their own; null restores the real one.
using FbDeviceOpener = std::unique_ptr<FbDevice> (*)(const std::string& path);
void SetFbDeviceOpener(FbDeviceOpener opener);

// How many refreshes have begun since the process started; read under the
// display lock. Everything a refresh wrote onto the screen is there once the
// next one has begun, which is how tests read the screen without racing it.
unsigned long FbRefreshesBegun();

}  // namespace tagomat
