#!/usr/bin/env python3
"""Measures the numbers of the built program itself, the Linux program or the
Windows .exe under Wine, through a piped session: the range on standard input,
then one line feed (Enter) per further number.

    measure_program.py PROGRAM COUNT START END [--history TEXT] [--stream]
    measure_program.py PROGRAM --table
    measure_program.py --write-docs LINUX_PROGRAM WINDOWS_PROGRAM [--benchmark BENCHMARK]

The first form measures one range. It prints the counts per value (for ranges
of more than a thousand values their quartiles instead), a chi-square test of
uniformity with its degrees of freedom and p-value, the attempts per number,
the time per number, the lag-1 serial correlation of consecutive numbers, how
often a number equals the one before it, each beside the figure of a fair
source, and a histogram.

--table measures the ranges of docs/measurements.md with one program, one
after another, prints each one's report and ends with the rows of the table.

--write-docs measures the Linux program and the Windows .exe, alternating
between them range by range, and then overwrites docs/measurements.md (beside
this tool's folder) and the SVG histograms in docs/measurements/: the date,
the machine, the busy loop's duration on each platform, the table of ranges
and the quartiles of a wide range per platform, histograms beside a fair
source's, and sentences derived from these figures. With --benchmark (the
built bench/rand_val_benchmark) it adds the speed of the Linux program: a
request's own work beside the busy loop, the benchmark's loop beside the
program's, and copies of the program drawing from one history file side by
side. The run takes about ten to fifteen minutes; if a session fails,
nothing is written. From the top folder, once both builds and the Wine
prefix are there:

    python3 bench/measure_program.py --write-docs build/default/rand_val build/windows/rand_val.exe \
        --benchmark build/default/bench/rand_val_benchmark

Progress goes to standard error.

The session runs in a new temporary folder (in $TMPDIR, default /tmp) with
its own history file; by default "-2147483648 -2147483648 -2147483648 9". An
index above 6 never wraps, so its growth from one number to the next is the
number of attempts that number took. Each line feed is sent once the number
before it has appeared and the history file has been read (--stream sends
them all at once and sees only the total of the attempts).

The time per number is the time from the first number's appearance to the
last's, divided by the numbers in between: the program's start-up (Wine's
included) and the typing of the range do not count.

The fair source is simulated: every value equally likely, each draw
independent, through the program's ring, which refuses the values of the last
three draws, refused ones included, starting from the same history file.

A PROGRAM ending in .exe runs under $WINE (default "wine"); WINEPREFIX
defaults to the folder "wine-prefix" beside the .exe, as the windows build
sets it up, and WINEDEBUG and WINEDLLOVERRIDES to the build's settings.
"""

import argparse
import datetime
import html
import json
import math
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HISTORY_NAME = "rand_val_info.txt"
DEFAULT_HISTORY = "-2147483648 -2147483648 -2147483648 9"

# The ranges and sizes of the table: enough numbers that every value is
# expected at least ten times and that a bias of a few per cent shows.
RANGE_RUNS = [(0, 1, 400), (1, 3, 1500), (1, 6, 3000), (0, 9, 3000), (0, 99, 5000), (0, 255, 5000),
              (0, 999, 10000)]
PICTURED_RANGES = [(0, 1), (0, 9), (0, 255), (0, 999)]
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
# Enough simulated numbers that the fair source's figures hardly vary.
FAIR_NUMBERS = 100000
# A wider range is reported by its quartiles rather than value by value.
MAX_LISTED_VALUES = 1000
# A wider range is drawn in PICTURE_BINS bins.
MAX_BARS = 256
PICTURE_BINS = 50
BAR_COLOUR = "#4a78b5"
FAIR_COLOUR = "#e07b00"

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS_FILE = os.path.join(REPOSITORY, "docs", "measurements.md")
PICTURES_NAME = "measurements"

# "\n\n%d\n\n", with CR LF from the Windows program on a pipe.
NUMBER_PATTERN = re.compile(rb"\r?\n\r?\n(-?\d+)\r?\n\r?\n")
FAILURE_TEXT = "なんらかの原因で乱数の生成に失敗しました。"
FAILURE_MARKS = (FAILURE_TEXT.encode("utf-8"), FAILURE_TEXT.encode("cp932"))

# Longest wait for the next number: a request may wait 1.5 s for the
# history file's lock, and Wine may take a while to start.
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


def equal_pairs(numbers):
    """How many numbers equal the one before them."""
    return sum(1 for a, b in zip(numbers, numbers[1:]) if a == b)


def value_counts(numbers, low, width):
    """The count of each value of the range, and how many numbers lie outside it."""
    counts = [0] * width
    outside = 0
    for number in numbers:
        if low <= number < low + width:
            counts[number - low] += 1
        else:
            outside += 1
    return counts, outside


