"""docs/measurements.md: the machine, the busy loop, each platform's table of
ranges with sentences read off it, the wide range, the pictures and the
speed section, written only once everything is measured."""

import datetime
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from .calls import COUNTED_NUMBERS, COUNTED_RANGE, build_revision
from .pictures import picture
from .report import p_is, range_name, range_table
from .runs import (BEYOND_NUMBERS, BEYOND_ROUNDS, COPIES, COPY_NUMBERS, COPY_ROUNDS, FLOOR_REPETITIONS,
                   FLOOR_SECONDS, FORM_SECONDS, LOOP_PAIR_NUMBERS, LOOP_PAIRS, LOOP_RUN, RANGE_RUNS,
                   REWRITE_REPETITIONS, REWRITE_SECONDS, WIDE_RUN, measure_all, measure_calls, measure_speed)
from .sessions import DEFAULT_HISTORY, SessionError, first_line, platform_of, program_command, slug_of
from .stats import FAIR_NUMBERS, loop_times
from .wine_speed import measure_wine_speed, section_lines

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


def load_text(load):
    return "%.2f, %.2f, %.2f" % tuple(load)


def load_line(before, after):
    """The machine's load beside a table: uptime's averages before and after it was measured."""
    return "Machine load (uptime's averages over 1, 5 and 15 minutes) before: %s; after: %s." % (
        load_text(before), load_text(after))


def rows_load_line(figures_list):
    """The load beside a table whose rows were measured one by one."""
    loads = [f["load"] for f in figures_list]
    return load_line(loads[0][0], loads[-1][1]) + " The 1-minute average ran from %.2f to %.2f over its rows." % (
        min(min(before[0], after[0]) for before, after in loads),
        max(max(before[0], after[0]) for before, after in loads))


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
    out.extend(["", rows_load_line([results[program][LOOP_RUN[:2]] for program in programs])])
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
    out = ["## %s" % platform, "", range_table(ranges), "", rows_load_line(ranges), "",
           range_meaning(ranges, loop_median), ""]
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


def docs_text(programs, results, facts, date, seconds, command, picture_names, speed, calls, wine=None):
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
    if calls:
        out.extend(calls_section(*calls))
        out.append("")
    # The Windows program's speed under Wine (wine_speed.py), with --request-timing.
    if wine:
        out.extend(section_lines(wine, command, calls[-1] if calls else None))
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


# A section that another tool writes into the document (the mutation table
# of tests/mutation/mutate.py), kept as it is when the rest is renewed.
KEPT_BEGIN = "<!-- mutation table: begin -->"
KEPT_END = "<!-- mutation table: end -->"


def with_kept_section(text, old_text):
    """The new text with the old text's kept section, if it has one, at
    its end."""
    begin = old_text.find(KEPT_BEGIN)
    end = old_text.find(KEPT_END, begin)
    if begin < 0 or end < 0:
        return text
    return text.rstrip("\n") + "\n\n" + old_text[begin:end + len(KEPT_END)] + "\n"


def write_files(text, pictures):
    """Replaces the document, but for its kept section, and every picture
    beside it."""
    folder = os.path.join(os.path.dirname(DOCS_FILE), PICTURES_NAME)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.endswith(".svg"):
            os.remove(os.path.join(folder, name))
    for name, svg in pictures.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(svg)
    old_text = ""
    if os.path.exists(DOCS_FILE):
        with open(DOCS_FILE, encoding="utf-8") as f:
            old_text = f.read()
    with open(DOCS_FILE, "w", encoding="utf-8") as f:
        f.write(with_kept_section(text, old_text))


