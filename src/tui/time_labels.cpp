/*
 * Turns an instant into short local-time labels: each function breaks the time down through
 * local() and formats the fields it needs, with names from fixed tables rather than the C locale.
 */
#include "tui/time_labels.h"

#include <fmt/format.h>

#include <ctime>

namespace brenvik::tui {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Uses localtime_r, which fills the caller's own struct instead of a shared one. If the conversion
// fails, all fields are zero, and timestampLabel then prints "1900-01-00 00:00:00".
std::tm local(parser::Instant t) {
  const std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) tm = std::tm{};
  return tm;
}

const char* name(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "???";
}

}  // namespace

std::string clockLabel(parser::Instant t) {
  const std::tm tm = local(t);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

std::string weekdayLabel(parser::Instant t) {
  const std::tm tm = local(t);
  return fmt::format("{} {:02}h", name(kWeekdays, 7, tm.tm_wday), tm.tm_hour);
}

std::string dayLabel(parser::Instant t) {
  const std::tm tm = local(t);
  return fmt::format("{:02} {}", tm.tm_mday, name(kMonths, 12, tm.tm_mon));
}

// tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03.
std::string timestampLabel(parser::Instant t) {
  const std::tm tm = local(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace brenvik::tui
