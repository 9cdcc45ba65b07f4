/*
 * Turns waiting terminal bytes into keys and stores them in a ring. ReadKey gathers bytes while
 * they still begin a key string, then pushes one sequence key or the separate bytes.
 */
#include "control/console/key_buffer.h"

#include "control/base/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tagomat {
namespace {

bool ReadByte(int fd, char& byte) {
  return ReadOnce(fd, &byte, 1) == 1;
}

// The index of the key string equal to bytes, -1 when none is, and -2 when
// bytes only begin one or more of them.
int MatchKeyString(const std::string& bytes, const std::vector<std::string>& keyStrings) {
  bool prefix = false;
  for (std::size_t i = 0; i < keyStrings.size(); ++i) {
    // An exact match wins at once, even when a longer string begins the same way.
    if (keyStrings[i] == bytes)
      return static_cast<int>(i);
    if (std::string_view(keyStrings[i]).starts_with(bytes))
      prefix = true;
  }
  return prefix ? -2 : -1;
}

}  // namespace

void KeyBuffer::Push(int key) {
  // In a full ring m_next is at the oldest key, which is overwritten.
  m_keys[m_next] = key;
  m_next = (m_next + 1) % kCapacity;
  if (m_count < kCapacity)
    ++m_count;
}

void ReadKey(int terminalFd, const std::vector<std::string>& keyStrings, KeyBuffer& keys) {
  if (terminalFd < 0)
    return;
  char byte = 0;
  if (!ReadByte(terminalFd, byte))
    return;
  std::string bytes(1, byte);
  int match = MatchKeyString(bytes, keyStrings);
  while (match == -2 && ReadByte(terminalFd, byte)) {
    bytes += byte;
    match = MatchKeyString(bytes, keyStrings);
  }
  if (match >= 0) {
    keys.Push(KeyBuffer::kKeySequence + match);
    return;
  }
  // If no key string begins with ESC [ x, those bytes become the keys 27, 91 and 120.
  for (char c : bytes)
    keys.Push(static_cast<unsigned char>(c));
}

}  // namespace tagomat
