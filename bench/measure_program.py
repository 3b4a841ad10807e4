#!/usr/bin/env python3
"""Measures the numbers of the built program itself, the Linux program or the
Windows .exe under Wine, through a piped session: the range on standard input,
then one line feed (Enter) per further number.

    measure_program.py PROGRAM COUNT START END [--history TEXT] [--stream]
    measure_program.py PROGRAM --table

It prints the counts per value, a chi-square test of uniformity with its
degrees of freedom and p-value, the attempts per number, the time per number,
the lag-1 serial correlation of consecutive numbers, how often a number equals
the one before it, and a histogram. --table measures the ranges of the README's
table one after another and ends with the table's rows. Progress goes to
standard error.

The session runs in a new temporary folder with its own history file; by
default "-2147483648 -2147483648 -2147483648 9". An index above 6 never wraps,
so its growth from one number to the next is the number of attempts that
number took. Each line feed is sent once the number before it has appeared
and the history file has been read (--stream sends them all at once and sees
only the total of the attempts).

The time per number is the time from the first number's appearance to the
last's, divided by the numbers in between: the program's start-up (Wine's
included) and the typing of the range do not count.

A PROGRAM ending in .exe runs under $WINE (default "wine"); WINEPREFIX
defaults to the folder "wine-prefix" beside the .exe, as the windows build
sets it up, and WINEDEBUG and WINEDLLOVERRIDES to the build's settings.
"""

import argparse
import math
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HISTORY_NAME = "rand_val_info.txt"
DEFAULT_HISTORY = "-2147483648 -2147483648 -2147483648 9"

# The ranges and sizes of the README's table: enough numbers that every value
# is expected at least ten times and that a bias of a few per cent shows.
TABLE_RUNS = [(0, 1, 400), (1, 3, 1500), (1, 6, 3000), (0, 9, 3000), (0, 99, 5000), (0, 999, 10000)]

# "\n\n%d\n\n", with CR LF from the Windows program on a pipe.
NUMBER_PATTERN = re.compile(rb"\r?\n\r?\n(-?\d+)\r?\n\r?\n")
FAILURE_TEXT = "なんらかの原因で乱数の生成に失敗しました。"
FAILURE_MARKS = (FAILURE_TEXT.encode("utf-8"), FAILURE_TEXT.encode("cp932"))

# Longest wait for the next number: a request gives up after 1.5 s of
# attempts, and Wine may take a while to start.
STALL_SECONDS = 120


class SessionError(Exception):
    pass


def program_command(program):
    """The command line and environment that run PROGRAM."""
    program = os.path.abspath(program)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LC_ALL"] = "C.UTF-8"
    if not program.lower().endswith(".exe"):
        return [program], env
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(program), "wine-prefix"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return [os.environ.get("WINE", "wine"), program], env


def read_history(folder):
    """The ring's three values and the index in the history file, or None."""
    try:
        with open(os.path.join(folder, HISTORY_NAME), "rb") as f:
            fields = [int(field) for field in f.read().split()]
    except (OSError, ValueError):
        return None
    return (fields[:3], fields[3]) if len(fields) == 4 else None


def history_index(folder):
    """The ring index in the history file, or None if it cannot be read."""
    history = read_history(folder)
    return history[1] if history else None


