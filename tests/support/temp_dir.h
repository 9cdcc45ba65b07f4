// A private directory for a test, removed with everything in it at the end:
// device links, stand-in commands, marker files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tagomat::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tagomat-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty())
      std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::filesystem::path& path() const { return m_path; }

  // Points the link at target, replacing what it pointed at in one step.
  bool Link(const std::string& name, const std::string& target) const {
    const std::filesystem::path link = m_path / name;
    const std::filesystem::path fresh = m_path / (name + ".new");
    std::error_code error;
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(target, fresh, error);
    if (error)
      return false;
    std::filesystem::rename(fresh, link, error);
    return !error;
  }

  // As udev does when an adapter is pulled out. Without it, a retrying port
  // could open whichever pseudo-terminal is given the old number next.
  void Unlink(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(m_path / name, ignored);
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace tagomat::test
