// The -J list and the config line readers over any text. Beyond not
// failing: a jump list that parses names hosts without blanks, brackets or
// commas and reads back the same when written out again in the bracketed
// form; a config line's words, each quoted again, give the same words; a
// host name (not itself a negation) matches itself, and never beside its
// own negation.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ssh/config_scan.h"
#include "ssh/ssh_config.h"

namespace {

void checkJumpList(std::string_view text) {
  auto jumps = brenvik::ssh::parseJumpList(text);
  if (!jumps) return;
  std::string again;
  for (const auto& j : *jumps) {
    FUZZ_CHECK(!j.host.empty());
    FUZZ_CHECK(j.host.find_first_of(" ,[]/@") == std::string::npos);
    FUZZ_CHECK(!j.port || *j.port >= 1);
    if (!again.empty()) again += ',';
    if (!j.user.empty()) again += j.user + "@";
    again += "[" + j.host + "]";
    if (j.port) again += ":" + std::to_string(*j.port);
  }
  if (jumps->empty()) return;
  auto reread = brenvik::ssh::parseJumpList(again);
  FUZZ_CHECK(reread.has_value());
  // A user with a comma splits the list differently when written out; any
  // other list reads back the same.
  bool commaInUser = false;
  for (const auto& j : *jumps) commaInUser = commaInUser || j.user.find(',') != std::string::npos;
  if (!commaInUser) FUZZ_CHECK(*reread == *jumps);
}

void checkWords(std::string_view text) {
  const std::vector<std::string> words = brenvik::ssh::configWords(text);
  std::string quoted;
  for (const std::string& w : words) {
    FUZZ_CHECK(w.size() <= text.size());
    if (w.find('"') != std::string::npos) return;
    quoted += " \"" + w + "\"";
  }
  FUZZ_CHECK(brenvik::ssh::configWords(quoted) == words);
}

void checkPatterns(std::string_view text) {
  const std::string host(text.substr(0, text.find_first_of(" \t")));
  if (host.empty() || host[0] == '!') return;
  FUZZ_CHECK(brenvik::ssh::matchHostPatterns(host, {host}));
  FUZZ_CHECK(brenvik::ssh::matchHostPatterns(host, {"*"}));
  FUZZ_CHECK(!brenvik::ssh::matchHostPatterns(host, {"*", "!" + host}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brenvik::fuzz::asText(data, size);
  checkJumpList(text);
  checkWords(text);
  checkPatterns(text);
  return 0;
}
