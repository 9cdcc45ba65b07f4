#include "control/cycle_waits.h"

#include <string>

#include "control/base/user_message.h"
#include "control/console/console.h"
#include "control/outputs/outputs.h"
#include "display/core/display.h"

namespace tagomat {

PortWaitHook CycleWaitHook(FrameOutputs* outputs) {
  const bool closeButtonEnds = !HasControllingTerminal();
  return {[closeButtonEnds, outputs] {
    if (closeButtonEnds && DisplayCloseRequested())
      EndProgram(0);
    if (outputs != nullptr)
      outputs->LookAfter();
    // As a lost X server ends it: status 1, and the reason left readable.
    if (const std::string lost = DisplayLostReason(); !lost.empty()) {
      TellUser(lost);
      EndProgramAfterFault(1);
    }
    return LookAfterTerminal();
  }};
}

}  // namespace tagomat
