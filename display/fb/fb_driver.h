// The "FBDev" presentation driver: the picture centred on the Linux
// framebuffer console, kept up to date by a refresh thread.
#pragma once

#include "display/driver.h"

namespace tagomat {

const PresentationDriver& FbDevDriver();

}  // namespace tagomat
