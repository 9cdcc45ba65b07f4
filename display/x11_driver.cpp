// PLACEHOLDER: replaced by the X11 window driver.
#include "display/driver.h"

namespace tagomat {
namespace {
int Open(const std::string&, int, int, int, int, int) {
  return -1;
}
void Nothing() {}
}  // namespace

const PresentationDriver& X11Driver() {
  static const PresentationDriver driver{"X11", Open, Nothing, Nothing, Nothing, nullptr};
  return driver;
}

}  // namespace tagomat
