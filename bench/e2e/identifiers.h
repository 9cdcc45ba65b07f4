// Identifiers for the measurements: never repeated within a run, so every
// frame is a new entry of the history and can be told from all others.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>

#include "tools/tag_frame.h"

namespace tagomat::bench {

struct Identifier {
  TagId bytes;       // FrameBytes(bytes) is what the reader sends
  std::string text;  // ten upper-case hexadecimal digits
};

class IdentifierSource {
 public:
  explicit IdentifierSource(std::uint64_t seed) : m_random(seed) {}

  // A new identifier. Each of its ten digits differs from the same digit of
  // the one before, so no cell of the grid is lit both before and after, and
  // its last byte is not 255, which would complete the next start marker early.
  Identifier Next();

 private:
  std::mt19937_64 m_random;
  std::unordered_set<std::string> m_used;
  std::string m_previous = "0000000000";
};

}  // namespace tagomat::bench
