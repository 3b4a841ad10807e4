#!/usr/bin/env python3
"""Measures the numbers of the built program itself, the Linux program or the
Windows .exe under Wine, through a piped session: the range on standard input,
then one line feed (Enter) per further number.

    measure_program.py PROGRAM COUNT START END [--history TEXT] [--stream]
    measure_program.py PROGRAM --table
    measure_program.py --write-docs LINUX_PROGRAM WINDOWS_PROGRAM [--benchmark BENCHMARK]
        [--request-timing TIMING] [--before REVISION]
    measure_program.py --renew-wine-speed LINUX_PROGRAM WINDOWS_PROGRAM --request-timing TIMING [--before REVISION]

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
built bench/rand_val_benchmark) it adds the speed of the Linux program: the
busy loop's forms and its placement inside and across a 64-byte line, a
request's own work beside the floor of its file work, a rewrite with and
without an fdatasync, the benchmark's loop beside the program's, and copies
of the program drawing from one history file side by side. It counts the
calls that each program makes per number (system calls with strace, Win32
calls and wineserver requests with Wine's +relay and +server traces) and
times each number beyond its loop; with --before, it builds the programs of
that earlier commit from `git archive` and counts and times them beside.
With --request-timing (the Windows build's bench/rand_val_request_timing.exe)
it adds the Windows program's speed under Wine, side by side in one run: the
queries that a check of the history file could make, a request's own work
beside the floor of its five calls (both timed with the program's own code),
and the time per attempt of the numbers of a script (PROGRAM -n N 0 999999)
beside their busy loop, the Linux program's beside; with --before, the
earlier commit's code is timed by turns with this tree's.
Every table has the machine's load beside it. The run takes about fifteen to
twenty minutes; if a session fails, nothing is written. From the top folder,
once both builds and the Wine prefix are there:

    python3 bench/measure_program.py --write-docs build/default/rand_val build/windows/rand_val.exe \
        --benchmark build/default/bench/rand_val_benchmark \
        --request-timing build/windows/bench/rand_val_request_timing.exe --before COMMIT

--renew-wine-speed measures that section alone, in about two minutes, and
replaces it in docs/measurements.md (or puts it before "The columns"),
keeping the rest of the file as it is.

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

The code is in the package measuring/ beside this file, one module per job.
"""

import sys

from measuring.cli import main

if __name__ == "__main__":
    sys.exit(main(__doc__.split("\n\n")[0]))
