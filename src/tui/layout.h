#pragma once

// Placing blocks of text in the room a terminal has: panels that flow onto
// further rows, and lines held to a width and a height.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::tui {

// A bordered panel that can be drawn at any outer width from minWidth up
// to naturalWidth, and is still easy to read down to snugWidth; `listRows`
// bounds the entries of a list panel and `compact` leaves out the blank
// line under the title.
struct Panel {
  int minWidth = 0;
  int snugWidth = 0;
  int naturalWidth = 0;
  std::function<std::string(int width, int listRows, bool compact)> draw;
  // The lines draw gives, border included, whatever the width.
  std::function<int(int listRows, bool compact)> height;
};

// How a block of panels is drawn: entries per list, blank lines under the
// titles or not, and whether panels may shrink to their minimum widths.
struct PanelFit {
  int listRows = 8;
  bool compact = false;
  bool squeeze = false;
};

// The fits to try, best first, with at least `fewestRows` and at most
// `mostRows` entries per list: blank lines before none, more entries
// before fewer, all of those before squeezing.
std::vector<PanelFit> panelFits(int mostRows, int fewestRows);

// The panels in order, rows stacked. Rows are packed by natural widths, by
// snug widths, or (when the fit squeezes) by minimum widths, whichever
// makes the fewest rows, the looser on a tie; the room left on a row is
// shared out among its panels up to their natural widths. A panel wider
// than `width` on its own is drawn `width` wide.
std::string flowPanels(const std::vector<Panel>& panels, int width, const PanelFit& fit);

// The lines flowPanels gives, without drawing anything.
int flowHeight(const std::vector<Panel>& panels, int width, const PanelFit& fit);

// The lines of a block ("\n" separated).
std::vector<std::string> splitBlock(std::string_view block);

// A line held to exactly `width` cells: cut where it is wider (escape
// sequences kept, so colours still end), filled with blanks where narrower.
std::string fitLine(std::string_view line, int width);

}  // namespace brenvik::tui
