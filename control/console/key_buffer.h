// Keys read from the controlling terminal by the console's key test.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tagomat {

// A ring of keys. A key is a byte value 0-255, or kKeySequence plus the index
// of the terminal's key string it matched. When full, the oldest key goes.
class KeyBuffer {
 public:
  static constexpr int kKeySequence = 256;
  static constexpr std::size_t kCapacity = 256;

  void Push(int key);
  bool empty() const { return m_count == 0; }
  std::size_t size() const { return m_count; }

 private:
  std::array<int, kCapacity> m_keys{};
  std::size_t m_next = 0;
  std::size_t m_count = 0;
};

// Reads at most one key from the terminal without blocking: one byte, or the
// bytes of one of keyStrings when they are already waiting. Bytes that begin
// a key string but do not complete one count as keys of their own.
void ReadKey(int terminalFd, const std::vector<std::string>& keyStrings, KeyBuffer& keys);

}  // namespace tagomat
