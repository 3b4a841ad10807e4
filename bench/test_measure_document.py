"""The document's renewal keeps the section that the mutation script writes
into it, and the mutation script's writing keeps the rest."""

import os
import sys
import tempfile
import unittest
from unittest import mock

from measuring import document

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "mutation"))
import mutate  # noqa: E402

SECTION = "%s\n\n## Mutation table\n\n| `ring-slot` | killed |\n\n%s" % (document.KEPT_BEGIN, document.KEPT_END)


class KeptSection(unittest.TestCase):
    def test_the_markers_are_the_mutation_scripts(self):
        self.assertEqual((document.KEPT_BEGIN, document.KEPT_END), (mutate.BEGIN_MARK, mutate.END_MARK))

    def test_a_renewal_keeps_the_old_section_and_nothing_else_of_the_old_text(self):
        old = "# Measured figures\n\nold figures\n\n" + SECTION + "\n"
        renewed = document.with_kept_section("# Measured figures\n\nnew figures\n", old)
        self.assertEqual(renewed, "# Measured figures\n\nnew figures\n\n" + SECTION + "\n")

    def test_without_a_section_the_new_text_stays_as_it_is(self):
        self.assertEqual(document.with_kept_section("new\n", "old\n"), "new\n")
        self.assertEqual(document.with_kept_section("new\n", document.KEPT_BEGIN + " cut short"), "new\n")

    def test_the_mutation_script_replaces_its_section_and_keeps_the_figures(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "measurements.md")
            with open(path, "w") as f:
                f.write("# Measured figures\n\nfigures\n\n" + SECTION + "\n\nafter\n")
            with mock.patch.object(mutate, "DOCS", path):
                new_section = SECTION.replace("killed", "survived") + "\n"
                mutate.write_docs(new_section)
                with open(path) as f:
                    first = f.read()
                mutate.write_docs(new_section)
                with open(path) as f:
                    second = f.read()
        self.assertEqual(first, "# Measured figures\n\nfigures\n\n" + new_section.rstrip("\n") + "\n\nafter\n")
        self.assertEqual(second, first)


if __name__ == "__main__":
    unittest.main()