def progress(done, total, began, last_report):
    """Shows progress on standard error now and then; returns the time of the last report."""
    now = time.monotonic()
    to_terminal = sys.stderr.isatty()
    if now - last_report < (1 if to_terminal else 15) and done < total:
        return last_report
    left = (now - began) / done * (total - done) if done else 0
    line = "%d/%d numbers (%d%%), about %.0f s left" % (done, total, done * 100 // total, left)
    sys.stderr.write("\r%s   " % line if to_terminal else line + "\n")
    if to_terminal and done == total:
        sys.stderr.write("\r%60s\r" % "")
    sys.stderr.flush()
    return now


def run_session(program, count, start, end, history, stream):
    """Draws COUNT numbers in one session. Returns (numbers, attempts per
    number or None, total attempts or None, times of appearance, failed)."""
    folder = tempfile.mkdtemp(prefix="rand_val_measure_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(history)
        first_index = history_index(folder)
        # Only an index of exactly 6 wraps: one that starts at 6 or above counts attempts.
        counts_attempts = first_index is not None and 6 <= first_index < 2**31 - 1000 - 20 * count
        command, env = program_command(program)
        process = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            return drive(process, folder, count, start, end, first_index if counts_attempts else None, stream)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            error_output = process.stderr.read()
            if error_output:
                sys.stderr.write(error_output.decode("utf-8", "replace"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def drive(process, folder, count, start, end, first_index, stream):
    process.stdin.write(b"%d\n%d\n" % (start, end))
    if stream:
        # The first number needs no Enter; the end of input ends the session.
        # A thread writes them, so that a full output pipe cannot block both sides.
        def type_enters():
            process.stdin.write(b"\n" * (count - 1))
            process.stdin.close()

        threading.Thread(target=type_enters, daemon=True).start()
    else:
        process.stdin.flush()
    output = b""
    searched = 0
    numbers, attempts, times = [], [], []
    last_index = first_index
    began = last_report = time.monotonic()
    failed = False
    while len(numbers) < count:
        ready, _, _ = select.select([process.stdout], [], [], STALL_SECONDS)
        if not ready:
            raise SessionError("no number for %d s after %d numbers" % (STALL_SECONDS, len(numbers)))
        chunk = os.read(process.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        output += chunk
        for match in NUMBER_PATTERN.finditer(output, searched):
            # The two line breaks that follow a number belong to it; the
            # next number's pattern starts after them.
            searched = match.end()
            numbers.append(int(match.group(1)))
            times.append(now)
            if not stream:
                if first_index is not None:
                    history = read_history(folder)
                    if history is None:
                        raise SessionError("history file unreadable after %d numbers" % len(numbers))
                    ring, index = history
                    # The number handed out is in the slot of the last attempt.
                    if ring[index % 3] != numbers[-1]:
                        raise SessionError("history file %s %d does not end with number %d" %
                                           (ring, index, numbers[-1]))
                    attempts.append(index - last_index)
                    last_index = index
                if len(numbers) < count:
                    process.stdin.write(b"\n")
                    process.stdin.flush()
                else:
                    process.stdin.close()
        last_report = progress(len(numbers), count, began, last_report)
        if any(mark in output[searched:] for mark in FAILURE_MARKS):
            failed = True
            break
    if not stream and not process.stdin.closed:
        process.stdin.close()
    process.wait(timeout=STALL_SECONDS)
    if len(numbers) < count and not failed:
        raise SessionError("the program ended after %d of %d numbers" % (len(numbers), count))
    total_attempts = None
    if first_index is not None:
        final_index = history_index(folder)
        total_attempts = final_index - first_index if final_index is not None else None
    return numbers, (attempts if first_index is not None and not stream else None), total_attempts, times, failed


def upper_gamma_q(a, x):
    """Upper regularised incomplete gamma function Q(a, x), the chi-square tail."""
    if x <= 0:
        return 1.0
    log_prefix = -x + a * math.log(x) - math.lgamma(a)
    if x < a + 1:
        term = total = 1.0 / a
        n = 1
        while abs(term) > abs(total) * 1e-15 and n < 100000:
            term *= x / (a + n)
            total += term
            n += 1
        return max(0.0, 1.0 - total * math.exp(log_prefix))
    # Continued fraction (modified Lentz).
    tiny = 1e-300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    for i in range(1, 100000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < 1e-15:
            break
    return math.exp(log_prefix) * h


def lag1_correlation(numbers):
    """Pearson correlation of each number with the next; None if undefined."""
    if len(numbers) < 3:
        return None
    xs, ys = numbers[:-1], numbers[1:]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    sxx = sum((x - mean_x) ** 2 for x in xs)
    syy = sum((y - mean_y) ** 2 for y in ys)
    if sxx == 0 or syy == 0:
        return None
    return sxy / math.sqrt(sxx * syy)


def fair_reference(low, width, history, count=100000):
    """Attempts per number, rate of numbers equal to the one before, and
    lag-1 correlation of a fair source (every value equally likely, each
    draw independent) through the program's ring, which refuses the values
    of the last three draws, refused ones included."""
    history_values = [int(field) for field in history.split()[:3]]
    ring = (history_values + [0, 0, 0])[:3]
    draw = random.Random(1).randrange
    numbers = []
    attempts = 0
    slot = 0
    for _ in range(count):
        while True:
            attempts += 1
            slot = (slot + 1) % 3
            value = low + draw(width)
            refused = value in ring
            ring[slot] = value
            if not refused:
                numbers.append(value)
                break
    equal = sum(1 for a, b in zip(numbers, numbers[1:]) if a == b)
    return attempts / count, equal / (count - 1), lag1_correlation(numbers)


def analyse(start, end, history, numbers, attempts, total_attempts, times):
    low, high = min(start, end), max(start, end)
    width = high - low + 1
    counts = [0] * width
    outside = 0
    for number in numbers:
        if low <= number <= high:
            counts[number - low] += 1
        else:
            outside += 1
    drawn = len(numbers)
    expected = drawn / width if drawn else 0
    chi_square = sum((c - expected) ** 2 / expected for c in counts) if expected else 0.0
    degrees = width - 1
    equal = sum(1 for a, b in zip(numbers, numbers[1:]) if a == b)
    fair_attempts, fair_equal, fair_correlation = fair_reference(low, width, history)
    return {
        "low": low, "width": width, "counts": counts, "outside": outside, "drawn": drawn,
        "expected": expected, "chi_square": chi_square, "degrees": degrees,
        "p_value": upper_gamma_q(degrees / 2, chi_square / 2) if expected else None,
        "attempts_mean": (total_attempts / drawn) if total_attempts is not None and drawn else None,
        "attempts_largest": max(attempts) if attempts else None,
        "seconds_per_number": (times[-1] - times[0]) / (drawn - 1) if drawn > 1 else None,
        "correlation": lag1_correlation(numbers),
        "equal": equal, "pairs": max(drawn - 1, 0),
        "fair_attempts": fair_attempts, "fair_equal": fair_equal, "fair_correlation": fair_correlation,
    }


def report(start, end, history, failed, figures):
    f = figures
    fair = "a fair source through the same ring: "
    out = []
    out.append("range %d..%d, %d numbers%s, history \"%s\"" %
               (start, end, f["drawn"], ", then a failed request" if failed else "", history))
    if f["outside"]:
        out.append("%d numbers OUTSIDE the range" % f["outside"])
    out.append("")
    out.append("counts per value (expected %.1f each):" % f["expected"])
    line = ""
    for value, count in enumerate(f["counts"]):
        line += "%8d:%-7d" % (f["low"] + value, count)
        if value % 8 == 7 or value == f["width"] - 1:
            out.append(line.rstrip())
            line = ""
        else:
            line += " "
    out.append("")
    if f["p_value"] is not None:
        out.append("chi-square %.2f with %d degrees of freedom, p-value %.3g%s" %
                   (f["chi_square"], f["degrees"], f["p_value"],
                    " (fewer than 5 expected per value: the p-value is rough)" if f["expected"] < 5 else ""))
    if f["attempts_mean"] is not None:
        largest = ", largest %d" % f["attempts_largest"] if f["attempts_largest"] is not None else ""
        out.append("attempts per number: mean %.2f%s (%s%.2f)" %
                   (f["attempts_mean"], largest, fair, f["fair_attempts"]))
    else:
        out.append("attempts per number: not visible (the history index starts below 6)")
    if f["seconds_per_number"] is not None:
        out.append("time per number: %.2f ms (first to last number)" % (f["seconds_per_number"] * 1e3))
    if f["correlation"] is not None:
        out.append("lag-1 serial correlation: %+.3f (%s%+.3f; chance alone stays within +-%.3f in 95%% of runs)" %
                   (f["correlation"], fair, f["fair_correlation"] or 0, 2 / math.sqrt(f["pairs"])))
    if f["pairs"]:
        out.append("equal to the number before: %d of %d, %.1f%% (%s%.1f%%)" %
                   (f["equal"], f["pairs"], 100 * f["equal"] / f["pairs"], fair, 100 * f["fair_equal"]))
    out.append("")
    rows = min(f["width"], 40)
    row_counts = [0] * rows
    for value, count in enumerate(f["counts"]):
        row_counts[value * rows // f["width"]] += count
    tallest = max(1, max(row_counts))
    for row in range(rows):
        first = f["low"] + (row * f["width"] + rows - 1) // rows
        last = f["low"] + ((row + 1) * f["width"] + rows - 1) // rows - 1
        label = "%d" % first if first == last else "%d-%d" % (first, last)
        out.append("%15s |%s %d" % (label, "#" * (row_counts[row] * 60 // tallest), row_counts[row]))
    return "\n".join(out)


def table_row(start, end, f):
    p = f["p_value"]
    p_text = "%.2g" % p if p is not None and p < 0.01 else "%.2f" % p if p is not None else "-"
    if f["attempts_mean"] is None:
        attempts = "-"
    else:
        attempts = "%.2f, %s" % (f["attempts_mean"], f["attempts_largest"] if f["attempts_largest"] else "-")
    time_text = "%.1f ms" % (f["seconds_per_number"] * 1e3) if f["seconds_per_number"] else "-"
    correlation = "%+.3f" % f["correlation"] if f["correlation"] is not None else "-"
    equal = "%.1f %%" % (100 * f["equal"] / f["pairs"]) if f["pairs"] else "-"
    return "| %d..%d | {:,} | %.2f (%d) | %s | %s | %s | %s | %s |".format(f["drawn"]) % (
        start, end, f["chi_square"], f["degrees"], p_text, attempts, time_text, correlation, equal)


def fair_row(start, end, f):
    return "| %d..%d | %.2f | %+.3f | %.1f %% |" % (
        start, end, f["fair_attempts"], f["fair_correlation"] or 0, 100 * f["fair_equal"])


TABLE_HEAD = ("| range | numbers | chi-square (df) | p-value | attempts per number (mean, largest) "
              "| time per number | lag-1 correlation | equal to the one before |\n"
              "|---|---|---|---|---|---|---|---|")
FAIR_HEAD = ("| range | attempts per number | lag-1 correlation | equal to the one before |\n"
             "|---|---|---|---|")


def measure(program, count, start, end, history, stream):
    sys.stderr.write("%s: %d numbers from %d..%d\n" % (program, count, start, end))
    numbers, attempts, total_attempts, times, failed = run_session(program, count, start, end, history, stream)
    figures = analyse(start, end, history, numbers, attempts, total_attempts, times)
    print(report(start, end, history, failed, figures))
    sys.stdout.flush()
    return figures, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the built rand_val, or rand_val.exe (run under Wine)")
    parser.add_argument("count", nargs="?", type=int, help="numbers to draw")
    parser.add_argument("start", nargs="?", type=int, help="first bound")
    parser.add_argument("end", nargs="?", type=int, help="second bound")
    parser.add_argument("--history", default=DEFAULT_HISTORY, help="the history file's content at the start")
    parser.add_argument("--stream", action="store_true", help="send all line feeds at once")
    parser.add_argument("--table", action="store_true", help="measure the README table's ranges")
    args = parser.parse_args()
    if not os.path.exists(args.program):
        parser.error("no program at %s" % args.program)
    if args.table == (args.end is not None) or (not args.table and args.start is None):
        parser.error("give COUNT START END, or --table")
    if not args.table:
        if args.count < 2 or abs(args.end - args.start) + 1 > 1000000 or args.start == args.end:
            parser.error("COUNT must be 2 or more and the range hold 2 to 1,000,000 numbers")
    runs = TABLE_RUNS if args.table else [(args.start, args.end, args.count)]
    rows, fair_rows = [], []
    try:
        for start, end, count in runs:
            figures, failed = measure(args.program, count, start, end, args.history, args.stream)
            rows.append(table_row(start, end, figures))
            fair_rows.append(fair_row(start, end, figures))
            if args.table:
                print("\n")
            if failed or figures["outside"]:
                return 1
    except SessionError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    if args.table:
        print(TABLE_HEAD)
        print("\n".join(rows))
        print("\nA fair source through the same ring (simulated, 100,000 numbers):\n")
        print(FAIR_HEAD)
        print("\n".join(fair_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
