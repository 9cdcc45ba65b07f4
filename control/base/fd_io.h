// Reads and writes on a descriptor that go on after an interrupting signal.
// Both are async-signal-safe: the stop handler writes its restore with them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace tagomat {

// Writes every byte, retrying after EINTR and after short writes. False when
// the descriptor refused a write (the bytes before it are gone out).
bool WriteAll(int fd, std::string_view bytes);

// Opens /dev/null on each standard stream (0, 1, 2) that is closed, so that
// no device or file opened later takes its number and gets what is meant
// for that stream.
void FillClosedStandardStreams();

// The descriptor moved to a number above the standard streams, close-on-exec,
// the original closed; -1 when it cannot be (and for -1). What the program
// opens before its standard streams are known to be open goes there.
int MoveAboveStandardStreams(int fd);

// One read of up to size bytes, retried only when a signal interrupted it
// before any byte came; the result and errno are those of read(2).
ssize_t ReadOnce(int fd, void* buffer, std::size_t size);

}  // namespace tagomat
