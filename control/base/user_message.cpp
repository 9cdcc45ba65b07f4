/*
 * Puts a message on standard error through WriteAll, after flushing buffered standard output.
 */
#include "control/base/user_message.h"

#include <unistd.h>

#include <cstdio>

#include "control/base/fd_io.h"

namespace tagomat {

void TellUser(const std::string& message) {
  std::fflush(stdout);
  WriteAll(STDERR_FILENO, "tagomat: " + message + "\n");
}

}  // namespace tagomat
