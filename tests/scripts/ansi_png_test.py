"""The capture parser of scripts/ansi_png.py on small captures as tmux
capture-pane -e -p writes them. Needs no Pillow: drawing is not tested."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from ansi_png import Cell, Style, apply_sgr, parse_capture  # noqa: E402

GREEN = ("index", 82)


def chars(row):
    return "".join(c.char for c in row)


class ParseCapture(unittest.TestCase):
    def test_styles_apply_from_their_sequence_until_reset(self):
        rows = parse_capture("\x1b[1;38;5;82mAB\x1b[0m C", 5, 1)
        self.assertEqual(chars(rows[0]), "AB C ")
        self.assertEqual(rows[0][0].style, Style(fg=GREEN, bold=True))
        self.assertEqual(rows[0][1].style, Style(fg=GREEN, bold=True))
        self.assertEqual(rows[0][3].style, Style())

    def test_sequences_that_change_one_attribute_keep_the_others(self):
        cases = [
            ("1;31", "22", Style(fg=("index", 1))),
            ("7;44", "27", Style(bg=("index", 4))),
            ("38;2;1;2;3", "1", Style(fg=("rgb", 1, 2, 3), bold=True)),
            ("48;5;22;97", "39", Style(bg=("index", 22))),
            ("4;100", "49;24", Style()),
            ("38:5:82", "", Style()),  # colon subparameters; an empty SGR resets
        ]
        for first, second, expected in cases:
            with self.subTest(first=first, second=second):
                self.assertEqual(apply_sgr(apply_sgr(Style(), first), second), expected)

    def test_a_wide_character_takes_two_cells(self):
        rows = parse_capture("界x", 4, 1)
        self.assertEqual([c.char for c in rows[0]], ["界", "", "x", " "])
        self.assertTrue(rows[0][0].wide)
        # One that would not fit at the edge is left out, as the terminal would.
        self.assertEqual(chars(parse_capture("ab界", 3, 1)[0]), "ab ")

    def test_rows_are_cut_and_filled_to_the_size(self):
        rows = parse_capture("abcdef\nx", 4, 3)
        self.assertEqual([chars(r) for r in rows], ["abcd", "x   ", "    "])

    def test_a_style_carries_over_the_line_end_but_not_past_the_text(self):
        # As tmux writes it: no reset at the end of a line, and no trailing
        # blanks of the default colours.
        rows = parse_capture("\x1b[42mab\ncd\x1b[0m", 3, 2)
        self.assertEqual(rows[1][0], Cell("c", Style(bg=("index", 2))))
        self.assertEqual(rows[0][2], Cell())
        self.assertEqual(rows[1][2], Cell())

    def test_other_sequences_and_controls_take_no_cell(self):
        rows = parse_capture("\x1b[?25la\x1b]0;title\x07b\x1b]8;;x\x1b\\c\x07d\x1b(Be", 6, 1)
        self.assertEqual(chars(rows[0]), "abcde ")

    def test_a_combining_mark_joins_the_cell_before_it(self):
        rows = parse_capture("e\u0301x", 3, 1)
        self.assertEqual([c.char for c in rows[0]], ["e\u0301", "x", " "])


if __name__ == "__main__":
    unittest.main()