def chi_square_test(counts):
    """Chi-square statistic against equal counts, its degrees of freedom and p-value."""
    expected = sum(counts) / len(counts)
    if not expected:
        return 0.0, len(counts) - 1, None
    chi_square = sum((c - expected) ** 2 / expected for c in counts)
    degrees = len(counts) - 1
    return chi_square, degrees, upper_gamma_q(degrees / 2, chi_square / 2)


def fair_source(low, width, history, count):
    """COUNT numbers of a fair source through the program's ring, and the
    attempts each took. Seeded, so that every run compares with the same."""
    fields = [int(field) for field in history.split()]
    ring = (fields[:3] + [0, 0, 0])[:3]
    # The file's index names the slot of the last attempt; a missing one counts as 2.
    slot = fields[3] % 3 if len(fields) > 3 else 2
    draw = random.Random(1).randrange
    numbers, attempts = [], []
    for _ in range(count):
        tries = 0
        while True:
            tries += 1
            slot = (slot + 1) % 3
            value = low + draw(width)
            refused = value in ring
            ring[slot] = value
            if not refused:
                break
        numbers.append(value)
        attempts.append(tries)
    return numbers, attempts


def analyse(start, end, history, numbers, attempts, total_attempts, times):
    """Every figure of one measured range, and the fair source's beside them."""
    low, high = min(start, end), max(start, end)
    width = high - low + 1
    counts, outside = value_counts(numbers, low, width)
    drawn = len(numbers)
    chi_square, degrees, p_value = chi_square_test(counts)
    fair_numbers, fair_attempts = fair_source(low, width, history, max(FAIR_NUMBERS, drawn))
    return {
        "start": start, "end": end, "low": low, "width": width, "counts": counts, "outside": outside,
        "numbers": numbers, "attempts": attempts, "drawn": drawn, "expected": drawn / width,
        "chi_square": chi_square, "degrees": degrees, "p_value": p_value,
        "attempts_mean": (total_attempts / drawn) if total_attempts is not None and drawn else None,
        "attempts_largest": max(attempts) if attempts else None,
        "seconds_per_number": (times[-1] - times[0]) / (drawn - 1) if drawn > 1 else None,
        "correlation": lag1_correlation(numbers),
        "equal": equal_pairs(numbers), "pairs": max(drawn - 1, 0),
        "quartiles": statistics.quantiles(numbers, n=4) if drawn > 1 else None,
        "fair_numbers": fair_numbers,
        "fair_attempts": statistics.fmean(fair_attempts),
        "fair_attempts_deviation": statistics.pstdev(fair_attempts),
        "fair_equal": equal_pairs(fair_numbers) / (len(fair_numbers) - 1),
        "fair_correlation": lag1_correlation(fair_numbers),
        "fair_quartiles": statistics.quantiles(fair_numbers, n=4),
    }


def first_attempt_numbers(figures):
    """The numbers that the first attempt of their request gave."""
    return [n for n, a in zip(figures["numbers"], figures["attempts"] or []) if a == 1]


def range_name(figures):
    return "%d..%d" % (figures["start"], figures["end"])


def p_text(p):
    if p is None:
        return "-"
    if p == 0:
        return "< 1e-300"
    return "%.2g" % p if p < 0.01 else "%.2f" % p


def p_is(p):
    """"p = 0.05", or "p < 1e-300" for a p-value too small for a double."""
    return "p " + p_text(p) if p == 0 else "p = " + p_text(p)


