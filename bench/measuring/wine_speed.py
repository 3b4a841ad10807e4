"""The Windows program's speed under Wine, side by side in one run: the
queries that a check of the history file could make and a request's own
work beside the floor of its five calls, timed by rand_val_request_timing.exe
with the program's own code, and the time per attempt of the numbers of a
script beside their busy loop, the Linux program's beside; with an earlier
revision's programs by turns. Its section of docs/measurements.md is written
in the whole document or renewed alone, the rest of the file kept."""

import datetime
import json
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from .sessions import (DEFAULT_HISTORY, HISTORY_NAME, STALL_SECONDS, SessionError, load_average, private_wine_prefix,
                       program_command, read_history, slug_of)

HEADING = "## Speed of the Windows program under Wine"
# Where the section goes when the document has none.
FOLLOWING_HEADING = "## The columns"
QUERY_ROUNDS = 300
REQUEST_REPETITIONS, REQUEST_ROUNDS = 6, 1000
SCRIPT_ROUNDS, SCRIPT_NUMBERS, SCRIPT_RANGE = 5, 200, (0, 999999)

# What each query of the timing program gives, by its name there.
QUERIES = [
    ("GetFileInformationByHandle", "the volume's serial number, the file's index, size, links and attributes "
                                   "(the check's query before)"),
    ("GetFileInformationByHandleEx(FileIdInfo)", "the volume's serial number and a 128-bit file ID"),
    ("GetVolumeInformationByHandleW", "the volume's serial number"),
    ("GetFinalPathNameByHandleW(VOLUME_NAME_NT)", "the volume's device name and the path"),
    ("NtQueryObject(ObjectNameInformation)", "the handle's name: under Wine the drive and path"),
    ("NtQueryInformationFile(FileInternalInformation)", "the file's index"),
    ("GetFileInformationByHandleEx(FileStandardInfo)", "the size, the links, whether a folder"),
    ("GetFileInformationByHandleEx(FileAttributeTagInfo)", "the attributes and the reparse tag"),
    ("GetFileType", "whether a disk file"),
    ("first query on a new handle", "FileAttributeTagInfo, the first query made on a handle"),
]


