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

// One read of up to size bytes, retried only when a signal interrupted it
// before any byte came; the result and errno are those of read(2).
ssize_t ReadOnce(int fd, void* buffer, std::size_t size);

}  // namespace tagomat
