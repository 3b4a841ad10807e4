"""What is measured: the ranges and their sizes, one range drawn and
analysed, every range of the document by turns on both programs, the speed
section's runs, and the calls and time per number of these programs beside
an earlier revision's. Each table's figures come with the machine's load
before and after them."""

import os
import statistics
import sys
import tempfile

from .calls import count_linux, count_windows
from .sessions import (DEFAULT_HISTORY, SessionError, benchmark_run, copies_run, load_average, private_wine_prefix,
                       run_benchmark, run_benchmarks, run_session, slug_of)
from .stats import analyse, first_attempt_numbers

# The ranges and sizes of the table: enough numbers that every value is
# expected at least ten times and that a bias of a few per cent shows.
RANGE_RUNS = [(0, 1, 400), (1, 3, 1500), (1, 6, 3000), (0, 9, 3000), (0, 99, 5000), (0, 255, 5000),
              (0, 999, 10000)]
# A first attempt gives the loop's duration in whole microseconds, which this
# range hands out unchanged.
LOOP_RUN = (0, 999999, 500)
WIDE_RUN = (1, 100000, 1000)
# The speed section: the benchmark's repetitions, in random interleaving so
# that the machine's drift touches all the benchmarks of a table alike, and
# each repetition's time; pairs of the program's and the benchmark's loop,
# and copies drawing side by side.
FORM_BENCHMARK, FORM_SECONDS = "BM_loop_forms_by_turns", 30
FLOOR_BENCHMARKS = r"^(BM_request_floor/.*|BM_request_without_loop)$"
FLOOR_REPETITIONS, FLOOR_SECONDS = 30, 0.2
REWRITE_BENCHMARKS = r"^BM_history_rewrite/.*$"
REWRITE_REPETITIONS, REWRITE_SECONDS = 15, 0.2
LOOP_PAIRS = 8
LOOP_PAIR_NUMBERS = 60
COPIES = 8
COPY_NUMBERS = 80
COPY_ROUNDS = 3


# The time per number beyond its loop, before and after: rounds by turns of
# a session of the range 0..999999 with each program.
BEYOND_ROUNDS, BEYOND_NUMBERS = 3, 150


def with_load(measuring):
    """Runs MEASURING(); returns its result with the load averages before and after."""
    before = load_average()
    result = measuring()
    return result, before, load_average()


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
            (figures, failed), before, after = with_load(
                lambda: measure(program, count, start, end, DEFAULT_HISTORY))
            figures["load"] = (before, after)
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


def benchmark_places():
    """Where the history files of the benchmark lie: the temporary folder and, where there is one, tmpfs."""
    places = [("the temporary folder, %s" % tempfile.gettempdir(), tempfile.gettempdir())]
    if os.path.isdir("/dev/shm"):
        places.append(("tmpfs, /dev/shm", "/dev/shm"))
    return places


def measure_speed(program, benchmark):
    """The figures of the speed section, for the Linux program."""
    speed = {"floor": {}, "rewrite": {}, "loop_pairs": [], "copies": []}
    sys.stderr.write("benchmark: the loop's forms by turns, %g s\n" % FORM_SECONDS)
    speed["forms"] = with_load(lambda: benchmark_run(benchmark, FORM_BENCHMARK, tempfile.gettempdir(),
                                                     FORM_SECONDS))
    for label, folder in benchmark_places():
        sys.stderr.write("benchmark: a request's floor and own work, history file in %s\n" % folder)
        speed["floor"][label] = with_load(lambda: run_benchmarks(benchmark, FLOOR_BENCHMARKS, folder, FLOOR_SECONDS,
                                                                 FLOOR_REPETITIONS))
        sys.stderr.write("benchmark: a rewrite with and without fdatasync, history file in %s\n" % folder)
        speed["rewrite"][label] = with_load(lambda: run_benchmarks(benchmark, REWRITE_BENCHMARKS, folder,
                                                                   REWRITE_SECONDS, REWRITE_REPETITIONS))

    def loop_pairs():
        pairs = []
        for pair in range(LOOP_PAIRS):
            sys.stderr.write("loop pair %d/%d\n" % (pair + 1, LOOP_PAIRS))
            before = program_loop_ms(program, LOOP_PAIR_NUMBERS)
            in_benchmark = run_benchmark(benchmark, "BM_spin_delay", tempfile.gettempdir(), 0.5)
            after = program_loop_ms(program, LOOP_PAIR_NUMBERS)
            pairs.append((in_benchmark, (before + after) / 2))
        return pairs

    def copies():
        rounds = []
        for copy_round in range(COPY_ROUNDS):
            sys.stderr.write("copies, round %d/%d\n" % (copy_round + 1, COPY_ROUNDS))
            one = copies_run(program, 1, LOOP_RUN[0], LOOP_RUN[1], COPY_NUMBERS)
            many = copies_run(program, COPIES, LOOP_RUN[0], LOOP_RUN[1], COPY_NUMBERS)
            rounds.append((one, many))
        return rounds

    speed["loop_pairs"] = with_load(loop_pairs)
    speed["copies"] = with_load(copies)
    return speed


def beyond_loop_ms(program, numbers):
    """The median time from one number to the next less the busy loop of
    the later one, over the numbers of 0..999999 that one attempt gave (whose
    value is their loop's duration in microseconds), in milliseconds: the
    request's own work, the texts, and the measuring tool's reply."""
    drawn, attempts, _, times, failed = run_session(program, numbers, LOOP_RUN[0], LOOP_RUN[1], DEFAULT_HISTORY,
                                                    False)
    if failed or attempts is None:
        raise SessionError("%s: a request failed" % program)
    beyond = [(times[i] - times[i - 1]) * 1e3 - drawn[i] / 1e3 for i in range(1, len(drawn)) if attempts[i] == 1]
    return statistics.median(beyond)


def measure_calls(programs, earlier):
    """Per number, for this tree's programs and, when EARLIER holds an
    earlier revision's (by platform), for those too: the Linux program's
    system calls, the Windows program's Win32 calls, texts and wineserver
    requests, and the time beyond the loop, measured by turns."""
    current = {slug_of(program): program for program in programs}
    # Both Windows programs run in a copy of this one's Wine prefix.
    with private_wine_prefix(current["windows"]) as private:
        return measure_calls_in_prefix(current, earlier, private)


def measure_calls_in_prefix(current, earlier, prefix):
    versions = [("after", current)] + ([("before", earlier)] if earlier else [])
    found = {}
    for version, by_platform in versions:
        sys.stderr.write("counting the calls of the %s programs\n" % version)
        found[version] = {"linux": count_linux(by_platform["linux"]),
                          "windows": count_windows(by_platform["windows"], prefix)}

    def beyond():
        times = {(version, platform): [] for version, _ in versions for platform in current}
        for beyond_round in range(BEYOND_ROUNDS):
            for version, by_platform in versions:
                for platform, program in sorted(by_platform.items()):
                    sys.stderr.write("time beyond the loop, round %d/%d, %s %s\n" % (
                        beyond_round + 1, BEYOND_ROUNDS, version, platform))
                    times[(version, platform)].append(beyond_loop_ms(program, BEYOND_NUMBERS))
        return times

    return found, with_load(beyond)
