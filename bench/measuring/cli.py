"""The command line: one range, the table's ranges, or the document."""

import argparse
import os
import sys
import tempfile

from . import wine_speed
from .calls import build_revision
from .document import DOCS_FILE, REPOSITORY, short_revision, write_docs
from .report import range_table, report
from .runs import RANGE_RUNS, measure
from .sessions import DEFAULT_HISTORY, SessionError, slug_of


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


def main(description):
    """Runs the command line; DESCRIPTION heads its help. Returns the exit status."""
    parser = argparse.ArgumentParser(description=description)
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
    parser.add_argument("--before", metavar="REVISION",
                        help="with --write-docs or --renew-wine-speed: an earlier commit whose programs are built "
                             "and measured beside")
    parser.add_argument("--renew-wine-speed", nargs=2, metavar=("LINUX_PROGRAM", "WINDOWS_PROGRAM"),
                        help="measure and rewrite only the section on the Windows program's speed under Wine")
    parser.add_argument("--request-timing", metavar="TIMING",
                        help="with --write-docs or --renew-wine-speed: the built rand_val_request_timing.exe")
    args = parser.parse_args()
    if args.renew_wine_speed:
        return renew_wine_speed(parser, args)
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
                parser.error("--write-docs takes the two programs, --benchmark, --request-timing and --before, "
                             "and nothing else")
            if sorted(map(slug_of, programs)) != ["linux", "windows"]:
                parser.error("--write-docs needs the Linux program and a Windows .exe")
            if args.request_timing and not os.path.exists(args.request_timing):
                parser.error("no timing program at %s" % args.request_timing)
            write_docs(programs, args.benchmark, args.before, args.request_timing)
            return 0
        if args.before or args.request_timing:
            parser.error("--before and --request-timing go with --write-docs or --renew-wine-speed")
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


def renew_wine_speed(parser, args):
    """The --renew-wine-speed mode: only that section of the document is
    measured and rewritten."""
    programs = args.renew_wine_speed
    if args.program is not None or args.table or args.stream or args.benchmark or args.write_docs:
        parser.error("--renew-wine-speed takes the two programs, --request-timing and --before, and nothing else")
    if sorted(map(slug_of, programs)) != ["linux", "windows"]:
        parser.error("--renew-wine-speed needs the Linux program and a Windows .exe")
    if not args.request_timing:
        parser.error("--renew-wine-speed needs --request-timing")
    for program in programs + [args.request_timing]:
        if not os.path.exists(program):
            parser.error("no program at %s" % program)
    command = "python3 bench/measure_program.py --renew-wine-speed %s --request-timing %s" % (
        " ".join(os.path.relpath(os.path.abspath(program), REPOSITORY) for program in sorted(programs, key=slug_of)),
        os.path.relpath(os.path.abspath(args.request_timing), REPOSITORY))
    try:
        before = None
        with tempfile.TemporaryDirectory(prefix="rand_val_before_") as folder:
            earlier = None
            if args.before:
                command += " --before %s" % args.before
                before = short_revision(args.before)
                earlier = dict(zip(("linux", "windows"), build_revision(REPOSITORY, before, folder)))
            wine_speed.renew(DOCS_FILE, programs, args.request_timing, command, before, earlier)
    except SessionError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    sys.stderr.write("renewed the section %r of %s\n" % (wine_speed.HEADING, os.path.relpath(DOCS_FILE)))
    return 0