def report(history, failed, figures):
    """The text report of one measured range."""
    f = figures
    fair = "a fair source through the same ring: "
    out = ["range %s, %d numbers%s, history \"%s\"" %
           (range_name(f), f["drawn"], ", then a failed request" if failed else "", history)]
    if f["outside"]:
        out.append("%d numbers OUTSIDE the range" % f["outside"])
    out.append("")
    if f["width"] <= MAX_LISTED_VALUES:
        out.extend(count_lines(f))
    elif f["quartiles"]:
        out.append("quartiles %d, %d, %d (%s%d, %d, %d)" % (tuple(f["quartiles"]) + (fair,) +
                                                             tuple(f["fair_quartiles"])))
    out.append("")
    if f["p_value"] is not None:
        out.append("chi-square %.2f with %d degrees of freedom, p-value %s%s" %
                   (f["chi_square"], f["degrees"], p_text(f["p_value"]),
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
    out.extend(histogram_lines(f))
    return "\n".join(out)


def count_lines(f):
    out = ["counts per value (expected %.1f each):" % f["expected"]]
    line = ""
    for value, count in enumerate(f["counts"]):
        line += "%8d:%-7d" % (f["low"] + value, count)
        if value % 8 == 7 or value == f["width"] - 1:
            out.append(line.rstrip())
            line = ""
        else:
            line += " "
    return out


def histogram_lines(f):
    rows = min(f["width"], 40)
    row_counts = [0] * rows
    for value, count in enumerate(f["counts"]):
        row_counts[value * rows // f["width"]] += count
    tallest = max(1, max(row_counts))
    out = []
    for row in range(rows):
        first = f["low"] + (row * f["width"] + rows - 1) // rows
        last = f["low"] + ((row + 1) * f["width"] + rows - 1) // rows - 1
        label = "%d" % first if first == last else "%d-%d" % (first, last)
        out.append("%15s |%s %d" % (label, "#" * (row_counts[row] * 60 // tallest), row_counts[row]))
    return out


TABLE_HEAD = ("| range | numbers | chi-square (df) | p-value | attempts per number (mean, largest) "
              "| time per number | lag-1 correlation | equal to the one before "
              "| fair source: attempts per number | fair source: lag-1 correlation "
              "| fair source: equal to the one before |\n"
              "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")


def table_row(f):
    if f["attempts_mean"] is None:
        attempts = "-"
    else:
        attempts = "%.2f, %s" % (f["attempts_mean"], f["attempts_largest"] or "-")
    time_text = "%.1f ms" % (f["seconds_per_number"] * 1e3) if f["seconds_per_number"] else "-"
    correlation = "%+.3f" % f["correlation"] if f["correlation"] is not None else "-"
    equal = "%.1f %%" % (100 * f["equal"] / f["pairs"]) if f["pairs"] else "-"
    return "| %s | {:,} | %.2f (%d) | %s | %s | %s | %s | %s | %.2f | %+.3f | %.1f %% |".format(f["drawn"]) % (
        range_name(f), f["chi_square"], f["degrees"], p_text(f["p_value"]), attempts, time_text, correlation,
        equal, f["fair_attempts"], f["fair_correlation"] or 0, 100 * f["fair_equal"])


def range_table(figures_list):
    return "\n".join([TABLE_HEAD] + [table_row(f) for f in figures_list])


def nice_step(span, ticks):
    """A step of 1, 2 or 5 times a power of ten that cuts SPAN into about TICKS parts."""
    raw = max(span / ticks, 1)
    power = 10 ** math.floor(math.log10(raw))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= raw)


def binned(counts, bin_size):
    return [sum(counts[i:i + bin_size]) for i in range(0, len(counts), bin_size)]


def svg_text(x, y, text, size=11, anchor="start", extra=""):
    return '<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s"%s>%s</text>' % (
        x, y, size, anchor, extra, html.escape(text))


def histogram_svg(title, subtitles, low, bin_size, counts, fair_counts, expected):
    """Bars of the program's counts, the fair source's counts as a step line
    and the expected count as a dashed line; counts are per bin of BIN_SIZE values."""
    width, height = 640, 348
    left, top, right, bottom = 64, 94, 624, 294
    top_count = max(max(counts), max(fair_counts), expected) * 1.08 or 1
    to_y = lambda count: bottom - count * (bottom - top) / top_count
    cell = (right - left) / len(counts)
    values = len(counts) * bin_size
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="DejaVu Sans, Arial, sans-serif">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           svg_text(left, 20, title, 14, extra=' font-weight="bold"')]
    out.extend(svg_text(left, 39 + 16 * i, line) for i, line in enumerate(subtitles))
    step = nice_step(top_count, 5)
    for tick in range(0, int(top_count) + 1, step):
        y = to_y(tick)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y, right, y))
        out.append(svg_text(left - 6, y + 4, "{:,}".format(tick), anchor="end"))
    if cell > 8:
        gap = cell / 4
        for i, count in enumerate(counts):
            out.append('<rect x="%.1f" y="%.1f" width="%.2f" height="%.1f" fill="%s"/>' % (
                left + i * cell + gap / 2, to_y(count), cell - gap, bottom - to_y(count), BAR_COLOUR))
    else:
        # Bars without gaps as one shape: no seams between them, and a smaller file.
        out.append('<path d="%sV%dZ" fill="%s"/>' % (step_path(counts, left, bottom, cell, to_y), bottom,
                                                     BAR_COLOUR))
    path = step_path(fair_counts, left, to_y(fair_counts[0]), cell, to_y)
    # A thinner line where the bars are narrow, so that it does not hide them.
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%.1f"/>' % (
        path, FAIR_COLOUR, 1.6 if cell > 4 else 1.0))
    expected_y = to_y(expected * bin_size)
    out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#333" stroke-dasharray="6 4"/>' % (
        left, expected_y, right, expected_y))
    out.append('<path d="M%d %dV%dH%d" fill="none" stroke="#333"/>' % (left, top - 6, bottom, right))
    out.extend(value_ticks(low, values, bin_size, left, right, bottom))
    out.append(svg_text((left + right) / 2, bottom + 36, "value" if bin_size == 1 else
                        "value (bins of %d values)" % bin_size, anchor="middle"))
    out.append(svg_text(18, (top + bottom) / 2, "numbers per value" if bin_size == 1 else "numbers per bin",
                        anchor="middle", extra=' transform="rotate(-90 18 %.1f)"' % ((top + bottom) / 2)))
    out.extend(legend(left, 78))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def step_path(counts, left, start_y, cell, to_y):
    """Path data along the tops of bars of width CELL, from (LEFT, START_Y)."""
    path = "M%.1f %.1f" % (left, start_y)
    for i, count in enumerate(counts):
        path += "V%.1fH%.1f" % (to_y(count), left + (i + 1) * cell)
    return path


