#include "control/cycle_waits.h"

#include <string>

#include "control/console/console.h"
#include "control/startup.h"
#include "display/core/display.h"

namespace tagomat {

PortWaitHook CycleWaitHook() {
  const bool closeButtonEnds = !HasControllingTerminal();
  return {[closeButtonEnds] {
    if (closeButtonEnds && DisplayCloseRequested())
      EndProgram(0);
    // As a lost X server ends it: status 1, and the reason left readable.
    if (const std::string lost = DisplayLostReason(); !lost.empty()) {
      TellUser(lost);
      EndProgramAfterFault(1);
    }
    return LookAfterTerminal();
  }};
}

}  // namespace tagomat
