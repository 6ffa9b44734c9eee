/*
 * Fits panels and lines of text into a given number of cells. Panels are first split into rows by
 * packRows, which both flowHeight and flowPanels call, so a caller can go through the fits of
 * panelFits and measure each before drawing one. The line helpers at the end work on finished text
 * and share nothing with the panels.
 */
#include "tui/layout.h"

#include <algorithm>
#include <utility>

#include "style/style.h"
#include "style/width.h"

namespace brenvik::tui {

// From 8 rows down to 3 this gives 24 fits, six for each pairing of compact and squeeze; it gives
// none when mostRows is below fewestRows.
std::vector<PanelFit> panelFits(int mostRows, int fewestRows) {
  std::vector<PanelFit> fits;
  for (const bool squeeze : {false, true}) {
    for (const bool compact : {false, true}) {
      for (int n = mostRows; n >= fewestRows; --n) fits.push_back({n, compact, squeeze});
    }
  }
  return fits;
}

namespace {

enum class Packing { kNatural, kSnug, kMin };

int widthFor(const Panel& p, Packing packing) {
  switch (packing) {
    case Packing::kNatural:
      return p.naturalWidth;
    case Packing::kSnug:
      // A snugWidth left at 0 or set below minWidth counts as minWidth, so snug packing never goes
      // under the minimum.
      return std::max(p.snugWidth, p.minWidth);
    case Packing::kMin:
      break;
  }
  return p.minWidth;
}

// Where each row of panels ends for a packing.
std::vector<std::size_t> rowEnds(const std::vector<Panel>& panels, int width, Packing packing) {
  std::vector<std::size_t> ends;
  std::size_t next = 0;
  while (next < panels.size()) {
    std::size_t end = next;
    int used = 0;
    while (end < panels.size()) {  // always at least one
      // Capped at the row's width, so a panel wider than that fills a row alone.
      const int need = std::min(widthFor(panels[end], packing), width);
      if (end > next && used + need > width) break;
      used += need;
      ++end;
    }
    ends.push_back(end);
    next = end;
  }
  return ends;
}

// The packing flowPanels uses and where its rows end.
std::pair<Packing, std::vector<std::size_t>> packRows(const std::vector<Panel>& panels, int width,
                                                      const PanelFit& fit) {
  Packing packing = Packing::kNatural;
  std::vector<std::size_t> ends = rowEnds(panels, width, packing);
  for (const Packing tighter : {Packing::kSnug, Packing::kMin}) {
    if (tighter == Packing::kMin && !fit.squeeze) break;
    // Compared with the fewest rows so far, so a tighter packing must save a row to win. At width
    // 100, two panels of natural width 60 and snug width 45 take two rows, then one (90 cells),
    // and minimum widths can't improve on that.
    if (std::vector<std::size_t> e = rowEnds(panels, width, tighter); e.size() < ends.size()) {
      ends = std::move(e);
      packing = tighter;
    }
  }
  return {packing, std::move(ends)};
}

}  // namespace

int flowHeight(const std::vector<Panel>& panels, int width, const PanelFit& fit) {
  const auto [packing, ends] = packRows(panels, width, fit);
  int total = 0;
  std::size_t next = 0;
  for (const std::size_t end : ends) {
    int tallest = 0;
    for (std::size_t i = next; i < end; ++i)
      tallest = std::max(tallest, panels[i].height(fit.listRows, fit.compact));
    total += tallest;
    next = end;
  }
  return total;
}

std::string flowPanels(const std::vector<Panel>& panels, int width, const PanelFit& fit) {
  const auto [packing, ends] = packRows(panels, width, fit);
  std::vector<std::string> rows;
  std::size_t next = 0;
  for (const std::size_t end : ends) {
    // Minimum widths first, then the room left a cell at a time to each
    // panel still short of its natural width, so that no one panel takes it all.
    std::vector<int> widths;
    int spare = width;
    for (std::size_t i = next; i < end; ++i) {
      widths.push_back(std::min(widthFor(panels[i], packing), width));
      spare -= widths.back();
    }
    // Ends when the room is used up or a whole round widens nothing. With 10 cells spare, panels
    // at 45 and 45 with natural widths 60 and 48 both reach 48, then the first takes the last four
    // and ends at 52.
    for (bool grew = true; spare > 0 && grew;) {
      grew = false;
      for (std::size_t i = next; i < end && spare > 0; ++i) {
        int& w = widths[i - next];
        if (w < std::min(panels[i].naturalWidth, width)) {
          ++w;
          --spare;
          grew = true;
        }
      }
    }
    std::vector<std::string> blocks;
    for (std::size_t i = next; i < end; ++i)
      blocks.push_back(panels[i].draw(widths[i - next], fit.listRows, fit.compact));
    rows.push_back(style::joinHorizontal(blocks));
    next = end;
  }
  return style::joinVertical(rows);
}

// An empty block gives one empty line, and a newline at the end gives an empty last line.
std::vector<std::string> splitBlock(std::string_view block) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t nl = block.find('\n');
    lines.emplace_back(block.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    block.remove_prefix(nl + 1);
  }
}

std::string fitLine(std::string_view line, int width) {
  const int w = style::displayWidth(line);
  if (w == width) return std::string(line);
  if (w < width) return style::padRight(std::string(line), width);
  return style::padRight(style::truncateToWidth(line, width), width);  // a wide character may leave a gap
}

}  // namespace brenvik::tui
