// Finds the start marker 255 255 in the reader's byte stream and turns the
// five bytes after it into the ten-digit identifier text.
#pragma once

#include <cstdint>
#include <string>

namespace tagomat {

class TagFrameReader {
 public:
  // Where bytes come from: one byte 0-255, or -1 for "nothing arrived", which
  // counts as the byte 0. The default takes ReadPort(1, 1).
  using ByteSource = int (*)();
  static int PortByte();

  explicit TagFrameReader(ByteSource source = &TagFrameReader::PortByte) : m_source(source) {}

  // Returns once it has taken 255 followed by 255; bytes taken before the
  // call never count towards the marker.
  void AwaitFrameStart();
  // Takes the next five bytes into TagText.
  void ReadIdentifier();

  // Upper-case hexadecimal, two digits per byte; empty before the first frame.
  const std::string& TagText() const { return m_tagText; }

 private:
  std::uint8_t TakeByte() const;

  ByteSource m_source;
  std::string m_tagText;
};

}  // namespace tagomat
