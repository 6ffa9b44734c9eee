#!/usr/bin/python3
"""Renders a terminal capture (tmux capture-pane -e -p) to a PNG.

    scripts/ansi_png.py CAPTURE WIDTH HEIGHT OUT.png

parse_capture() turns the capture into rows of cells (a character and its
style, SGR sequences applied); render() draws them with DejaVu Sans Mono
(Debian: fonts-dejavu-core) through Pillow (python3-pil). The parser needs
neither, so its test runs without them.
"""

import sys
import unicodedata
from dataclasses import dataclass, replace
from typing import List, Optional, Tuple

# A colour: None (the terminal's default), ("index", 0..255) or ("rgb", r, g, b).
Color = Optional[tuple]


@dataclass(frozen=True)
class Style:
    fg: Color = None
    bg: Color = None
    bold: bool = False
    dim: bool = False
    italic: bool = False
    underline: bool = False
    reverse: bool = False


@dataclass(frozen=True)
class Cell:
    char: str = " "
    style: Style = Style()
    wide: bool = False  # the first of two cells; the second holds ""


def char_width(ch: str) -> int:
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def _extended_color(params: List[int], i: int) -> Tuple[Color, int]:
    """38;5;N or 38;2;R;G;B starting at params[i] (the 5 or 2); returns the
    colour and the index after it."""
    if i < len(params) and params[i] == 5 and i + 1 < len(params):
        return ("index", params[i + 1] & 255), i + 2
    if i < len(params) and params[i] == 2 and i + 3 < len(params):
        return ("rgb", *(p & 255 for p in params[i + 1:i + 4])), i + 4
    return None, len(params)


def apply_sgr(style: Style, text: str) -> Style:
    """The style after one SGR sequence's parameters (\"1;38;5;81\")."""
    params = [int(p) if p.isdigit() else 0 for p in text.replace(":", ";").split(";")] if text else [0]
    i = 0
    while i < len(params):
        p = params[i]
        i += 1
        if p == 0:
            style = Style()
        elif p == 1:
            style = replace(style, bold=True)
        elif p == 2:
            style = replace(style, dim=True)
        elif p == 3:
            style = replace(style, italic=True)
        elif p == 4:
            style = replace(style, underline=True)
        elif p == 7:
            style = replace(style, reverse=True)
        elif p == 22:
            style = replace(style, bold=False, dim=False)
        elif p == 23:
            style = replace(style, italic=False)
        elif p == 24:
            style = replace(style, underline=False)
        elif p == 27:
            style = replace(style, reverse=False)
        elif 30 <= p <= 37:
            style = replace(style, fg=("index", p - 30))
        elif 90 <= p <= 97:
            style = replace(style, fg=("index", p - 90 + 8))
        elif 40 <= p <= 47:
            style = replace(style, bg=("index", p - 40))
        elif 100 <= p <= 107:
            style = replace(style, bg=("index", p - 100 + 8))
        elif p == 39:
            style = replace(style, fg=None)
        elif p == 49:
            style = replace(style, bg=None)
        elif p in (38, 48):
            color, i = _extended_color(params, i)
            style = replace(style, **{"fg" if p == 38 else "bg": color})
    return style


def parse_capture(text: str, width: int, height: int) -> List[List[Cell]]:
    """Rows of exactly `width` cells, `height` rows. The style carries over
    line ends, as tmux writes it; other escape sequences are skipped."""
    rows: List[List[Cell]] = []
    style = Style()
    for line in text.split("\n")[:height]:
        row: List[Cell] = []
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b":
                if line.startswith("[", i + 1):
                    end = i + 2
                    while end < len(line) and not ("\x40" <= line[end] <= "\x7e"):
                        end += 1
                    if end < len(line) and line[end] == "m":
                        style = apply_sgr(style, line[i + 2:end])
                    i = end + 1
                elif line.startswith("]", i + 1):  # OSC, to BEL or ST
                    end = i + 2
                    while end < len(line) and line[end] != "\x07" and not line.startswith("\x1b\\", end):
                        end += 1
                    i = end + (2 if line.startswith("\x1b\\", end) else 1)
                elif i + 1 < len(line) and line[i + 1] in "()*+":  # a character set: ESC ( B
                    i += 3
                else:
                    i += 2
                continue
            i += 1
            w = char_width(ch)
            if w == 0:
                if row:  # a combining mark joins the cell before it
                    at = len(row) - 1 if row[-1].char or len(row) < 2 else len(row) - 2
                    row[at] = replace(row[at], char=row[at].char + ch)
                continue
            if ord(ch) < 0x20:
                continue
            if len(row) + w > width:
                break
            row.append(Cell(ch, style, w == 2))
            if w == 2:
                row.append(Cell("", style))
        # Cells past the text are blank: tmux leaves out only trailing cells
        # of the default colours.
        row.extend(Cell() for _ in range(width - len(row)))
        rows.append(row)
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return rows


# --- drawing (needs Pillow and the font) ---

DEFAULT_FG = (0xd4, 0xd4, 0xd4)
DEFAULT_BG = (0x1c, 0x1c, 0x1c)
ANSI16 = [
    (0x1c, 0x1c, 0x1c), (0xcd, 0x31, 0x31), (0x0d, 0xbc, 0x79), (0xe5, 0xe5, 0x10),
    (0x24, 0x72, 0xc8), (0xbc, 0x3f, 0xbc), (0x11, 0xa8, 0xcd), (0xe5, 0xe5, 0xe5),
    (0x66, 0x66, 0x66), (0xf1, 0x4c, 0x4c), (0x23, 0xd1, 0x8b), (0xf5, 0xf5, 0x43),
    (0x3b, 0x8e, 0xea), (0xd6, 0x70, 0xd6), (0x29, 0xb8, 0xdb), (0xff, 0xff, 0xff),
]
FONT_DIR = "/usr/share/fonts/truetype/dejavu/"


