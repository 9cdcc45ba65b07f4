#include "control/cycle_waits.h"

#include "control/console/console.h"
#include "display/core/display.h"

namespace tagomat {

PortWaitHook CycleWaitHook() {
  const bool closeButtonEnds = !HasControllingTerminal();
  return {[closeButtonEnds] {
    if (closeButtonEnds && DisplayCloseRequested())
      EndProgram(0);
    return LookAfterTerminal();
  }};
}

}  // namespace tagomat
