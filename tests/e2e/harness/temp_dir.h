#pragma once

#include <string>
#include <string_view>

namespace brenvik::e2e {

// A fresh directory under /tmp, removed with everything in it when the
// object is destroyed. Move-only; a moved-from TempDir owns nothing.
class TempDir {
 public:
  // Creates /tmp/<prefix>XXXXXX (mode 0700). Aborts the test program if /tmp
  // is unusable, since no end-to-end test can run without it.
  explicit TempDir(std::string_view prefix = "brenvik-e2e-");
  ~TempDir();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Writes (replaces) a file with the given content and mode; false on failure.
bool writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// Appends to a file, creating it if needed; false on failure.
bool appendFile(const std::string& path, std::string_view content);
// The whole file, or an empty string when it cannot be read.
std::string readFile(const std::string& path);
// Number of '\n' in the file (0 when missing).
size_t countLines(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace brenvik::e2e
