// The ERRORS tab: the newest 4xx/5xx requests of the 24-hour slot as a
// table one page tall, scrolled by the mouse wheel.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>

#include "core/safe_text.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// The cells of a row before the URI, each padded to its column's width:
// time, status, method, host, remote IP. The URI takes the rest.
constexpr int kColumnWidths[] = {19, 7, 7, 28, 16};
constexpr int kHostLimit = 27;  // a cut host leaves one blank in its column

// Frame (5 lines) and panel (5 lines) around the table rows.
constexpr std::int64_t kChromeRows = 10;
constexpr std::int64_t kMinPageRows = 3;

using style::truncateWithEllipsis;

std::string row(std::string time, std::string status, std::string method, std::string host, std::string ip,
                std::string_view uri) {
  std::string cells[] = {std::move(time), std::move(status), std::move(method), std::move(host),
                         std::move(ip)};
  static_assert(std::size(cells) == std::size(kColumnWidths));
  std::string out;
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    out += style::padRight(std::move(cells[i]), kColumnWidths[i]) + " ";
  }
  out += uri;
  return out;
}

}  // namespace

std::string renderErrors(const Model& m) {
  const HistoryState& h = m.history[historySlot(Tab::kErrors)];
  if (h.loading) return renderNotice(kWarnStyle, "▒▒ LOADING ERRORS ▒▒");
  if (!h.loaded) return renderNotice(kDimStyle, "No data loaded.");
  if (h.err) return renderNotice(kErrorStyle, fmt::format("ERROR: {}", safeLines(h.err->what())));
  if (h.errors.empty()) return renderNotice(kDimStyle, "No 4xx/5xx requests found in the last 24 hours.");

  const auto count = static_cast<std::int64_t>(h.errors.size());
  const std::int64_t page = std::max(m.height - kChromeRows, kMinPageRows);
  std::int64_t first = m.errorsScrollOffset;
  if (first > count - page) first = count > page ? count - page : 0;
  if (first < 0) first = 0;
  const std::int64_t last = std::min(first + page, count);

  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(m.now() - h.loadedAt);
  std::string text = kTitleStyle.render(
      fmt::format("RECENT 4xx/5xx ERRORS — {} entries — updated {} ago", count, formatDuration(age)));
  text += "\n\n";
  text += kTitleStyle.render(row("TIME", "STATUS", "METHOD", "HOST", "REMOTE IP", "URI"));

  const int uriLimit = static_cast<int>(std::max<std::int64_t>(m.width - 91, 20) - 1);
  for (std::int64_t i = first; i < last; ++i) {
    const parser::ErrorEntry& e = h.errors[static_cast<std::size_t>(i)];
    const style::Style& statusStyle = e.status < 500 ? kWarnStyle : kErrorStyle;
    text += "\n";
    text += row(timestampLabel(e.time), statusStyle.render(std::to_string(e.status)), safeText(e.method),
                truncateWithEllipsis(safeText(e.host), kHostLimit), safeText(e.remoteIP),
                truncateWithEllipsis(safeText(e.uri), uriLimit));
  }
  return widePanelStyle(m.width).render(text);
}

}  // namespace brenvik::tui
