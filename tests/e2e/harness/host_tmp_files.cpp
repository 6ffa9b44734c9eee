/*
 * Finds and deletes one test's entries in the per-user cache directory by looking for the test's
 * path key in their names. list() alone decides what matches; removeAll() and the destructor act
 * on its result.
 */
#include "harness/host_tmp_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace brenvik::e2e {

std::string hostCacheDir() { return "/tmp/brenvik-" + std::to_string(::geteuid()); }

// "/tmp/a-1/x.log" becomes "_tmp_a_1_x_log". Different paths can share a key: "a-b" and "a_b" do.
std::string pathKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return key;
}

HostTmpFiles::HostTmpFiles(std::string logDir) : key_(pathKey(logDir)) {}

HostTmpFiles::~HostTmpFiles() { removeAll(); }

std::vector<std::string> HostTmpFiles::list() const {
  std::vector<std::string> out;
  if (key_.size() < 8) return out;  // never match broadly
  std::error_code ec;
  // If the directory cannot be opened, ec is set and the iterator equals end, so the result is
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(hostCacheDir(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.find(key_) != std::string::npos) out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

size_t HostTmpFiles::removeAll() const {
  size_t n = 0;
  for (const auto& path : list()) {
    std::error_code ec;
    if (std::filesystem::remove_all(path, ec) > 0) ++n;
  }
  return n;
}

}  // namespace brenvik::e2e
