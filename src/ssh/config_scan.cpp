/*
 * Reads ssh config files line by line and collects the few settings that apply to one host.
 * scanConfigExtras feeds the top-level files to a single Scanner, whose file() tracks whether the
 * current block applies and is called again through include() when an active block names more
 * files. These calls all write to the same ConfigExtras, so the order of reading decides which
 * value wins.
 */
#include "ssh/config_scan.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace brenvik::ssh {

namespace {

// Include files nested deeper than this are not read (OpenSSH's own limit).
constexpr int kMaxIncludeDepth = 16;

// The cast matters: std::tolower is undefined for a negative char other than EOF, which a
// non-ASCII byte can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Matches greedily and goes back only to the latest `*`, letting it take one more character after
// a mismatch. With "abcb" against "*b", the first b matches too early, so the star grows to "abc"
// and the last b completes the match.
bool wildcardMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++t;
      ++p;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<bool> yesNo(std::string_view word) {
  if (equalsNoCase(word, "yes") || equalsNoCase(word, "true")) return true;
  // A word that is neither leaves the setting unset, so a later IdentitiesOnly line can still
  // supply it.
  if (equalsNoCase(word, "no") || equalsNoCase(word, "false")) return false;
  return std::nullopt;
}

// Holds the result across nested files. It keeps a reference to the input, which must outlive it.
class Scanner {
 public:
  explicit Scanner(const ConfigScanInput& input) : input_(input), includeHome_(passwordHome()) {}

  void file(const std::string& path, int depth) {
    std::ifstream in(path);
    if (!in) return;
    // Local to this call: an included file starts out active, and its Host and Match lines do not
    // change the block of the file that included it.
    bool active = true;  // lines before the first Host or Match apply to every host
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      // A keyword may end at `=` as well as at a blank. For "Port = 22" the rest is " = 22";
      // dropping the blanks and then one `=` leaves " 22", and configWords skips the blank.
      const size_t end = line.find_first_of(" \t=", start);
      const std::string_view keyword = std::string_view(line).substr(start, end - start);
      std::string_view rest =
          end == std::string::npos ? std::string_view() : std::string_view(line).substr(end);
      const size_t args = rest.find_first_not_of(" \t");
      rest = args == std::string_view::npos ? std::string_view() : rest.substr(args);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      const std::vector<std::string> words = configWords(rest);

      // Host and Match are tested before the active check, because they must be able to end a
      // block that does not apply.
      if (equalsNoCase(keyword, "Host")) {
        active = matchHostPatterns(input_.host, splitCommas(words));
      } else if (equalsNoCase(keyword, "Match")) {
        active = matchBlock(words);
      } else if (!active) {
        continue;
      } else if (equalsNoCase(keyword, "Include")) {
        // The limit also stops a file that includes itself.
        if (depth < kMaxIncludeDepth) {
          for (const std::string& pattern : words) include(pattern, depth + 1);
        }
      } else if (equalsNoCase(keyword, "IdentityFile")) {
        // Repeats are found by comparing the text as written, so two spellings of one path both
        // stay.
        if (!words.empty() && std::ranges::find(out_.identityFiles, words[0]) == out_.identityFiles.end()) {
          out_.identityFiles.push_back(words[0]);
        }
      } else if (equalsNoCase(keyword, "IdentitiesOnly")) {
        if (!out_.identitiesOnly && !words.empty()) out_.identitiesOnly = yesNo(words[0]);
      } else if (equalsNoCase(keyword, "UserKnownHostsFile")) {
        if (!out_.userKnownHostsFiles && !words.empty()) out_.userKnownHostsFiles = words;
      } else if (equalsNoCase(keyword, "Ciphers")) {
        if (!out_.ciphers && !words.empty()) out_.ciphers = words[0];
      }
    }
  }

  ConfigExtras take() { return std::move(out_); }

 private:
  // libssh 0.10 knows `all` and `host`; a block with any other criterion
  // does not apply.
  bool matchBlock(const std::vector<std::string>& words) const {
    if (words.empty()) return false;
    bool all = true;
    // Criteria are combined with and: "host *.lan host web*" needs both. A `host` with no pattern
    // after it falls through to the false return.
    for (size_t i = 0; i < words.size(); ++i) {
      if (equalsNoCase(words[i], "all")) continue;
      if (equalsNoCase(words[i], "host") && i + 1 < words.size()) {
        all = all && matchHostPatterns(input_.hostName, splitCommas({words[++i]}));
        continue;
      }
      return false;
    }
    return all;
  }

  static std::string passwordHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup or a user without an entry gives "". The directory is copied into the
    // returned string because pw_dir points into the local buffer.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
      return "";
    return found->pw_dir == nullptr ? "" : found->pw_dir;
  }

  void include(const std::string& pattern, int depth) {
    std::string path = pattern;
    if (path.starts_with("~/")) {
      path = includeHome_ + path.substr(1);
    } else if (!path.starts_with('/')) {
      path = includeHome_ + "/.ssh/" + path;
    }
    glob_t found{};
    // Without flags glob sorts its matches, which fixes whose value comes first. A pattern that
    // matches nothing is skipped without an error.
    if (::glob(path.c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) file(found.gl_pathv[i], depth);
    }
    ::globfree(&found);
  }

  const ConfigScanInput& input_;
  const std::string includeHome_;
  ConfigExtras out_;
};

}  // namespace

// A matching negation decides at once, wherever it stands in the list. With "*.lan" and "!db.lan",
// web.lan matches and db.lan does not; "!db.lan" alone matches no host, since nothing sets
// matched.
bool matchHostPatterns(std::string_view host, const std::vector<std::string>& patterns) {
  bool matched = false;
  for (const std::string& p : patterns) {
    const bool negated = p.starts_with('!');
    if (!wildcardMatch(host, negated ? std::string_view(p).substr(1) : std::string_view(p))) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

std::vector<std::string> splitCommas(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::istringstream in(w);
    for (std::string part; std::getline(in, part, ',');) {
      if (!part.empty()) out.push_back(part);
    }
  }
  return out;
}

std::vector<std::string> configWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string word;
    // Quotes count only at the start of a word. An unclosed one takes the rest of the line, and
    // `""` gives an empty word.
    if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      word = std::string(
          text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      const size_t end = text.find_first_of(" \t", i);
      word = std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? text.size() : end;
    }
    words.push_back(std::move(word));
  }
  return words;
}

ConfigExtras scanConfigExtras(const ConfigScanInput& input) {
  Scanner scanner(input);
  // One scanner serves all files, so a value from an earlier file wins over one from a later file.
  for (const std::string& f : input.files) scanner.file(f, 0);
  return scanner.take();
}

}  // namespace brenvik::ssh
