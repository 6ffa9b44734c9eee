#pragma once

#include <string>
#include <vector>

namespace brenvik::e2e {

// The "host" of these tests is this machine, so the dashboard's history job
// leaves its caches in our own cache directory, /tmp/brenvik-<uid>, named
// after a key: the log path with every character other than an ASCII letter
// or digit replaced by "_". This guard removes, on destruction, every entry
// there whose name holds the key of `logDir` (a test's own temp dir), so
// parallel tests never touch each other's files.
class HostTmpFiles {
 public:
  explicit HostTmpFiles(std::string logDir);
  ~HostTmpFiles();
  HostTmpFiles(const HostTmpFiles&) = delete;
  HostTmpFiles& operator=(const HostTmpFiles&) = delete;

  // The matching files now (full paths, sorted).
  std::vector<std::string> list() const;
  // Removes them now; the number removed.
  size_t removeAll() const;

 private:
  std::string key_;
};

// A path's key as the history job forms it.
std::string pathKey(const std::string& path);

// The history job's cache directory for the user the tests run as.
std::string hostCacheDir();

}  // namespace brenvik::e2e