def short_revision(revision):
    """The revision's short commit name."""
    found = subprocess.run(["git", "-C", REPOSITORY, "rev-parse", "--short", revision + "^{commit}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if found.returncode != 0:
        raise SessionError("no commit %s in %s" % (revision, REPOSITORY))
    return found.stdout.decode().strip()


def write_docs(programs, benchmark, before=None, timing=None):
    """Measures both programs, and with BEFORE the programs of that earlier
    revision beside them (built here), and writes the document and its
    pictures; with TIMING (rand_val_request_timing.exe), the section on the
    Windows program's speed under Wine too."""
    programs = sorted(programs, key=slug_of)
    command = "python3 bench/measure_program.py --write-docs %s" % " ".join(
        os.path.relpath(os.path.abspath(program), REPOSITORY) for program in programs)
    if benchmark:
        command += " --benchmark %s" % os.path.relpath(os.path.abspath(benchmark), REPOSITORY)
    if timing:
        command += " --request-timing %s" % os.path.relpath(os.path.abspath(timing), REPOSITORY)
    if before:
        command += " --before %s" % before
        before = short_revision(before)
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    began = time.monotonic()
    facts = machine_facts(programs)
    results = measure_all(programs)
    speed = None
    if benchmark:
        speed = measure_speed([program for program in programs if slug_of(program) == "linux"][0], benchmark)
    with tempfile.TemporaryDirectory(prefix="rand_val_before_") as folder:
        earlier = dict(zip(("linux", "windows"), build_revision(REPOSITORY, before, folder))) if before else None
        calls = measure_calls(programs, earlier) + (before,)
        wine = measure_wine_speed(programs, timing, earlier) if timing else None
    seconds = int(time.monotonic() - began)
    # Everything is made before anything is replaced.
    pictures, names = pictures_of(programs, results)
    write_files(docs_text(programs, results, facts, date, seconds, command, names, speed, calls, wine), pictures)
    sys.stderr.write("wrote %s in %d min %02d s\n" % (os.path.relpath(DOCS_FILE), seconds // 60, seconds % 60))


def span(values, form):
    low, high = min(values), max(values)
    return form % low if form % low == form % high else "%s to %s" % (form % low, form % high)


# The loops that BM_loop_forms_by_turns runs, by its counters' names.
FORMS = [
    ("spin_delay", "the program's loop: `for (int32_t value; (value = counter) < spin_steps;) "
                   "{ counter = value + 1; }`"),
    ("test_then_increment", "the program's loop before: `while (counter < spin_steps) { counter = counter + 1; }`"),
    ("do_while_increment", "`if (counter < spin_steps) { do { } while (++counter < spin_steps); }`"),
    ("not_equal", "`for (int32_t value; (value = counter) != spin_steps;) { counter = value + 1; }`"),
    ("body_at_0", "g++'s instructions of the program's loop, the body 0 bytes into a 64-byte line"),
    ("body_at_56", "the same, the body 56 bytes into a line, so that it crosses into the next"),
]


def median_of(times, name):
    return statistics.median(times[name])


def forms_lines(forms):
    run, before, after = forms
    out = ["### The busy loop's forms and placement", "",
           "Each form loads the volatile counter, compares it with 10,000,000, adds one and stores it in every "
           "step, and each function starts a 64-byte line as the program's does; the loop's placement test "
           "checks that each form's body lies inside a line and that the copy 56 bytes in crosses one. Built by "
           "the Linux compiler above. `BM_loop_forms_by_turns` runs every loop once per round, one after another "
           "and starting with the next one each round, so that the machine's changes of speed, which come every "
           "few seconds, fall on all alike; %s rounds in %g s:" % ("{:,}".format(run["iterations"]), FORM_SECONDS),
           "", "| loop | written | median time | median of its time over the program's loop's, round by round |",
           "|---|---|--:|--:|"]
    for name, text in FORMS:
        if name + "_ms" in run:
            out.append("| `%s` | %s | %.2f ms | %.3f |" % (name, text, run[name + "_ms"], run[name + "_ratio"]))
    if "body_at_0_ratio" in run and "body_at_56_ratio" in run:
        out += ["", "The same body across a line took %.2f times as long as inside one." % (
            run["body_at_56_ratio"] / run["body_at_0_ratio"])]
    out += ["", load_line(before, after)]
    return out


def floor_lines(floors, loop_median_ms):
    out = ["### A request's own work beside its floor", "",
           "`BM_request_without_loop` times whole requests whose raw value takes no time: the history file's "
           "look-up, locks, checks, read, decision and rewrite. `BM_request_floor/bare` times the same file work "
           "in five system calls, without the request's checks: open the file, take flock, read it, write as "
           "many bytes over it, close it. `BM_request_floor/checked` adds the three calls of the checks, each as "
           "cheap as it can be had: the record lock beside flock, the file's status after the lock (statx of "
           "the type, inode, links and size), and the look at the name that checks it still leads to the file. "
           "%d repetitions of %g s each, in random interleaving, per place; the medians:" % (
               FLOOR_REPETITIONS, FLOOR_SECONDS), "",
           "| history file | floor | floor with the checks | request's own work | own work / floor | "
           "own work / floor with the checks | own work / median busy loop (%.2f ms) |" % loop_median_ms,
           "|---|--:|--:|--:|--:|--:|--:|"]
    loads = []
    for label, (times, before, after) in floors.items():
        floor, checked = median_of(times, "BM_request_floor/bare"), median_of(times, "BM_request_floor/checked")
        own = median_of(times, "BM_request_without_loop")
        out.append("| %s | %.2f us | %.2f us | %.2f us | %.2f | %.2f | %.3f %% |" % (
            label, floor * 1e3, checked * 1e3, own * 1e3, own / floor, own / checked, own / loop_median_ms * 100))
        loads.append("%s: %s" % (label, load_line(before, after)))
    return out + [""] + loads


def rewrite_lines(rewrites):
    out = ["### A rewrite with and without fdatasync", "",
           "`BM_history_rewrite/plain` opens, locks, reads and rewrites the history file with the program's own "
           "code, the text as long as before; `BM_history_rewrite/fdatasync` does the same and an fdatasync before "
           "the close. The program syncs only where the file grows or is longer than a sector, never for a text "
           "as long as the one before: the file's safety against a power cut costs the steady state nothing. "
           "%d repetitions of %g s each, in random interleaving, per place; the medians:" % (
               REWRITE_REPETITIONS, REWRITE_SECONDS), "",
           "| history file | rewrite | with fdatasync | ratio |", "|---|--:|--:|--:|"]
    loads = []
    for label, (times, before, after) in rewrites.items():
        plain, synced = median_of(times, "BM_history_rewrite/plain"), median_of(times, "BM_history_rewrite/fdatasync")
        out.append("| %s | %.1f us | %.1f us | %.1f |" % (label, plain * 1e3, synced * 1e3, synced / plain))
        loads.append("%s: %s" % (label, load_line(before, after)))
    return out + [""] + loads


def speed_section(speed, loop_median_ms):
    out = ["## Speed of the Linux program", ""]
    out += forms_lines(speed["forms"]) + [""]
    out += floor_lines(speed["floor"], loop_median_ms) + [""]
    out += rewrite_lines(speed["rewrite"]) + [""]
    pairs, before, after = speed["loop_pairs"]
    ratios = sorted(benchmark / program for benchmark, program in pairs)
    out += ["### The benchmark's busy loop beside the program's", "",
            "The benchmark links the program's own code for the loop and the raw value. %d times by turns: the "
            "program's median loop over %d numbers of %d..%d, `BM_spin_delay` for half a second, the program "
            "again:" % (LOOP_PAIRS, LOOP_PAIR_NUMBERS, LOOP_RUN[0], LOOP_RUN[1]), "",
            "| | shortest | median | longest |", "|---|--:|--:|--:|",
            "| program's loop | %.2f ms | %.2f ms | %.2f ms |" % tuple(
                f([p for _, p in pairs]) for f in (min, statistics.median, max)),
            "| benchmark's loop | %.2f ms | %.2f ms | %.2f ms |" % tuple(
                f([b for b, _ in pairs]) for f in (min, statistics.median, max)),
            "| benchmark / program | %.3f | %.3f | %.3f |" % (ratios[0], statistics.median(ratios), ratios[-1]),
            "", "The spread of the ratio is the machine's: its loop time drifts from one second to the next.", "",
            load_line(before, after)]
    rounds, before, after = speed["copies"]
    out += ["", "### Copies side by side", "",
            "%d copies of the program, each drawing %d numbers of %d..%d from one history file at the same time, "
            "against one copy alone, %d rounds:" % (COPIES, COPY_NUMBERS, LOOP_RUN[0], LOOP_RUN[1], COPY_ROUNDS),
            "", "| round | one copy | %d copies | ratio | failure reports | numbers shown | index growth |" % COPIES,
            "|--:|--:|--:|--:|--:|--:|--:|"]
    for number, (one, many) in enumerate(rounds, 1):
        out.append("| %d | %.2f s | %.2f s | %.2f | %d | %s | %s |" % (
            number, one[0], many[0], many[0] / one[0], many[1], "{:,}".format(many[2]), "{:,}".format(many[3])))
    lost = [many for _, many in rounds if many[3] < many[2]]
    out += ["", "The history index grows by one per attempt of any copy, so an index that grew less than the "
            "numbers shown would mean a lost update; %s." % ("none was lost" if not lost else
                                                               "%d rounds lost some" % len(lost)), "",
            load_line(before, after)]
    return out


def count_text(count):
    return ("%.2f" % count).rstrip("0").rstrip(".")


def calls_table(columns, counts, kinds):
    """Rows of calls per number by kind and name, each version a column, with each kind's total."""
    out = ["| kind | call | %s |" % " | ".join(columns), "|---|---|%s" % ("--:|" * len(columns))]
    for kind in kinds:
        names = sorted({name for found in counts for k, name in found if k == kind})
        if not names:
            continue
        for name in names:
            out.append("| %s | %s | %s |" % (kind, name, " | ".join(count_text(found.get((kind, name), 0))
                                                                    for found in counts)))
        out.append("| **%s** | **all** | %s |" % (kind, " | ".join(
            "**%s**" % count_text(sum(c for (k, _), c in found.items() if k == kind)) for found in counts)))
    return out


def calls_section(found, beyond, before):
    versions = ["after"] + (["before"] if before else [])
    columns = ["this tree"] + (["commit %s" % before] if before else [])
    linux = [found[version]["linux"] for version in versions]
    windows = [found[version]["windows"] for version in versions]
    sessions = ("Each figure is the difference between a session of %d numbers and one of %d, over the "
                "difference, so that start-up and exit fall away; the range %d..%d, its input on a pipe all at "
                "once, its output on a pipe." % (COUNTED_NUMBERS + COUNTED_RANGE))
    out = ["## Calls per number", "",
           "What each program asks of the system for one number: one request, whose first attempt nearly always "
           "succeeds in this range, and its texts (the number, the question after it). %s%s" % (
               sessions, (" The programs of commit %s were built by the tool from `git archive` beside this "
                          "tree's." % before) if before else ""), "",
           "### Linux: system calls per number", "", "Counted with `strace -f`:", ""]
    out += calls_table(columns, linux, ["history file", "texts", "input", "other"])
    out += ["", "### Windows under Wine: Win32 calls per number", "",
            "The calls of the program's own code into Windows, counted with `WINEDEBUG=+relay` (the C runtime's "
            "own calls left out):", ""]
    out += calls_table(columns, [w["calls"] for w in windows], ["history file", "clock", "texts", "keys", "other"])
    out += ["", "The same on a console (a pseudo-terminal, which Wine makes the program's console), the range "
            "typed and an Enter given once each question shows:", ""]
    out += calls_table(columns, [w["console_calls"] for w in windows], ["history file", "clock", "texts", "keys",
                                                                        "other"])

    def per_text(calls, texts):
        return count_text(sum(c for (k, _), c in calls.items() if k == "texts") / texts)

    out += ["", "Texts per number: %s on a pipe, %s on the console. Win32 calls per text on a pipe: %s; on the "
            "console: %s (%s)." % (
                " and ".join(count_text(w["texts"]) for w in windows),
                " and ".join(count_text(w["console_texts"]) for w in windows),
                " and ".join(per_text(w["calls"], w["texts"]) for w in windows),
                " and ".join(per_text(w["console_calls"], w["console_texts"]) for w in windows),
                ", ".join(columns)), "",
        "Wineserver requests of the program's thread per number, counted with `WINEDEBUG=+server` (Wine's "
        "device and service processes make more of their own, not counted):", "",
        "| request | %s |" % " | ".join(columns), "|---|%s" % ("--:|" * len(columns))]
    requests = sorted({name for w in windows for name in w["server"]})
    for name in requests:
        out.append("| %s | %s |" % (name, " | ".join(count_text(w["server"].get(name, 0)) for w in windows)))
    out.append("| **all** | %s |" % " | ".join("**%s**" % count_text(sum(w["server"].values())) for w in windows))
    times, load_before, load_after = beyond
    out += ["", "### Time per number beyond its loop", "",
            "%d rounds by turns of a session of %d numbers of %d..%d with each program: from one number's "
            "appearance to the next, less the later number's busy loop (its value in microseconds, for the "
            "numbers that one attempt gave). It holds the request's own work, the texts, the reading of the "
            "Enter and the measuring tool's own reply. The median of each round:" % (
                BEYOND_ROUNDS, BEYOND_NUMBERS, LOOP_RUN[0], LOOP_RUN[1]), "",
            "| platform | %s |" % " | ".join(columns), "|---|%s" % ("--:|" * len(columns))]
    for platform in ("linux", "windows"):
        out.append("| %s | %s |" % ("Linux" if platform == "linux" else "Windows under Wine", " | ".join(
            ", ".join("%.2f" % t for t in times[(version, platform)]) + " ms" for version in versions)))
    out += ["", load_line(load_before, load_after)]
    return out
