// The "FBDev" presentation driver: the picture centred on the Linux
// framebuffer console, kept up to date by a refresh thread.
#pragma once

#include <string>

#include "display/presentation_driver.h"

namespace tagomat {

const PresentationDriver& FbDevDriver();

// Why the driver's last open failed, such as "/dev/fb0: Permission denied",
// for the user; empty after one that succeeded.
const std::string& FbOpenFailure();

}  // namespace tagomat
