"""The busy loop as the built binaries hold it: one copy of spin_delay() per
binary, the same in each, whose function starts a 64-byte line and whose
body lies inside one line, in the form that loads the counter once and
stores it once per step. A body that crosses a line runs far slower, and the
loop's time is what each number is made of. In the benchmark, the other forms
of the loop must lie inside a line too, and its copy placed across a line
must cross it, so that their times compare what they claim to.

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
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
# The two ways to keep stepping while the counter is below 10,000,000: at
# most 9,999,999 (g++) or less than 10,000,000 (clang).
CLOSINGS = {"$0x98967f": ("jle", "jng"), "$0x989680": ("jl", "jnge")}
PROGRAM_LOOP = "spin_delay()"
# The benchmark's other forms, and its copies of the loop at a place in a line.
FORM = re.compile(r"^spin_form_\w+\(\)$")
COPY = re.compile(r"^spin_copy_body_at_(\d+)$")


def functions(listing):
    """{name: [(address, mnemonic, operands)]} of an objdump -dC listing."""
    found, current = {}, None
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            current = found.setdefault(match.group(2), [])
            continue
        match = INSTRUCTION.match(line)
        if match and current is not None:
            operands = match.group(3).split(" <")[0].strip()
            current.append((int(match.group(1), 16), match.group(2), operands))
    return found


def loops(code, bound_only=True):
    """(start, end, body) of each loop in a function's code: from a backward
    jump's target to the end of the jump. With bound_only, only loops that
    the jump closes after a compare with the loop's bound, as the program's
    loop does."""
    found = []
    for at in range(1, len(code)):
        (_, compare, compared), (jump_at, jump, target) = code[at - 1], code[at]
        if not jump.startswith("j") or jump == "jmp" or not re.match(r"^(0x)?[0-9a-f]+$", target):
            continue
        start = int(target, 16)
        bound = compared.split(",")[0]
        closes = compare.startswith("cmp") and jump in CLOSINGS.get(bound, ())
        if start <= jump_at and (closes or not bound_only):
            end = code[at + 1][0] if at + 1 < len(code) else jump_at + 2
            # The closing jump's target is the body's start, wherever it lies.
            body = [(mnemonic, operands) for address, mnemonic, operands in code if start <= address < jump_at]
            found.append((start, end, body + [(jump, "")]))
    return found


def crosses_a_line(start, end):
    return start // LINE != (end - 1) // LINE


def one_load_one_store(body):
    """The counter's place in memory when the body is one step that loads the
    counter, adds one, stores it and compares the value loaded with the
    bound: add $0x1,R; mov R,M; mov M,R; cmp BOUND,R; and the closing jump.
    None when the body is anything else."""
    shape = [mnemonic for mnemonic, _ in body]
    if shape[:4] != ["add", "mov", "mov", "cmp"] or len(shape) != 5:
        return None
    (_, added), (_, stored), (_, loaded), (_, compared) = body[:4]
    if not added.startswith("$0x1,"):
        return None
    register = added.split(",")[1]
    place = stored[len(register) + 1:] if stored.startswith(register + ",") else ""
    if "(" not in place or loaded != place + "," + register or compared.split(",")[1] != register:
        return None
    return place


class Reading(unittest.TestCase):
    """The reading of a listing, on listings made up for it."""

    @staticmethod
    def listing(loop_start, body):
        """A function at 0 whose loop of the given body (mnemonic, operands)
        starts at loop_start, closed by a jump back to it."""
        lines = ["0000000000000000 <spin_delay()>:", "       0:\tmovl   $0x0,-0x4(%rsp)"]
        address = loop_start
        for mnemonic, operands in body:
            lines.append(f"    {address:x}:\t{mnemonic} {operands}")
            address += 4
        lines.append(f"    {address:x}:\tret")
        return "\n".join(lines)

    GCC = [("add", "$0x1,%eax"), ("mov", "%eax,-0x4(%rsp)"), ("mov", "-0x4(%rsp),%eax"), ("cmp", "$0x98967f,%eax")]

    def body(self, closing="jle", start=0x40, steps=None):
        return (steps or self.GCC) + [(closing, f"{start:x} <spin_delay()+0x{start:x}>")]

    def test_a_loop_is_known_by_its_closing_compare_and_jump(self):
        clang = [step if step[0] != "cmp" else ("cmp", "$0x989680,%eax") for step in self.GCC]
        cases = [("g++: at most 9,999,999", self.GCC, "jle", True),
                 ("clang: below 10,000,000", clang, "jl", True),
                 ("one step too many", clang, "jle", False),
                 ("one step too few", self.GCC, "jl", False),
                 ("another bound", [step if step[0] != "cmp" else ("cmp", "$0x98967e,%eax") for step in self.GCC],
                  "jle", False)]
        for name, steps, closing, found in cases:
            with self.subTest(name):
                code = functions(self.listing(0x40, self.body(closing, steps=steps)))[PROGRAM_LOOP]
                self.assertEqual(len(loops(code)), 1 if found else 0)
                self.assertEqual(len(loops(code, bound_only=False)), 1)

    def test_a_body_crosses_a_line_when_its_last_byte_lies_in_the_next(self):
        # The made-up body is 20 bytes long.
        for start, crosses in [(0x40, False), (0x6c, False), (0x6d, True), (0x7f, True), (0x80, False)]:
            with self.subTest(hex(start)):
                (found_start, end, _), = loops(functions(self.listing(start, self.body(start=start)))[PROGRAM_LOOP])
                self.assertEqual((found_start, end), (start, start + 20))
                self.assertEqual(crosses_a_line(found_start, end), crosses)

    def test_only_one_load_and_one_store_of_one_place_per_step(self):
        cases = [("the program's form", self.GCC, "-0x4(%rsp)"),
                 ("another register",
                  [(m, o.replace("%eax", "%edx")) for m, o in self.GCC], "-0x4(%rsp)"),
                 ("loaded twice", [("mov", "-0x4(%rsp),%eax")] + self.GCC, None),
                 ("incremented in memory",
                  [("add", "$0x1,-0x4(%rsp)"), ("mov", "-0x4(%rsp),%eax"), ("cmp", "$0x989680,%eax")], None),
                 ("stored elsewhere", [self.GCC[0], ("mov", "%eax,-0x8(%rsp)")] + self.GCC[2:], None),
                 ("never loaded", [self.GCC[0], self.GCC[1], ("mov", "%ecx,%eax"), self.GCC[3]], None),
                 ("added two", [("add", "$0x2,%eax")] + self.GCC[1:], None),
                 ("compares another value", self.GCC[:3] + [("cmp", "$0x98967f,%ecx")], None)]
        for name, steps, place in cases:
            with self.subTest(name):
                (_, _, body), = loops(functions(self.listing(0x40, self.body(steps=steps)))[PROGRAM_LOOP],
                                      bound_only=False)
                self.assertEqual(one_load_one_store(body), place)


def listing_of(binary):
    return subprocess.run([OBJDUMP, "-dC", "--no-show-raw-insn", binary], check=True, capture_output=True,
                          text=True, timeout=120).stdout


class Placement(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BINARIES, "RAND_VAL_BINARIES names no binary")
        self.assertTrue(OBJDUMP, "RAND_VAL_OBJDUMP names no objdump")

    def test_one_copy_of_the_loop_in_each_binary_the_same_inside_one_line(self):
        # The program, its tests and its benchmark all run the same machine
        # code at the same place in a line, so that what the benchmark and the
        # tests time is what the program times.
        placements = {}
        for binary in BINARIES:
            with self.subTest(binary=os.path.basename(binary)):
                found = functions(listing_of(binary))
                # The benchmark's own forms aside, no other copy of the
                # loop, such as one inlined into a caller.
                others = [code for name, code in found.items()
                          if name != PROGRAM_LOOP and not FORM.match(name) and not COPY.match(name)]
                if PROGRAM_LOOP in found:
                    code = found[PROGRAM_LOOP]
                    self.assertEqual(code[0][0] % LINE, 0, "the function starts no line")
                    self.assertEqual([body for other in others for body in loops(other)], [])
                else:
                    # A binary without symbols (the Windows build's): the
                    # one loop of the binary, wherever its function starts.
                    code = sorted(instruction for other in others for instruction in other)
                bodies = loops(code)
                self.assertEqual(len(bodies), 1, [(hex(start), hex(end)) for start, end, _ in bodies])
                start, end, body = bodies[0]
                self.assertFalse(crosses_a_line(start, end), (hex(start), hex(end)))
                place = one_load_one_store(body)
                self.assertIsNotNone(place, body)
                # The counter starts at 0, so that the loop makes exactly
                # 10,000,000 steps.
                before = [(mnemonic, operands) for address, mnemonic, operands in code if address < start]
                self.assertIn(("movl", "$0x0," + place), before[-16:])
                placements[os.path.basename(binary)] = (start % LINE, end - start, tuple(body))
        self.assertLessEqual(len(set(placements.values())), 1, placements)

    def test_the_benchmark_forms_inside_a_line_and_its_copies_where_they_claim(self):
        benchmarks = [binary for binary in BINARIES if os.path.basename(binary).startswith("rand_val_benchmark")]
        if not benchmarks:
            self.skipTest("no benchmark among the binaries")
        found = functions(listing_of(benchmarks[0]))
        forms = [name for name in found if FORM.match(name)]
        copies = [name for name in found if COPY.match(name)]
        self.assertTrue(forms, "the benchmark holds no other form of the loop")
        for name in forms + copies:
            with self.subTest(name):
                bodies = loops(found[name], bound_only=False)
                self.assertEqual(len(bodies), 1)
                start, end, _ = bodies[0]
                copy = COPY.match(name)
                self.assertEqual(start % LINE, int(copy.group(1)) if copy else start % LINE)
                self.assertEqual(crosses_a_line(start, end), bool(copy) and start % LINE + end - start > LINE)


if __name__ == "__main__":
    unittest.main()
