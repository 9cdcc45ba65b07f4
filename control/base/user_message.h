// The program's own messages: one line each on standard error.
#pragma once

#include <string>

namespace tagomat {

// Writes "tagomat: ", the message and a line end to standard error in one
// write, after what standard output holds so far, so that standard output
// stays exactly as it was and the two come out in order on a terminal.
void TellUser(const std::string& message);

}  // namespace tagomat