def timing_run(timing, mode, rounds):
    """One run of the timing program under Wine, in a new folder with a
    history file: its JSON, each name's times in microseconds."""
    folder = tempfile.mkdtemp(prefix="rand_val_timing_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        command, env = program_command(timing)
        result = subprocess.run(command + [mode, str(rounds)], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1200, check=False)
        if result.returncode != 0:
            raise SessionError("%s %s: status %d: %s" % (timing, mode, result.returncode,
                                                         result.stderr.decode("utf-8", "replace").strip()))
        return json.loads(result.stdout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def with_load(measuring):
    before = load_average()
    result = measuring()
    return result, before, load_average()


def request_repetitions(timings):
    """{version: [(median floor, median request), one per repetition]}, the
    versions' timing programs run by turns."""
    found = {version: [] for version, _ in timings}
    for repetition in range(REQUEST_REPETITIONS):
        for version, timing in timings:
            sys.stderr.write("a request beside its floor under Wine, repetition %d/%d, %s\n" % (
                repetition + 1, REQUEST_REPETITIONS, version))
            times = timing_run(timing, "request", REQUEST_ROUNDS)
            found[version].append((statistics.median(times["floor_us"]), statistics.median(times["request_us"])))
    return found


def script_session(program, numbers=SCRIPT_NUMBERS):
    """One script session, PROGRAM -n NUMBERS 0 999999 in a new folder with
    the history file: (time per attempt, median busy loop) in microseconds.
    The attempts are the history index's growth from the first number whose
    index could be read (the file still holding it when it appeared) to the
    last; a first attempt's number is its loop in microseconds, and the first
    attempts' numbers are those below three times the median number, a
    later attempt's being ten or more times its loop."""
    folder = tempfile.mkdtemp(prefix="rand_val_script_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        command, env = program_command(program)
        process = subprocess.Popen(command + ["-n", str(numbers), str(SCRIPT_RANGE[0]), str(SCRIPT_RANGE[1])],
                                   cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        drawn, times, start, output = [], [], None, b""
        try:
            while True:
                ready, _, _ = select.select([process.stdout], [], [], STALL_SECONDS)
                if not ready:
                    raise SessionError("%s: no number for %d s" % (program, STALL_SECONDS))
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                now = time.monotonic()
                output += chunk
                *lines, output = output.split(b"\n")
                drawn.extend(int(line) for line in lines)
                times.extend(now for _ in lines)
                if start is None and lines:
                    # The program spins for the next number meanwhile, and
                    # rewrites the file only at that number's end.
                    history = read_history(folder)
                    if history is not None and history[0][history[1] % 3] == drawn[-1]:
                        start = (len(drawn) - 1, history[1])
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
        history = read_history(folder)
        if process.returncode != 0 or len(drawn) != numbers or history is None:
            raise SessionError("%s: the script ended with status %d after %d numbers: %s" % (
                program, process.returncode, len(drawn), process.stderr.read().decode("utf-8", "replace")))
        if start is None or start[0] > numbers // 2:
            raise SessionError("%s: the history file never held the number just shown" % program)
        first, first_index = start
        loops = [n for n in drawn if n < 3 * statistics.median(drawn)]
        return (times[-1] - times[first]) * 1e6 / (history[1] - first_index), statistics.median(loops)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def script_rounds(programs):
    """{label: [(time per attempt, loop), one per round]}, the programs by turns."""
    found = {label: [] for label, _ in programs}
    for script_round in range(SCRIPT_ROUNDS):
        for label, program in programs:
            sys.stderr.write("a script's time per attempt, round %d/%d, %s\n" % (script_round + 1, SCRIPT_ROUNDS,
                                                                                 label))
            found[label].append(script_session(program))
    return found


def compiler():
    """The C++ compiler that the Windows build's toolchain file names."""
    toolchain = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "cmake", "mingw-w64-x86_64.cmake")
    with open(toolchain) as f:
        return re.search(r"^set\(CMAKE_CXX_COMPILER (\S+)\)$", f.read(), re.M).group(1)


def build_request_timing(windows_program, out):
    """This tree's timing program linked with the code of an earlier
    revision's Windows program (built by calls.build_revision, whose source
    lies beside its build tree), so that both versions are timed alike."""
    tree = os.path.dirname(windows_program)
    source = os.path.join(os.path.dirname(tree), "source")
    timing_source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "windows_request_timing.cpp")
    libraries = [os.path.join(tree, "librand_val_%s.a" % name) for name in ("logic", "platform", "platform_file")]
    built = subprocess.run([compiler(), "-std=c++17", "-O2", "-static", "-I", os.path.join(source, "src"),
                            timing_source] + libraries + ["-ladvapi32", "-o", out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if built.returncode != 0:
        raise SessionError("the timing program does not build with the earlier revision's code:\n%s" %
                           built.stdout.decode("utf-8", "replace"))
    return out


def measure_wine_speed(programs, timing, earlier=None):
    """The section's figures for this tree's PROGRAMS (Linux and Windows)
    and its TIMING program, and, with EARLIER (by platform), an earlier
    revision's programs beside; all under Wine in a private prefix."""
    current = {slug_of(program): program for program in programs}
    with tempfile.TemporaryDirectory(prefix="rand_val_timing_before_") as folder:
        timings = [("after", timing)]
        scripts = [("Linux, this tree", current["linux"]), ("Windows under Wine, this tree", current["windows"])]
        if earlier:
            timings.append(("before", build_request_timing(earlier["windows"], os.path.join(folder, "timing.exe"))))
            scripts.append(("Windows under Wine, before", earlier["windows"]))
        with private_wine_prefix(current["windows"]):
            sys.stderr.write("the queries of a check under Wine\n")
            queries = with_load(lambda: timing_run(timing, "queries", QUERY_ROUNDS))
            requests = with_load(lambda: request_repetitions(timings))
            scripts = with_load(lambda: script_rounds(scripts))
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return {"date": date, "queries": queries, "requests": requests, "scripts": scripts}


def load_line(before, after):
    return "Machine load (uptime's averages over 1, 5 and 15 minutes) before: %s; after: %s." % tuple(
        "%.2f, %.2f, %.2f" % tuple(load) for load in (before, after))


def span(values, form):
    low, high = form % min(values), form % max(values)
    return low if low == high else "%s to %s" % (low, high)


def section_lines(figures, command, before=None):
    """The section's lines; BEFORE names the earlier commit, if any."""
    def named(label):
        return label.replace("before", "commit %s" % before) if before else label

    queries, load_before, load_after = figures["queries"]
    out = [HEADING, "",
           "<!-- Renewed by: %s -->" % command, "",
           "Measured on %s (UTC) by `bench/measure_program.py --renew-wine-speed`, in a copy of the build's Wine "
           "prefix whose wineserver is the tool's own. `rand_val_request_timing.exe`, which the Windows build "
           "makes beside the benchmark, links the program's own code." % figures["date"], "",
           "### The queries that a check of the file could make", "",
           "%d rounds by turns: each query on a new handle to the history file, opened as the program's look at "
           "the name opens it, after one first query; that first query timed too, in which Wine fetches the "
           "file's descriptor from the wineserver. The medians:" % QUERY_ROUNDS, "",
           "| query | what it gives | median time |", "|---|---|--:|"]
    for name, gives in QUERIES:
        out.append("| `%s` | %s | %.1f us |" % (name, gives, statistics.median(queries[name])))
    out += ["", load_line(load_before, load_after), ""]

    requests, load_before, load_after = figures["requests"]
    out += ["### A request's own work beside its floor", "",
            "`rand_val_request_timing.exe request`: by turns, a whole request whose raw value takes no time (the "
            "history file's look-up, locks, checks, read, decision and rewrite) and its floor, the same file work "
            "in the five calls it cannot do without: CreateFileW, LockFileEx, ReadFile, SetFilePointerEx with "
            "WriteFile, CloseHandle. %d repetitions of %s rounds each%s; each repetition's medians:" % (
                REQUEST_REPETITIONS, "{:,}".format(REQUEST_ROUNDS),
                ", this tree's code and commit %s's (linked into this tree's timing program) by turns" % before
                if len(requests) > 1 else ""), "",
            "| code | floor | request's own work | own work / floor, per repetition |", "|---|--:|--:|--:|"]
    for version, repetitions in requests.items():
        out.append("| %s | %s us | %s us | %s |" % (
            "this tree" if version == "after" else "commit %s" % before,
            span([floor for floor, _ in repetitions], "%.0f"), span([own for _, own in repetitions], "%.0f"),
            ", ".join("%.2f" % (own / floor) for floor, own in repetitions)))
    out += ["", load_line(load_before, load_after), ""]

    scripts, load_before, load_after = figures["scripts"]
    out += ["### Time per attempt in a script beside its loop", "",
            "%d rounds by turns of `PROGRAM -n %d %d %d` in a new folder whose history file starts as `%s`: the "
            "time from the first number's appearance to the last's over the attempts between them (the history "
            "index's growth), against the median busy loop of the same session, which the numbers of first "
            "attempts are, in microseconds. Per round:" % (
                SCRIPT_ROUNDS, SCRIPT_NUMBERS, SCRIPT_RANGE[0], SCRIPT_RANGE[1], DEFAULT_HISTORY), "",
            "| program | time per attempt | median loop | time per attempt / loop, per round |", "|---|--:|--:|--:|"]
    for label, rounds in scripts.items():
        out.append("| %s | %s ms | %s ms | %s |" % (
            named(label), span([per / 1e3 for per, _ in rounds], "%.2f"), span([loop / 1e3 for _, loop in rounds],
                                                                               "%.2f"),
            ", ".join("%.3f" % (per / loop) for per, loop in rounds)))
    out += ["", load_line(load_before, load_after)]
    return out


def replace_section(text, lines):
    """TEXT with the section replaced by LINES, from its heading to the next
    heading of its level; where there is none, put before FOLLOWING_HEADING,
    or at the end."""
    block = "\n".join(lines) + "\n\n"
    start = text.find("\n" + HEADING + "\n")
    if start >= 0:
        end = text.find("\n## ", start + 1)
        return text[:start + 1] + (block + text[end + 1:] if end >= 0 else block.rstrip("\n") + "\n")
    following = text.find("\n" + FOLLOWING_HEADING + "\n")
    if following >= 0:
        return text[:following + 1] + block + text[following + 1:]
    return text.rstrip("\n") + "\n\n" + block.rstrip("\n") + "\n"


def renew(docs_file, programs, timing, command, before=None, earlier=None):
    """Measures the section and replaces it in DOCS_FILE, the rest kept."""
    with open(docs_file) as f:
        text = f.read()
    figures = measure_wine_speed(programs, timing, earlier)
    with open(docs_file, "w") as f:
        f.write(replace_section(text, section_lines(figures, command, before)))