def value_ticks(low, values, bin_size, left, right, bottom):
    """Tick labels under the bars: every value of a small range, round values otherwise."""
    unit = (right - left) / values
    # A single value's label sits under its bar; a bin's bound at its edge.
    offset = 0.5 if bin_size == 1 else 0
    step = 1 if values <= 10 else nice_step(values, 8)
    out = []
    for value in range(low, low + values + (bin_size > 1), step):
        x = left + (value - low + offset) * unit
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#333"/>' % (x, bottom, x, bottom + 4))
        out.append(svg_text(x, bottom + 16, "%d" % value, anchor="middle"))
    return out


LEGEND = [('<rect x="{x:.1f}" y="{top}" width="14" height="9" fill="%s"/>' % BAR_COLOUR, "rand_val"),
          ('<line x1="{x:.1f}" y1="{middle}" x2="{end:.1f}" y2="{middle}" stroke="%s" stroke-width="1.6"/>' %
           FAIR_COLOUR, "fair source (simulated: same ring, same count)"),
          ('<line x1="{x:.1f}" y1="{middle}" x2="{end:.1f}" y2="{middle}" stroke="#333" '
           'stroke-dasharray="6 4"/>', "expected count")]


def legend(x, y):
    """One row of marks and their labels, the text's baseline at Y."""
    out = []
    for mark, label in LEGEND:
        out.append(mark.format(x=x, end=x + 14, top=y - 8, middle=y - 4))
        out.append(svg_text(x + 19, y, label))
        # About 6.5 pixels per character at this size.
        x += 19 + 6.5 * len(label) + 18
    return out


def picture(platform, figures):
    """The SVG histogram of one measured range, beside the fair source's first
    numbers, as many as the program's."""
    f = figures
    bin_size = 1 if f["width"] <= MAX_BARS else math.ceil(f["width"] / PICTURE_BINS)
    counts = binned(f["counts"], bin_size)
    fair_counts, _ = value_counts(f["fair_numbers"][:f["drawn"]], f["low"], f["width"])
    fair_chi_square, _, fair_p = chi_square_test(fair_counts)
    title = "%s: range %s" % (platform, range_name(f))
    if bin_size > 1:
        title += " in %d bins of %d values" % (len(counts), bin_size)
    over = " over single values" if bin_size > 1 else ""
    subtitles = ["rand_val: {:,} numbers, chi-square %.2f (%d df)%s, %s".format(f["drawn"]) % (
                     f["chi_square"], f["degrees"], over, p_is(f["p_value"])),
                 "fair source: as many numbers, chi-square %.2f%s, %s" % (fair_chi_square, over, p_is(fair_p))]
    return histogram_svg(title, subtitles, f["low"], bin_size, counts, binned(fair_counts, bin_size), f["expected"])


def platform_of(program):
    return "Windows under Wine" if program.lower().endswith(".exe") else "Linux"


def slug_of(program):
    return "windows" if program.lower().endswith(".exe") else "linux"


def first_line(command, env=None):
    """The first line a command prints, or why there is none."""
    try:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "unknown (%s)" % error
    lines = result.stdout.decode("utf-8", "replace").strip().splitlines()
    return lines[0].strip() if lines else "unknown (no output)"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def os_name():
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "unknown"


