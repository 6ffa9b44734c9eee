#pragma once

// What the benchmark programs share: the lines bench/gen_caddy_logs.py
// writes (its path is the build's BRENVIK_GEN_LOGS) and the thread's CPU
// clock they time passes with.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace brenvik::bench {

// `count` lines of one day from the generator, read from its standard
// output; the program ends, naming itself, when it gives fewer.
inline std::vector<std::string> generateLines(std::size_t count, const char* program) {
  const std::string command = "python3 '" BRENVIK_GEN_LOGS "' - --days 1 --lines " + std::to_string(count);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::fprintf(stderr, "%s: popen: cannot run %s\n", program, command.c_str());
    std::exit(2);
  }
  std::vector<std::string> lines;
  lines.reserve(count);
  std::string line;
  char buf[1 << 16];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    line += buf;
    if (line.back() != '\n') continue;
    line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  if (pclose(pipe) != 0 || lines.size() != count) {
    std::fprintf(stderr, "%s: %s gave %zu lines\n", program, command.c_str(), lines.size());
    std::exit(2);
  }
  return lines;
}

inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace brenvik::bench
