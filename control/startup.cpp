// PLACEHOLDER: replaced by the start-up sequence.
#include "control/startup.h"

#include "control/console.h"

namespace tagomat {

void RunProgram(int argc, char** argv) {
  StartConsole(argc, argv);
  EndProgram(0);
}

}  // namespace tagomat
