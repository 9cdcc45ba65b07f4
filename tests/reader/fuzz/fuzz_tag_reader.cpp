// Decodes the fuzzer's bytes with TagFrameReader and with a small model of the
// marker rule written here from scratch; both must find the same identifiers,
// and the reader must take no byte past the end of each frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/tag_reader.h"

namespace {

// The fuzzer's bytes as a line: every zero at an even offset comes as a
// silent wait, which must count as 0; a read gives as many of the bytes
// asked for as lie before the next such wait. Past the end the feed gives
// 255, which ends any search within two bytes.
struct Feed {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;
  bool ranDry = false;

  bool SilentAt(std::size_t at) const { return data[at] == 0 && at % 2 == 0; }

  tagomat::SourceRead Read(std::uint8_t* into, int most) {
    if (next >= size) {
      ranDry = true;
      into[0] = 0xFF;
      return {1, false};
    }
    if (SilentAt(next)) {
      ++next;
      return {0, false};
    }
    int count = 0;
    while (count < most && next < size && !SilentAt(next))
      into[count++] = data[next++];
    return {count, false};
  }
};

struct Decoded {
  std::vector<std::string> tags;
  std::vector<std::size_t> ends;  // where each frame's last byte lies, plus one
};

// The identifiers of every frame that lies wholly inside the input, and how
// far the reader had taken the input after each.
Decoded DecodeWithReader(const std::uint8_t* data, std::size_t size) {
  Feed feed{data, size};
  tagomat::TagFrameReader reader(
      [&feed](std::uint8_t* into, int most) { return feed.Read(into, most); });
  Decoded decoded;
  for (;;) {
    reader.AwaitFrameStart();
    if (feed.ranDry)
      break;
    reader.ReadIdentifier();
    if (feed.ranDry)
      break;
    decoded.tags.push_back(reader.TagText());
    decoded.ends.push_back(feed.next);
  }
  return decoded;
}

// A frame's marker is two bytes of 255 that both lie after the end of the
// previous frame (or at the start); its identifier is the five bytes after it.
Decoded DecodeWithModel(const std::uint8_t* data, std::size_t size) {
  Decoded decoded;
  std::size_t at = 0;
  std::size_t searchStart = 0;
  while (at < size) {
    std::uint8_t before = at == searchStart ? 0 : data[at - 1];
    if (!(before == 0xFF && data[at] == 0xFF)) {
      ++at;
      continue;
    }
    if (size - at <= 5)
      break;
    char text[11];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X", data[at + 1], data[at + 2],
                  data[at + 3], data[at + 4], data[at + 5]);
    decoded.tags.emplace_back(text);
    at += 6;
    decoded.ends.push_back(at);
    searchStart = at;
  }
  return decoded;
}

void Report(const char* name, const std::vector<std::string>& tags) {
  std::fprintf(stderr, "%s:", name);
  for (const std::string& tag : tags)
    std::fprintf(stderr, " %s", tag.c_str());
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Decoded fromReader = DecodeWithReader(data, size);
  Decoded fromModel = DecodeWithModel(data, size);
  if (fromReader.tags != fromModel.tags) {
    Report("reader", fromReader.tags);
    Report("model", fromModel.tags);
    std::abort();
  }
  // Reads of several bytes must leave the line's queue as reads of one
  // byte would: never a byte past the end of a frame.
  if (fromReader.ends != fromModel.ends) {
    std::fprintf(stderr, "the reader took bytes past the end of a frame\n");
    std::abort();
  }
  return 0;
}
