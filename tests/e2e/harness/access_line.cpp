/*
 * Renders a test's chosen fields into one JSON log record, with the rest of the record fixed.
 */
#include "harness/access_line.h"

#include <fmt/format.h>

namespace brenvik::e2e {

std::string caddyLine(const AccessLine& l) {
  // Doubled braces print as single ones. Strings go in without JSON escaping, so they must hold no
  // quotes or backslashes.
  return fmt::format(
      R"({{"level":"info","ts":{:.6f},"logger":"http.log.access.log0","msg":"handled request",)"
      R"("request":{{"remote_ip":"{}","remote_port":"35824","client_ip":"{}","proto":"HTTP/1.1",)"
      R"("method":"GET","host":"{}","uri":"{}","headers":{{"User-Agent":["curl/7.88.1"],"Accept":["*/*"]}}}},)"
      R"("bytes_read":0,"user_id":"","duration":{:.9f},"size":{},"status":{},)"
      R"("resp_headers":{{"Server":["Caddy"],"Content-Type":["text/plain; charset=utf-8"]}}}})"
      "\n",
      l.ts, l.ip, l.ip, l.host, l.uri, l.durationSeconds, l.size, l.status);
}

}  // namespace brenvik::e2e
