// PLACEHOLDER: replaced by the framebuffer driver.
#include "display/driver.h"

namespace tagomat {
namespace {
int Open(const std::string&, int, int, int, int, int) {
  return -1;
}
void Nothing() {}
}  // namespace

const PresentationDriver& FbDevDriver() {
  static const PresentationDriver driver{"FBDev", Open, Nothing, Nothing, Nothing, nullptr};
  return driver;
}

}  // namespace tagomat
