"""The section on the Windows program's speed under Wine renewed alone in
the document, the rest of it kept."""

import unittest

from measuring.wine_speed import HEADING, replace_section

BEFORE = "# Measured figures\n\n## Calls per number\n\nrows\n\n"
AFTER = "## The columns\n\n- range\n"


class ReplaceSection(unittest.TestCase):
    def test_the_section_is_put_before_the_columns_where_there_is_none(self):
        self.assertEqual(replace_section(BEFORE + AFTER, [HEADING, "", "new"]),
                         BEFORE + HEADING + "\n\nnew\n\n" + AFTER)

    def test_the_section_is_replaced_up_to_the_next_heading_of_its_level(self):
        old = HEADING + "\n\nold\n\n### Part\n\nold part\n\n"
        self.assertEqual(replace_section(BEFORE + old + AFTER, [HEADING, "", "new"]),
                         BEFORE + HEADING + "\n\nnew\n\n" + AFTER)

    def test_a_last_section_is_replaced_to_the_end(self):
        self.assertEqual(replace_section(BEFORE + HEADING + "\n\nold\n", [HEADING, "", "new"]),
                         BEFORE + HEADING + "\n\nnew\n")


if __name__ == "__main__":
    unittest.main()
