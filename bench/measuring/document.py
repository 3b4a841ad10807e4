"""docs/measurements.md: the machine, the busy loop, each platform's table of
ranges with sentences read off it, the wide range, the pictures and the
speed section, written only once everything is measured."""

import datetime
import math
import os
import statistics
import sys
import tempfile
import time

from .pictures import picture
from .report import p_is, range_name, range_table
from .runs import (BENCHMARK_RUNS, COPIES, COPY_NUMBERS, COPY_ROUNDS, LOOP_PAIR_NUMBERS, LOOP_PAIRS, LOOP_RUN,
                   RANGE_RUNS, WIDE_RUN, measure_all, measure_speed)
from .sessions import DEFAULT_HISTORY, first_line, platform_of, program_command, slug_of
from .stats import FAIR_NUMBERS, loop_times

# This file is bench/measuring/document.py.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS_FILE = os.path.join(REPOSITORY, "docs", "measurements.md")
PICTURES_NAME = "measurements"
PICTURED_RANGES = [(0, 1), (0, 9), (0, 255), (0, 999)]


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
