#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::host {

// The most text a history report may inflate to: a host's gzip stream that
// would give more is refused before it takes the memory.
inline constexpr std::size_t kMaxReportBytes = std::size_t{256} << 20;

// Whether `data` starts with gzip's magic bytes (1f 8b).
bool isGzip(std::string_view data);

// The text of a gzip stream of one or more members, as `gzip -d` writes
// it. Fails when the stream is cut short, damaged (a bad header, block or
// checksum, or bytes after a member that start no other member), or holds
// more than `maxBytes` of text.
Result<std::string> inflateGzip(std::string_view data, std::size_t maxBytes);

// The history job's output as the text its reports are written in: a gzip
// stream inflated, anything else as it came (a host without gzip, or a
// failure record). Errors are "history report: <cause>".
Result<std::string> reportText(std::string output, std::size_t maxBytes = kMaxReportBytes);

}  // namespace brenvik::host
