"""What is measured: the ranges and their sizes, one range drawn and
analysed, every range of the document by turns on both programs, and the
speed section's runs."""

import os
import statistics
import sys
import tempfile

from .sessions import DEFAULT_HISTORY, SessionError, copies_run, run_benchmark, run_session
from .stats import analyse, first_attempt_numbers

# The ranges and sizes of the table: enough numbers that every value is
# expected at least ten times and that a bias of a few per cent shows.
RANGE_RUNS = [(0, 1, 400), (1, 3, 1500), (1, 6, 3000), (0, 9, 3000), (0, 99, 5000), (0, 255, 5000),
              (0, 999, 10000)]
# A first attempt gives the loop's duration in whole microseconds, which this
# range hands out unchanged.
LOOP_RUN = (0, 999999, 500)
WIDE_RUN = (1, 100000, 1000)
# The speed section: benchmark runs per file system, pairs of the program's
# and the benchmark's loop, and copies drawing side by side.
BENCHMARK_RUNS = 3
LOOP_PAIRS = 8
LOOP_PAIR_NUMBERS = 60
COPIES = 8
COPY_NUMBERS = 80
COPY_ROUNDS = 3


def measure(program, count, start, end, history, stream=False):
    """Draws and analyses one range; returns its figures and whether a request failed."""
    sys.stderr.write("%s: %d numbers from %d..%d\n" % (program, count, start, end))
    numbers, attempts, total_attempts, times, failed = run_session(program, count, start, end, history, stream)
    return analyse(start, end, history, numbers, attempts, total_attempts, times), failed


def measure_all(programs):
    """Every measurement of the document, alternating between the programs
    range by range, so that both see the machine in the same state."""
    runs = [LOOP_RUN] + RANGE_RUNS + [WIDE_RUN]
    results = {program: {} for program in programs}
    for number, (start, end, count) in enumerate(runs, 1):
        for program in programs:
            sys.stderr.write("[%d/%d] " % (number, len(runs)))
            figures, failed = measure(program, count, start, end, DEFAULT_HISTORY)
            if failed or figures["outside"] or figures["attempts"] is None:
                raise SessionError("%s %d..%d: %s" % (program, start, end, "a request failed" if failed else
                                                      "numbers outside the range" if figures["outside"] else
                                                      "the attempts were not counted"))
            results[program][(start, end)] = figures
    return results


def program_loop_ms(program, numbers):
    """The median busy loop of one session of the program, in milliseconds."""
    figures, failed = measure(program, numbers, LOOP_RUN[0], LOOP_RUN[1], DEFAULT_HISTORY)
    if failed:
        raise SessionError("%s: a request failed" % program)
    return statistics.median(first_attempt_numbers(figures)) / 1000


def measure_speed(program, benchmark):
    """The figures of the speed section, for the Linux program."""
    speed = {"request_us": {}, "loop_pairs": [], "copies": []}
    places = [("the temporary folder, %s" % tempfile.gettempdir(), tempfile.gettempdir())]
    if os.path.isdir("/dev/shm"):
        places.append(("tmpfs, /dev/shm", "/dev/shm"))
    for label, folder in places:
        sys.stderr.write("benchmark: a request's own work, history file in %s\n" % folder)
        speed["request_us"][label] = [run_benchmark(benchmark, "BM_request_without_loop", folder, 1.0) * 1e3
                                      for _ in range(BENCHMARK_RUNS)]
    for pair in range(LOOP_PAIRS):
        sys.stderr.write("loop pair %d/%d\n" % (pair + 1, LOOP_PAIRS))
        before = program_loop_ms(program, LOOP_PAIR_NUMBERS)
        in_benchmark = run_benchmark(benchmark, "BM_spin_delay", tempfile.gettempdir(), 0.5)
        after = program_loop_ms(program, LOOP_PAIR_NUMBERS)
        speed["loop_pairs"].append((in_benchmark, (before + after) / 2))
    for copy_round in range(COPY_ROUNDS):
        sys.stderr.write("copies, round %d/%d\n" % (copy_round + 1, COPY_ROUNDS))
        one = copies_run(program, 1, LOOP_RUN[0], LOOP_RUN[1], COPY_NUMBERS)
        many = copies_run(program, COPIES, LOOP_RUN[0], LOOP_RUN[1], COPY_NUMBERS)
        speed["copies"].append((one, many))
    return speed
