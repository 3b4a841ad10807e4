"""Running the program: a piped session of the built program (under Wine for
a .exe) in a folder of its own, its history file read after each number;
copies drawing side by side from one history file; the benchmark's runs."""

import contextlib
import json
import os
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


@contextlib.contextmanager
def private_wine_prefix(program):
    """Runs the body with WINEPREFIX set to a copy of the Wine prefix that
    the Windows PROGRAM runs in, and yields the copy's path: its wineserver
    is this tool's alone (one that another program had started in the
    build's prefix would trace nothing, and serve others too). The copy goes
    once its server has ended, a few seconds after its last program."""
    prefix = program_command(program)[1]["WINEPREFIX"]
    saved = os.environ.get("WINEPREFIX")
    with tempfile.TemporaryDirectory(prefix="rand_val_prefix_") as folder:
        private = os.path.join(folder, "wine-prefix")
        shutil.copytree(prefix, private, symlinks=True)
        os.environ["WINEPREFIX"] = private
        try:
            yield private
        finally:
            if saved is None:
                del os.environ["WINEPREFIX"]
            else:
                os.environ["WINEPREFIX"] = saved
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=private), check=False,
                           timeout=120)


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


def benchmark_run(benchmark, name, tmpdir, min_time):
    """One run of the Google Benchmark NAME of rand_val_benchmark: its record
    in the JSON output, counters included."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([benchmark, "--benchmark_filter=^%s$" % name, "--benchmark_min_time=%g" % min_time,
                        "--benchmark_out=%s" % out.name, "--benchmark_out_format=json"],
                       env=dict(os.environ, TMPDIR=tmpdir), check=True, timeout=3600,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return json.load(out)["benchmarks"][0]


def run_benchmark(benchmark, name, tmpdir, min_time):
    """One run of a Google Benchmark of rand_val_benchmark: its real time per
    iteration, in milliseconds."""
    run = benchmark_run(benchmark, name, tmpdir, min_time)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale


def run_benchmarks(benchmark, pattern, tmpdir, min_time, repetitions):
    """Repetitions of the benchmarks of rand_val_benchmark that the regular
    expression PATTERN selects, in random interleaving: {name: [real time
    per iteration in milliseconds, one per repetition]}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([benchmark, "--benchmark_filter=%s" % pattern, "--benchmark_min_time=%g" % min_time,
                        "--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true",
                        "--benchmark_out=%s" % out.name, "--benchmark_out_format=json"],
                       env=dict(os.environ, TMPDIR=tmpdir), check=True, timeout=3600,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs = json.load(out)["benchmarks"]
    times = {}
    for run in runs:
        if run.get("run_type") == "iteration":
            if run.get("error_occurred"):
                raise SessionError("%s: %s" % (run["run_name"], run.get("error_message", "failed")))
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
            times.setdefault(run["run_name"], []).append(run["real_time"] * scale)
    return times


def load_average():
    """The machine's load averages over 1, 5 and 15 minutes, as uptime shows them."""
    return os.getloadavg()


def copies_run(program, copies, start, end, numbers):
    """COPIES copies of the program drawing NUMBERS numbers each of
    START..END from one history file at the same time: the wall time, the
    failure reports, the numbers shown and the history index's growth."""
    folder = tempfile.mkdtemp(prefix="rand_val_copies_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        first_index = history_index(folder)
        command, env = program_command(program)
        typed = b"%d\n%d\n" % (start, end) + b"\n" * (numbers - 1)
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
