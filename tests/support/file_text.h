// What a helper process wrote into a file of the test's own: its output
// read back, or the end of its log for a failure message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tagomat::test {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  return all.str();
}

// Its last size bytes at most.
inline std::string FileTail(const std::filesystem::path& path, std::size_t size) {
  std::string text = FileText(path);
  return text.size() > size ? text.substr(text.size() - size) : text;
}

}  // namespace tagomat::test
