#include "control/cycle_waits.h"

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
    return LookAfterTerminal();
  }};
}

}  // namespace tagomat
