#pragma once

// GoogleTest printers for the dashboard's requests, so a failed comparison
// shows "LoadHistory{kDay, cutoff 1799913600, 2 days}" instead of bytes.
// They live in the requests' namespace, where GoogleTest looks for them.

#include <ostream>

#include "tui/requests.h"

namespace brenvik::tui {

inline const char* tabName(Tab tab) {
  switch (tab) {
    case Tab::kLive:
      return "kLive";
    case Tab::kDay:
      return "kDay";
    case Tab::kWeek:
      return "kWeek";
    case Tab::kErrors:
      return "kErrors";
  }
  return "Tab(?)";
}

inline void PrintTo(const StartStream& r, std::ostream* os) {
  *os << "StartStream";
  if (r.from) *os << "{inode " << r.from->inode << ", offset " << r.from->offset << "}";
}
inline void PrintTo(const Reconnect& r, std::ostream* os) {
  *os << "Reconnect{attempt " << r.attempt << ", " << r.delay.count() << " ms}";
}
inline void PrintTo(const Redial& r, std::ostream* os) { *os << "Redial{attempt " << r.attempt << "}"; }
inline void PrintTo(const LearnInode&, std::ostream* os) { *os << "LearnInode"; }
inline void PrintTo(const DrainLines&, std::ostream* os) { *os << "DrainLines"; }
inline void PrintTo(const WatchLines&, std::ostream* os) { *os << "WatchLines"; }
inline void PrintTo(const ProbeHost&, std::ostream* os) { *os << "ProbeHost"; }
inline void PrintTo(const Tick&, std::ostream* os) { *os << "Tick"; }
inline void PrintTo(const Quit&, std::ostream* os) { *os << "Quit"; }
inline void PrintTo(const LoadHistory& r, std::ostream* os) {
  *os << "LoadHistory{" << tabName(r.tab) << ", cutoff " << r.cutoff << ", " << r.days << " days}";
}

}  // namespace brenvik::tui
