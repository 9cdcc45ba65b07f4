// --raw: the line as it is, for a reader that speaks another protocol or
// speed. Every byte read from the port goes to standard error in
// hexadecimal, sixteen a line; a burst (bytes with no silent wait between
// them) begins a line with the time; the bytes the frame reader skipped,
// outside any frame, stand in square brackets:
//
//   14:03:07.123  [0D 0A] FF FF 01 23 45 67 89 [0D]
//   14:03:09.551  FF FF 01 23 45 67 89
#pragma once

#include <cstdint>
#include <string>

#include "reader/tag_reader.h"

namespace tagomat {

class RawView final : public ReaderTap {
 public:
  void Took(const std::uint8_t* bytes, int count, ByteRole role) override;
  void Silence() override;

  static constexpr int kBytesPerLine = 16;

 private:
  void StartLine();
  void EndLine();

  std::string m_line;
  int m_inLine = 0;
  bool m_inBurst = false;
  bool m_bracketOpen = false;
};

}  // namespace tagomat