def rgb(color: Color, default: tuple) -> tuple:
    if color is None:
        return default
    if color[0] == "rgb":
        return tuple(color[1:4])
    n = color[1]
    if n < 16:
        return ANSI16[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    v = 8 + (n - 232) * 10
    return (v, v, v)


def render(rows: List[List[Cell]], out_path: str, font_size: int = 14) -> None:
    from PIL import Image, ImageDraw, ImageFont

    regular = ImageFont.truetype(FONT_DIR + "DejaVuSansMono.ttf", font_size)
    bold = ImageFont.truetype(FONT_DIR + "DejaVuSansMono-Bold.ttf", font_size)
    ascent, descent = regular.getmetrics()
    cw = round(regular.getlength("M"))
    ch = ascent + descent + 2
    width = len(rows[0]) if rows else 0
    image = Image.new("RGB", (width * cw, len(rows) * ch), DEFAULT_BG)
    draw = ImageDraw.Draw(image)
    for y, row in enumerate(rows):
        for x, cell in enumerate(row):
            if not cell.char:
                continue
            s = cell.style
            fg, bg = rgb(s.fg, DEFAULT_FG), rgb(s.bg, DEFAULT_BG)
            if s.reverse:
                fg, bg = bg, fg
            if s.dim:
                fg = tuple((a + b) // 2 for a, b in zip(fg, bg))
            span = 2 if cell.wide else 1
            box = (x * cw, y * ch, (x + span) * cw - 1, (y + 1) * ch - 1)
            if bg != DEFAULT_BG:
                draw.rectangle(box, fill=bg)
            if cell.char != " " and not draw_block(draw, cell.char, box, fg, bg):
                draw.text((x * cw, y * ch + 1), cell.char, font=bold if s.bold else regular, fill=fg)
            if s.underline:
                draw.line((box[0], box[3] - 1, box[2], box[3] - 1), fill=fg)
    # A palette keeps the file small: the frame has few colours.
    image.quantize(colors=64, method=Image.Quantize.MEDIANCUT).save(out_path, optimize=True)


# Box drawing: which of the four arms (up, right, down, left) each line
# character has, drawn so that neighbouring cells join however tall a cell is.
ARMS = {
    "─": "rl", "━": "rl", "│": "ud", "┃": "ud", "┌": "rd", "┐": "ld", "└": "ur", "┘": "ul",
    "╭": "rd", "╮": "ld", "╰": "ur", "╯": "ul", "├": "urd", "┤": "uld", "┬": "rdl", "┴": "url",
    "┼": "urdl",
}


# Double lines: the arms of the straight pieces and the corners (the frame's
# panels are drawn with these).
DOUBLE_STRAIGHT = {"═": "h", "║": "v"}
DOUBLE_CORNERS = {"╔": (1, 1), "╗": (-1, 1), "╚": (1, -1), "╝": (-1, -1)}  # (right?, down?)
SHADES = {"░": 0.25, "▒": 0.5, "▓": 0.75}


def draw_block(draw, char: str, box: tuple, fg: tuple, bg: tuple) -> bool:
    x0, y0, x1, y1 = box
    mx, my = (x0 + x1) // 2, (y0 + y1) // 2
    d = 2  # half the gap between the two lines of a double line
    if char in DOUBLE_STRAIGHT:
        for off in (-d, d):
            if DOUBLE_STRAIGHT[char] == "h":
                draw.line((x0, my + off, x1, my + off), fill=fg)
            else:
                draw.line((mx + off, y0, mx + off, y1), fill=fg)
        return True
    if char in DOUBLE_CORNERS:
        h, v = DOUBLE_CORNERS[char]
        end_x = x1 if h > 0 else x0
        end_y = y1 if v > 0 else y0
        for side in (-1, 1):  # the outer line, then the inner one
            lx, ly = mx + side * h * d, my + side * v * d
            draw.line((end_x, ly, lx, ly, lx, end_y), fill=fg)
        return True
    if char in SHADES:
        share = SHADES[char]
        draw.rectangle(box, fill=tuple(round(f * share + b * (1 - share)) for f, b in zip(fg, bg)))
        return True
    if char in ARMS:
        arms = ARMS[char]
        if "u" in arms:
            draw.line((mx, y0, mx, my), fill=fg)
        if "d" in arms:
            draw.line((mx, my, mx, y1), fill=fg)
        if "l" in arms:
            draw.line((x0, my, mx, my), fill=fg)
        if "r" in arms:
            draw.line((mx, my, x1, my), fill=fg)
        return True
    # Lower blocks (sparklines, bars): the cell's bottom n/8.
    if "▁" <= char <= "█":
        eighths = ord(char) - ord("▁") + 1
        top = y1 + 1 - (y1 + 1 - y0) * eighths // 8
        draw.rectangle((x0, top, x1, y1), fill=fg)
        return True
    return False


def main(argv: List[str]) -> int:
    if len(argv) != 5:
        print("usage: ansi_png.py CAPTURE WIDTH HEIGHT OUT.png", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        rows = parse_capture(f.read(), int(argv[2]), int(argv[3]))
    render(rows, argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
