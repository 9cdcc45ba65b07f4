// Decodes the fuzzer's bytes with TagFrameReader and with a small model of the
// marker rule written here from scratch; both must find the same identifiers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/tag_reader.h"

namespace {

struct Feed {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;
  bool ranDry = false;
};
Feed g_feed;

// Every zero at an even offset comes as an empty read, which must count as 0.
// Past the end the feed gives 255, which ends any search within two bytes.
int FeedByte() {
  if (g_feed.next >= g_feed.size) {
    g_feed.ranDry = true;
    return 0xFF;
  }
  std::size_t at = g_feed.next++;
  if (g_feed.data[at] == 0 && at % 2 == 0)
    return -1;
  return g_feed.data[at];
}

// The identifiers of every frame that lies wholly inside the input.
std::vector<std::string> DecodeWithReader(const std::uint8_t* data, std::size_t size) {
  g_feed = Feed{data, size};
  tagomat::TagFrameReader reader(&FeedByte);
  std::vector<std::string> tags;
  for (;;) {
    reader.AwaitFrameStart();
    if (g_feed.ranDry)
      break;
    reader.ReadIdentifier();
    if (g_feed.ranDry)
      break;
    tags.push_back(reader.TagText());
  }
  return tags;
}

// A frame's marker is two bytes of 255 that both lie after the end of the
// previous frame (or at the start); its identifier is the five bytes after it.
std::vector<std::string> DecodeWithModel(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> tags;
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
    tags.emplace_back(text);
    at += 6;
    searchStart = at;
  }
  return tags;
}

void Report(const char* name, const std::vector<std::string>& tags) {
  std::fprintf(stderr, "%s:", name);
  for (const std::string& tag : tags)
    std::fprintf(stderr, " %s", tag.c_str());
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fromReader = DecodeWithReader(data, size);
  std::vector<std::string> fromModel = DecodeWithModel(data, size);
  if (fromReader != fromModel) {
    Report("reader", fromReader);
    Report("model", fromModel);
    std::abort();
  }
  return 0;
}
