// The "FBDev" presentation driver: the picture centred on the Linux
// framebuffer console, kept up to date by a refresh thread.
#pragma once

#include <string>

#include "display/core/presentation_driver.h"

namespace tagomat {

// Its failure names the device, such as "/dev/fb0: Permission denied".
PresentationDriver& FbDevDriver();

}  // namespace tagomat
