"""Every copy of the busy loop in the built binaries lies inside one 64-byte
line: a loop whose body crosses a line runs up to 40 % slower, and the loop's
time is what each number is made of.

RAND_VAL_BINARIES lists the binaries (separated by ":"), RAND_VAL_OBJDUMP
names the objdump that reads them.
"""

import os
import re
import subprocess
import unittest

BINARIES = [path for path in os.environ.get("RAND_VAL_BINARIES", "").split(os.pathsep) if path]
OBJDUMP = os.environ.get("RAND_VAL_OBJDUMP", "")
LINE = 64
# The loop compares its counter with 10,000,000 - 1 before each step.
LOOP_BOUND = "$0x98967f"
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
BACKWARD_JUMP = re.compile(r"^j(l|le|ng|nge|b|be|na|nae)$")


def instructions(listing):
    """(address, mnemonic, operands) of each instruction of an objdump -d listing."""
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            yield int(match.group(1), 16), match.group(2), match.group(3)


def loop_bodies(listing, with_code=False):
    """(start, end) of each loop whose closing jump follows a compare with
    the loop's bound: from the jump's target to the end of the jump. With
    with_code, also the body's mnemonics, in order."""
    found = list(instructions(listing))
    bodies = []
    for at in range(2, len(found)):
        (_, compare, compared), (jump_at, jump, target), (end, _, _) = found[at - 2:at + 1]
        if compare.startswith("cmp") and compared.startswith(LOOP_BOUND) and BACKWARD_JUMP.match(jump):
            start = int(target.split()[0], 16)
            if start <= jump_at:
                code = tuple(mnemonic for address, mnemonic, _ in found if start <= address < end)
                bodies.append((start, end, code) if with_code else (start, end))
    return bodies


def crosses_a_line(start, end):
    return start // LINE != (end - 1) // LINE


class Checker(unittest.TestCase):
    """The reading of a listing, on listings made up for it."""

    @staticmethod
    def listing(loop_start):
        """The loop as g++ makes it, its body starting at loop_start."""
        lines = [(0, "movl   $0x0,-0x4(%rsp)"), (loop_start, "mov    -0x4(%rsp),%eax"),
                 (loop_start + 4, "add    $0x1,%eax"), (loop_start + 7, "mov    %eax,-0x4(%rsp)"),
                 (loop_start + 11, "mov    -0x4(%rsp),%eax"), (loop_start + 15, "cmp    $0x98967f,%eax"),
                 (loop_start + 20, f"jle    {loop_start:x} <_Z10spin_delayv+0x18>"), (loop_start + 22, "ret")]
        return "\n".join(f"    {address:x}:\t{text}" for address, text in lines)

    def test_finds_the_body_and_tells_whether_it_crosses(self):
        cases = [(0x39d8, False), (0x3a28, False), (0x3a2a, False), (0x3a2b, True), (0x3a38, True), (0x3a40, False)]
        for loop_start, crosses in cases:
            with self.subTest(hex(loop_start)):
                self.assertEqual(loop_bodies(self.listing(loop_start)), [(loop_start, loop_start + 22)])
                self.assertEqual(crosses_a_line(loop_start, loop_start + 22), crosses)


class Placement(unittest.TestCase):
    def test_one_copy_of_the_loop_in_each_binary_the_same_and_inside_one_line(self):
        self.assertTrue(BINARIES, "RAND_VAL_BINARIES names no binary")
        self.assertTrue(OBJDUMP, "RAND_VAL_OBJDUMP names no objdump")
        # The program, its tests and its benchmark all run the same machine
        # code at the same place in a line, so that what the benchmark and the
        # tests time is what the program times.
        placements = {}
        for binary in BINARIES:
            with self.subTest(binary=os.path.basename(binary)):
                listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", binary], check=True,
                                         capture_output=True, text=True, timeout=120).stdout
                bodies = loop_bodies(listing, with_code=True)
                self.assertEqual(len(bodies), 1, [(hex(start), hex(end)) for start, end, _ in bodies])
                start, end, code = bodies[0]
                self.assertFalse(crosses_a_line(start, end), (hex(start), hex(end)))
                placements[os.path.basename(binary)] = (start % LINE, end - start, code)
        self.assertLessEqual(len(set(placements.values())), 1, placements)


if __name__ == "__main__":
    unittest.main()