def machine_facts(programs):
    folder = tempfile.gettempdir()
    uname = os.uname()
    facts = [
        ("CPU", cpu_model()),
        ("CPUs", str(os.cpu_count())),
        ("operating system", os_name()),
        ("kernel", "%s %s %s" % (uname.sysname, uname.release, uname.machine)),
        ("Linux compiler", first_line(["g++", "--version"])),
        ("Windows compiler", first_line(["x86_64-w64-mingw32-g++-posix", "--version"])),
        ("Wine", first_line(["wine", "--version"])),
        ("history files", "in %s, file system %s" % (
            folder, first_line(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", folder]))),
    ]
    for program in programs:
        command, env = program_command(program)
        facts.append(("program (%s)" % platform_of(program), "`%s`, %s" % (
            os.path.relpath(os.path.abspath(program), REPOSITORY), first_line(command + ["--version"], env))))
    return facts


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


def loop_times(figures):
    """Shortest, median and longest busy loop in ms, and how many loops gave them."""
    loops = [n / 1000 for n in first_attempt_numbers(figures)]
    return min(loops), statistics.median(loops), max(loops), len(loops)


def loop_section(programs, results):
    out = ["## The busy loop", "",
           "The first attempt of a request takes the busy loop's duration in whole microseconds, and the "
           "range %d..%d hands it out unchanged. Of %s numbers drawn in that range, the ones that the first "
           "attempt gave (the history index grew by exactly 1) are the loop's durations:" %
           (LOOP_RUN[0], LOOP_RUN[1], "{:,}".format(LOOP_RUN[2])), "",
           "| platform | loops | shortest | median | longest | time per number in that run |",
           "|---|--:|--:|--:|--:|--:|"]
    for program in programs:
        figures = results[program][LOOP_RUN[:2]]
        shortest, median, longest, loops = loop_times(figures)
        out.append("| %s | {:,} | %.2f ms | %.2f ms | %.2f ms | %.2f ms |".format(loops) % (
            platform_of(program), shortest, median, longest, figures["seconds_per_number"] * 1e3))
    return out


def listed(items):
    return ", ".join(items[:-1]) + " and " + items[-1] if len(items) > 1 else items[0]


def spread(f):
    """The most and least frequent values of a small range, or the spread of the counts."""
    counts = f["counts"]
    expected = "expected %s" % ("%.1f" % f["expected"]).rstrip("0").rstrip(".")
    if f["width"] > 10:
        return "counts from %d to %d per value, %s" % (min(counts), max(counts), expected)
    most, least = counts.index(max(counts)), counts.index(min(counts))
    return "%d came %d times and %d %d times, %s" % (
        f["low"] + most, counts[most], f["low"] + least, counts[least], expected)


def range_meaning(figures_list, loop_median):
    """Sentences read off the table; they hold for the figures as measured."""
    uneven = [f for f in figures_list if f["p_value"] < 0.01]
    too_even = [f for f in figures_list if f["p_value"] > 0.99]
    sentences = []
    if uneven:
        sentences.append("Uneven beyond chance (p < 0.01): %s." % listed(
            ["%s (%s; %s)" % (range_name(f), p_is(f["p_value"]), spread(f)) for f in uneven]))
    else:
        sentences.append("No range's counts are uneven beyond chance: every p-value is 0.01 or more.")
    if too_even:
        sentences.append("More even than independent draws would usually be (p > 0.99): %s." % listed(
            [range_name(f) for f in too_even]))
    sentences.append(beyond_fair(
        figures_list, "lag-1 correlation", "%+.3f",
        lambda f: (f["correlation"] or 0, f["fair_correlation"] or 0, 1 / math.sqrt(f["pairs"]))))
    sentences.append(beyond_fair(
        figures_list, "mean of the attempts per number", "%.3f",
        lambda f: (f["attempts_mean"], f["fair_attempts"], f["fair_attempts_deviation"] / math.sqrt(f["drawn"]))))
    sentences.append(beyond_fair(
        figures_list, "share of numbers equal to the one before", "%.2f %%", equal_shares))
    per_attempt = [f["seconds_per_number"] * 1e3 / f["attempts_mean"] for f in figures_list]
    sentences.append("The time per number divided by the attempts per number lies between %.1f and %.1f ms, "
                     "against a median busy loop of %.2f ms." % (min(per_attempt), max(per_attempt), loop_median))
    return " ".join(sentences)


def equal_shares(f):
    # A share the fair source never showed still gets a spread, of one in FAIR_NUMBERS.
    share = max(f["fair_equal"], 1 / FAIR_NUMBERS)
    return (100 * f["equal"] / f["pairs"], 100 * f["fair_equal"],
            100 * math.sqrt(share * (1 - share) / f["pairs"]))


def beyond_fair(figures_list, what, form, figure):
    """Names the ranges whose figure lies more than three standard errors from
    the fair source's; FIGURE gives a range's figure, the fair one and the error."""
    apart = []
    for f in figures_list:
        value, fair, unit = figure(f)
        if abs(value - fair) > 3 * unit:
            apart.append("%s (%s against %s)" % (range_name(f), form % value, form % fair))
    if not apart:
        return "In every range the %s is within three standard errors of the fair source's." % what
    return "The %s differs from the fair source's by more than three standard errors in %s." % (
        what, listed(apart))


def wide_section(platform, f, loop_median):
    """The quartiles of the wide range beside the fair source's."""
    low = f["low"]
    tenth = low + f["width"] // 10 - 1

    def share_in_tenth(numbers):
        return 100 * sum(1 for n in numbers if n <= tenth) / len(numbers)

    def row(name, numbers, quartiles):
        q1, median, q3 = quartiles
        return (f"| {name} | {len(numbers):,} | {q1:,.0f} | {median:,.0f} | {q3:,.0f} "
                f"| {share_in_tenth(numbers):.1f} % |")

    median, fair_median = f["quartiles"][1], f["fair_quartiles"][1]
    return [f"### {platform}: the wide range {range_name(f)}", "",
            f"| | numbers | lower quartile | median | upper quartile | in {low}..{tenth:,} |",
            "|---|--:|--:|--:|--:|--:|",
            row("rand_val", f["numbers"], f["quartiles"]),
            row("fair source", f["fair_numbers"], f["fair_quartiles"]), "",
            f"Half of the program's numbers are at most {median:,.0f}, half of the fair source's at most "
            f"{fair_median:,.0f}; {share_in_tenth(f['numbers']):.1f} % of the program's lie in the lowest tenth "
            f"of the range, against {share_in_tenth(f['fair_numbers']):.1f} % of the fair source's. The median "
            f"less the lower bound, {median - low:,.0f}, compares with the median busy loop of "
            f"{loop_median * 1000:,.0f} microseconds above.", ""]


def platform_section(program, figures, pictures):
    platform = platform_of(program)
    ranges = [figures[run[:2]] for run in RANGE_RUNS]
    loop_median = loop_times(figures[LOOP_RUN[:2]])[1]
    out = ["## %s" % platform, "", range_table(ranges), "", range_meaning(ranges, loop_median), ""]
    out.extend(wide_section(platform, figures[WIDE_RUN[:2]], loop_median))
    out.extend(["### %s: counts per value" % platform, ""])
    for name, key in pictures:
        out.append("![%s, %d..%d](%s/%s)" % (platform, key[0], key[1], PICTURES_NAME, name))
    out.append("")
    return out


COLUMNS = """\
## The columns

- range: the two bounds typed.
- numbers: how many numbers one session drew.
- chi-square (df): compares the counts per value with equal counts; df, the
  degrees of freedom, is the number of values less one.
- p-value: the chance that independent fair draws give counts at least this
  uneven. Below 0.01 the counts are uneven beyond chance; near 1 they are
  more even than independent draws usually are.
- attempts per number: draws (one busy loop each) per number handed out, read
  from the growth of the history file's index: the mean and the largest.
- time per number: from the first number's appearance to the last's, divided
  by the numbers in between, so start-up (Wine's included) does not count.
- lag-1 correlation: the correlation of each number with the next, from -1
  to +1; 0 for independent draws.
- equal to the one before: the share of numbers equal to the number before
  them.
- fair source: the same figures of a simulated fair source, every value
  equally likely and each draw independent, through the same ring, which
  refuses the values of the last three draws (refused ones included),
  starting from the same history file, over {fair:,} numbers. In the
  pictures it draws as many numbers as the program did.

Under each table, a figure differs from the fair source's when it lies more
than three standard errors from it. The standard error is 1/sqrt(n) for the
lag-1 correlation of n numbers, the fair attempts' standard deviation over
sqrt(n) for the mean of the attempts, and sqrt(q(1 - q)/n) for a share equal
to the one before, where q is the fair source's share.
"""


def method_lines(history):
    return ["## How it is measured", "",
            "Each range is one session of the program in a new folder in the temporary folder, whose history "
            "file starts as `%s`: an index above 6 never wraps, so its growth is the number of attempts. The "
            "range is typed on a pipe, each further Enter is sent once the number before it has appeared and "
            "the history file has been read, and the numbers are read from the output. The two programs are "
            "measured by turns, range by range." % history, ""]


def docs_text(programs, results, facts, date, seconds, command, picture_names, speed):
    out = ["<!-- Written by bench/measure_program.py: do not edit by hand. "
           "To renew it, run from the top folder: %s -->" % command, "",
           "# Measured figures", "",
           "Measured on %s (UTC) by `bench/measure_program.py --write-docs`, which took %d min %02d s. "
           "The columns are explained at the end." % (date, seconds // 60, seconds % 60), "",
           "| machine | |", "|---|---|"]
    out.extend("| %s | %s |" % fact for fact in facts)
    out.append("")
    out.extend(loop_section(programs, results))
    out.append("")
    for program in programs:
        out.extend(platform_section(program, results[program], picture_names[program]))
    if speed:
        linux = [program for program in programs if slug_of(program) == "linux"][0]
        out.extend(speed_section(speed, loop_times(results[linux][LOOP_RUN[:2]])[1]))
        out.append("")
    out.append(COLUMNS.format(fair=FAIR_NUMBERS))
    out.extend(method_lines(DEFAULT_HISTORY))
    return "\n".join(out).rstrip("\n") + "\n"


def pictures_of(programs, results):
    """The SVG histograms by file name, and the names per program."""
    files, names = {}, {}
    for program in programs:
        names[program] = []
        for key in PICTURED_RANGES:
            name = "%s-%d-%d.svg" % (slug_of(program), key[0], key[1])
            files[name] = picture(platform_of(program), results[program][key])
            names[program].append((name, key))
    return files, names


def write_files(text, pictures):
    """Replaces the document and every picture beside it."""
    folder = os.path.join(os.path.dirname(DOCS_FILE), PICTURES_NAME)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.endswith(".svg"):
            os.remove(os.path.join(folder, name))
    for name, svg in pictures.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(svg)
    with open(DOCS_FILE, "w") as f:
        f.write(text)


def write_docs(programs, benchmark):
    """Measures both programs and writes the document and its pictures."""
    programs = sorted(programs, key=slug_of)
    command = "python3 bench/measure_program.py --write-docs %s" % " ".join(
        os.path.relpath(os.path.abspath(program), REPOSITORY) for program in programs)
    if benchmark:
        command += " --benchmark %s" % os.path.relpath(os.path.abspath(benchmark), REPOSITORY)
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    began = time.monotonic()
    facts = machine_facts(programs)
    results = measure_all(programs)
    speed = None
    if benchmark:
        speed = measure_speed([program for program in programs if slug_of(program) == "linux"][0], benchmark)
    seconds = int(time.monotonic() - began)
    # Everything is made before anything is replaced.
    pictures, names = pictures_of(programs, results)
    write_files(docs_text(programs, results, facts, date, seconds, command, names, speed), pictures)
    sys.stderr.write("wrote %s in %d min %02d s\n" % (os.path.relpath(DOCS_FILE), seconds // 60, seconds % 60))


def run_benchmark(benchmark, name, tmpdir, min_time):
    """One run of a Google Benchmark of rand_val_benchmark: its real time per
    iteration, in milliseconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([benchmark, "--benchmark_filter=^%s$" % name, "--benchmark_min_time=%g" % min_time,
                        "--benchmark_out=%s" % out.name, "--benchmark_out_format=json"],
                       env=dict(os.environ, TMPDIR=tmpdir), check=True, timeout=600,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run = json.load(out)["benchmarks"][0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale


def program_loop_ms(program, numbers):
    """The median busy loop of one session of the program, in milliseconds."""
    figures, failed = measure(program, numbers, LOOP_RUN[0], LOOP_RUN[1], DEFAULT_HISTORY)
    if failed:
        raise SessionError("%s: a request failed" % program)
    return statistics.median(first_attempt_numbers(figures)) / 1000


def copies_run(program, copies):
    """Copies of the program drawing COPY_NUMBERS numbers each from one
    history file at the same time: the wall time, the failure reports, the
    numbers shown and the history index's growth."""
    folder = tempfile.mkdtemp(prefix="rand_val_copies_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        first_index = history_index(folder)
        command, env = program_command(program)
        typed = b"%d\n%d\n" % LOOP_RUN[:2] + b"\n" * (COPY_NUMBERS - 1)
        began = time.monotonic()
        processes = [subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL) for _ in range(copies)]
        # All input at once, well within a pipe's buffer, so that the copies draw together.
        for process in processes:
            process.stdin.write(typed)
            process.stdin.close()
        outputs = []
        for process in processes:
            with process.stdout:
                outputs.append(process.stdout.read())
            process.wait(timeout=STALL_SECONDS)
        seconds = time.monotonic() - began
        failures = sum(any(mark in output for mark in FAILURE_MARKS) for output in outputs)
        shown = sum(len(NUMBER_PATTERN.findall(output)) for output in outputs)
        return seconds, failures, shown, history_index(folder) - first_index
    finally:
        shutil.rmtree(folder, ignore_errors=True)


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
        speed["copies"].append((copies_run(program, 1), copies_run(program, COPIES)))
    return speed


def span(values, form):
    low, high = min(values), max(values)
    return form % low if form % low == form % high else "%s to %s" % (form % low, form % high)


def speed_section(speed, loop_median_ms):
    out = ["## Speed of the Linux program", "",
           "### A request's own work", "",
           "`rand_val_benchmark`'s `BM_request_without_loop` times whole requests whose raw value takes no "
           "time: the history file's lock, read, decision and rewrite. %d runs per place:" % BENCHMARK_RUNS, "",
           "| history file | one request | share of the median busy loop (%.2f ms) |" % loop_median_ms,
           "|---|--:|--:|"]
    for label, runs in speed["request_us"].items():
        out.append("| %s | %s us | %s |" % (label, span(runs, "%.1f"),
                                           span([r / 1e3 / loop_median_ms * 100 for r in runs], "%.2f %%")))
    ratios = sorted(benchmark / program for benchmark, program in speed["loop_pairs"])
    out += ["", "### The benchmark's busy loop beside the program's", "",
            "The benchmark links the program's own code for the loop and the raw value. %d times by turns: the "
            "program's median loop over %d numbers of %d..%d, `BM_spin_delay` for half a second, the program "
            "again:" % (LOOP_PAIRS, LOOP_PAIR_NUMBERS, LOOP_RUN[0], LOOP_RUN[1]), "",
            "| | shortest | median | longest |", "|---|--:|--:|--:|",
            "| program's loop | %.2f ms | %.2f ms | %.2f ms |" % tuple(
                f([p for _, p in speed["loop_pairs"]]) for f in (min, statistics.median, max)),
            "| benchmark's loop | %.2f ms | %.2f ms | %.2f ms |" % tuple(
                f([b for b, _ in speed["loop_pairs"]]) for f in (min, statistics.median, max)),
            "| benchmark / program | %.3f | %.3f | %.3f |" % (ratios[0], statistics.median(ratios), ratios[-1]),
            "", "The spread of the ratio is the machine's: its loop time drifts from one second to the next."]
    out += ["", "### Copies side by side", "",
            "%d copies of the program, each drawing %d numbers of %d..%d from one history file at the same time, "
            "against one copy alone, %d rounds:" % (COPIES, COPY_NUMBERS, LOOP_RUN[0], LOOP_RUN[1], COPY_ROUNDS),
            "", "| round | one copy | %d copies | ratio | failure reports | numbers shown | index growth |" % COPIES,
            "|--:|--:|--:|--:|--:|--:|--:|"]
    for number, (one, many) in enumerate(speed["copies"], 1):
        out.append("| %d | %.2f s | %.2f s | %.2f | %d | %s | %s |" % (
            number, one[0], many[0], many[0] / one[0], many[1], "{:,}".format(many[2]), "{:,}".format(many[3])))
    lost = [many for _, many in speed["copies"] if many[3] < many[2]]
    out += ["", "The history index grows by one per attempt of any copy, so an index that grew less than the "
            "numbers shown would mean a lost update; %s." % ("none was lost" if not lost else
                                                               "%d rounds lost some" % len(lost))]
    return out


def measure(program, count, start, end, history, stream=False):
    """Draws and analyses one range; returns its figures and whether a request failed."""
    sys.stderr.write("%s: %d numbers from %d..%d\n" % (program, count, start, end))
    numbers, attempts, total_attempts, times, failed = run_session(program, count, start, end, history, stream)
    return analyse(start, end, history, numbers, attempts, total_attempts, times), failed


def measure_table(program, history, stream):
    """The --table mode: each range's report, then the table's rows."""
    rows = []
    for start, end, count in RANGE_RUNS:
        figures, failed = measure(program, count, start, end, history, stream)
        print(report(history, failed, figures) + "\n\n")
        sys.stdout.flush()
        if failed or figures["outside"]:
            return 1
        rows.append(figures)
    print(range_table(rows))
    return 0


def measure_one(program, count, start, end, history, stream):
    figures, failed = measure(program, count, start, end, history, stream)
    print(report(history, failed, figures))
    return 1 if failed or figures["outside"] else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", help="the built rand_val, or rand_val.exe (run under Wine)")
    parser.add_argument("count", nargs="?", type=int, help="numbers to draw")
    parser.add_argument("start", nargs="?", type=int, help="first bound")
    parser.add_argument("end", nargs="?", type=int, help="second bound")
    parser.add_argument("--history", default=DEFAULT_HISTORY, help="the history file's content at the start")
    parser.add_argument("--stream", action="store_true", help="send all line feeds at once")
    parser.add_argument("--table", action="store_true", help="measure the table's ranges with PROGRAM")
    parser.add_argument("--write-docs", nargs=2, metavar=("LINUX_PROGRAM", "WINDOWS_PROGRAM"),
                        help="measure both programs and rewrite docs/measurements.md")
    parser.add_argument("--benchmark", help="with --write-docs: the built rand_val_benchmark, for the speed section")
    args = parser.parse_args()
    programs = args.write_docs or [args.program]
    if programs == [None]:
        parser.error("give PROGRAM COUNT START END, PROGRAM --table, or --write-docs LINUX_PROGRAM WINDOWS_PROGRAM")
    for program in programs:
        if not os.path.exists(program):
            parser.error("no program at %s" % program)
    try:
        if args.write_docs:
            if args.benchmark and not os.path.exists(args.benchmark):
                parser.error("no benchmark at %s" % args.benchmark)
            if args.program is not None or args.table or args.stream or args.history != DEFAULT_HISTORY:
                parser.error("--write-docs takes the two programs and nothing else")
            if sorted(map(slug_of, programs)) != ["linux", "windows"]:
                parser.error("--write-docs needs the Linux program and a Windows .exe")
            write_docs(programs, args.benchmark)
            return 0
        if args.table:
            if args.count is not None:
                parser.error("--table takes PROGRAM alone")
            return measure_table(args.program, args.history, args.stream)
        if args.end is None:
            parser.error("give COUNT START END, --table or --write-docs")
        if args.count < 2 or abs(args.end - args.start) + 1 > 1000000 or args.start == args.end:
            parser.error("COUNT must be 2 or more and the range hold 2 to 1,000,000 numbers")
        return measure_one(args.program, args.count, args.start, args.end, args.history, args.stream)
    except SessionError as error:
        sys.stderr.write("%s\n" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
