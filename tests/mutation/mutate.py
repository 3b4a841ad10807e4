#!/usr/bin/env python3
"""Applies the faults of table.py one at a time to private copies of the
source tree, builds the Linux and, where a fault applies to it, the Windows
program with their tests, runs the suites, and reports each fault as killed
(by which test), survived or build-failed.

    python3 tests/mutation/mutate.py                   every mutant, both platforms
    python3 tests/mutation/mutate.py --jobs 3          three copies side by side
    python3 tests/mutation/mutate.py --only ring-slot wrap-target
    python3 tests/mutation/mutate.py --list            the table
    python3 tests/mutation/mutate.py --check           only whether the table is stale
    python3 tests/mutation/mutate.py --write-docs      also renew the section of docs/measurements.md

The copies live in build/mutation/tree-N, each with its own build/default,
build/windows and Wine prefix, and are kept between runs so that each mutant
costs an incremental build. They are brought to the working tree's files
(tracked and untracked, not ignored) at the start of a run, and each mutated
file is put back after its mutant. On each platform the unit and policy
tests run first, stopping at the first failure; the other tests (end to
end, binary, package, bench) run only if those did not kill the mutant. A
test counts as failed when it fails twice in a row, so that a test that is
merely slow under load kills nothing. Before any mutant, the suites run on
the unchanged copies and must pass.

Standard library only. It signals only the process groups it starts.
"""

import argparse
import datetime
import json
import os
import queue
import re
import runpy
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(HERE, "table.py")
WORK = os.path.join(ROOT, "build", "mutation")
DOCS = os.path.join(ROOT, "docs", "measurements.md")
# The section of docs/measurements.md that this script writes and
# bench/measure_program.py keeps when it renews the rest.
BEGIN_MARK = "<!-- mutation table: begin -->"
END_MARK = "<!-- mutation table: end -->"

PLATFORMS = ("linux", "windows")
FIELDS = {"id", "file", "find", "replace", "breaks", "platforms", "equivalent"}
REQUIRED = FIELDS - {"equivalent"}
UNIT_BINARIES = {"unit_tests", "policy_tests"}
# Tests that look at the table itself, which every mutant makes stale.
OWN_LABEL = "mutation"

BUILD_SECONDS = 1800
# A suite that runs this many times as long as it did on the unchanged copy
# (and at least HANG_FLOOR_SECONDS) hangs: its tests wait for what the mutant
# never writes, and would fail only at their own time-outs, up to 600 s each
# under Wine. Without the unchanged copy's times, SUITE_SECONDS.
HANG_FACTOR = 4
HANG_FLOOR_SECONDS = 180
SUITE_SECONDS = 900


def load_table():
    return runpy.run_path(TABLE)["MUTANTS"]


def platforms_of(entry):
    value = entry.get("platforms")
    return list(PLATFORMS) if value == "both" else [value]


def entry_problems(entry, texts):
    """What is wrong with one entry against the sources in texts (path to
    text, read as needed); empty when it can be applied."""
    problems = []
    missing = REQUIRED - set(entry)
    if missing:
        return ["lacks %s" % ", ".join(sorted(missing))]
    unknown = set(entry) - FIELDS
    if unknown:
        problems.append("has unknown fields %s" % ", ".join(sorted(unknown)))
    if entry["platforms"] not in ("linux", "windows", "both"):
        problems.append("platforms must be linux, windows or both, not %r" % entry["platforms"])
    if not entry["breaks"].strip() or "\n" in entry["breaks"]:
        problems.append("breaks must be one line")
    path = os.path.join(ROOT, entry["file"])
    if path not in texts:
        try:
            with open(path, encoding="utf-8", newline="") as f:
                texts[path] = f.read()
        except OSError as error:
            texts[path] = None
            problems.append("STALE: %s cannot be read (%s)" % (entry["file"], error.strerror))
    text = texts[path]
    if text is None:
        return problems
    found = text.count(entry["find"]) if entry["find"] else 0
    if found != 1:
        problems.append("STALE: its text is found %d times in %s, not once" % (found, entry["file"]))
        return problems
    old_lines = text.split("\n")
    new_lines = text.replace(entry["find"], entry["replace"], 1).split("\n")
    changed = len(old_lines) == len(new_lines) and sum(a != b for a, b in zip(old_lines, new_lines))
    if changed != 1:
        problems.append("its replacement must change exactly one line of %s" % entry["file"])
    return problems


def table_problems(table):
    """Every problem of the table, as (id, problem)."""
    texts, seen, problems = {}, set(), []
    for entry in table:
        ident = entry.get("id", "?")
        if ident in seen:
            problems.append((ident, "the id is used twice"))
        seen.add(ident)
        problems.extend((ident, problem) for problem in entry_problems(entry, texts))
    return problems


# --- Copies of the tree -------------------------------------------------------

def tree_files():
    """The working tree's files, as git sees them: tracked and untracked,
    not ignored, and present."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    return sorted({name for name in listed if name and os.path.isfile(os.path.join(ROOT, name))})


def sync_copy(copy):
    """Makes the copy's sources the working tree's, writing only files that
    differ, so that its builds stay incremental."""
    files = tree_files()
    manifest = os.path.join(copy, ".mutation-files")
    before = set()
    if os.path.exists(manifest):
        with open(manifest) as f:
            before = set(f.read().split("\0")) - {""}
    for name in before - set(files):
        target = os.path.join(copy, name)
        if os.path.isfile(target):
            os.remove(target)
    for name in files:
        source, target = os.path.join(ROOT, name), os.path.join(copy, name)
        with open(source, "rb") as f:
            content = f.read()
        try:
            with open(target, "rb") as f:
                if f.read() == content:
                    continue
        except OSError:
            pass
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content)
        shutil.copymode(source, target)
    with open(manifest, "w") as f:
        f.write("\0".join(files))


# --- Processes ---------------------------------------------------------------

class Runner:
    """Runs commands, each in a process group of its own, so that a command
    that outlives its time is ended with all it started, and nothing else."""

    def __init__(self):
        self.lock = threading.Lock()
        self.groups = set()
        self.stopping = threading.Event()

    def run(self, command, cwd, env, log, seconds):
        """Runs command, appending its output to log. Returns (status,
        output), status None when it was ended for taking too long."""
        with open(log, "ab") as out:
            out.write(("\n$ %s\n" % " ".join(command)).encode())
            out.flush()
            process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            with self.lock:
                self.groups.add(process.pid)
            if self.stopping.is_set():
                self.end_group(process.pid)
            timer = threading.Timer(seconds, self.end_group, (process.pid,))
            timer.start()
            try:
                output = process.stdout.read()
                process.wait()
            finally:
                timer.cancel()
                with self.lock:
                    self.groups.discard(process.pid)
            out.write(output)
        timed_out = process.returncode == -signal.SIGKILL
        return (None if timed_out else process.returncode), output.decode("utf-8", "replace")

    def end_group(self, pid):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def end_all(self):
        self.stopping.set()
        with self.lock:
            groups = list(self.groups)
        for pid in groups:
            self.end_group(pid)


RUNNER = Runner()


def wine_environment(copy):
    return {"WINEPREFIX": os.path.join(copy, "build", "windows", "wine-prefix"), "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml="}


class Copy:
    """One private tree with its builds."""

    def __init__(self, number, platforms, test_jobs):
        self.path = os.path.join(WORK, "tree-%d" % number)
        self.log = os.path.join(WORK, "tree-%d.log" % number)
        self.platforms = platforms
        self.test_jobs = test_jobs
        # How long each suite took on the unchanged copy, by (platform, phase).
        self.baseline_seconds = {}
        self.env = dict(os.environ)
        if shutil.which("ninja"):
            self.env.setdefault("CMAKE_GENERATOR", "Ninja")
        self.env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))

    def build_dir(self, platform):
        return os.path.join(self.path, "build", "default" if platform == "linux" else "windows")

    def run(self, command, seconds, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return RUNNER.run(command, self.path, env, self.log, seconds)

    def prepare(self):
        """Copies the tree, configures each platform's build where it is
        not yet and sets up Wine's prefix, as .ci/run does."""
        os.makedirs(self.path, exist_ok=True)
        with open(self.log, "w"):
            pass
        sync_copy(self.path)
        if not os.path.exists(os.path.join(self.build_dir("linux"), "CMakeCache.txt")):
            status, output = self.run(["cmake", "--preset", "default"], BUILD_SECONDS)
            if status != 0:
                raise SystemExit("configuring %s failed:\n%s" % (self.build_dir("linux"), output[-3000:]))
        if "windows" in self.platforms:
            prefix = wine_environment(self.path)["WINEPREFIX"]
            if not os.path.exists(os.path.join(prefix, "system.reg")):
                os.makedirs(os.path.dirname(prefix), exist_ok=True)
                self.run(["wineboot", "-i"], BUILD_SECONDS, wine_environment(self.path))
            # Configured each time, so that the Linux program's path is the
            # one the Linux build puts it at now (bin/, beside share/).
            linux_program = os.path.join(self.build_dir("linux"), "bin", "rand_val")
            status, output = self.run(["cmake", "--preset", "windows",
                                       "-DRAND_VAL_LINUX_PROGRAM=%s" % linux_program], BUILD_SECONDS)
            if status != 0:
                raise SystemExit("configuring %s failed:\n%s" % (self.build_dir("windows"), output[-3000:]))

    def build(self, platform, target=None):
        """Builds the platform's tree. Returns None, or the first error."""
        command = ["cmake", "--build", self.build_dir(platform)]
        if target:
            command += ["--target", target]
        status, output = self.run(command, BUILD_SECONDS)
        if status == 0:
            return None
        if status is None:
            return "the build took more than %d s" % BUILD_SECONDS
        errors = [line for line in output.splitlines() if "error" in line.lower()]
        return (errors[0] if errors else output.strip().splitlines()[-1] if output.strip() else "failed").strip()

    def test_sets(self, platform):
        """The numbers of the unit and policy tests, and of the others but
        this table's own check; None when ctest cannot list them."""
        status, output = self.run(["ctest", "--test-dir", self.build_dir(platform), "--show-only=json-v1"], 600,
                                  wine_environment(self.path) if platform == "windows" else None)
        if status != 0:
            return None
        try:
            listed = json.loads(output[output.index("{"):])["tests"]
        except ValueError:
            return None
        unit, other = [], []
        for number, test in enumerate(listed, 1):
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            if OWN_LABEL in properties.get("LABELS", []):
                continue
            command = test.get("command", [])
            binaries = {os.path.splitext(os.path.basename(part))[0] for part in command}
            (unit if binaries & UNIT_BINARIES else other).append(number)
        return unit, other

    def run_tests(self, platform, phase, numbers, record_baseline=False):
        """Runs the tests with those numbers, stopping at the first that
        fails twice; with record_baseline, on the unchanged copy, keeps the
        time they took. Returns None when all passed, or the failing test."""
        if not numbers:
            return None
        preset = "default" if platform == "linux" else "windows"
        command = ["ctest", "--preset", preset, "-j", str(self.test_jobs), "--stop-on-failure",
                   "--repeat", "until-pass:2", "-I", "0,0,0," + ",".join(map(str, numbers))]
        baseline = self.baseline_seconds.get((platform, phase))
        limit = SUITE_SECONDS if baseline is None else max(HANG_FLOOR_SECONDS, HANG_FACTOR * baseline)
        began = time.monotonic()
        status, output = self.run(command, limit)
        if record_baseline and status == 0:
            self.baseline_seconds[(platform, phase)] = time.monotonic() - began
        if status is None:
            # A test that failed once starts again: it runs while it has
            # started more often than it ended.
            started = re.findall(r"^\s*Start\s+\d+: (\S+)", output, re.M)
            ended = re.findall(r"Test\s+#\d+: (\S+) \.", output)
            running = sorted({name for name in started if started.count(name) > ended.count(name)})
            return "(hung: %s still running after %d s)" % (", ".join(running) or "the suite", limit)
        if status == 0:
            return None
        failed = re.findall(r"^\s*\d+ - (\S+) \(([^)]*)\)", output, re.M)
        if failed:
            name, how = failed[0]
            # Under Wine each unit binary is one ctest entry: its first
            # failing test is named too.
            inner = re.search(r"^\[  FAILED  \] (\S+) \(", output, re.M)
            if name in UNIT_BINARIES and inner:
                name = "%s: %s" % (name, inner.group(1))
            return name if how == "Failed" else "%s (%s)" % (name, how)
        lines = output.strip().splitlines()
        return "(ctest: %s)" % (lines[-1] if lines else "status %d" % status)


def test_platform(copy, platform, record_baseline=False):
    """Builds and tests one platform of the copy as it is now (with
    record_baseline, the unchanged copy, whose times are kept). Returns the
    platform's result record."""
    began = time.monotonic()
    record = {"result": "survived", "by": "", "phase": ""}
    if platform == "windows":
        # The Windows suite draws beside the Linux program of the same copy.
        error = copy.build("linux", "rand_val")
        if error:
            record.update(result="build-failed", by="linux program: " + error)
    error = None if record["result"] != "survived" else copy.build(platform)
    if error:
        record.update(result="build-failed", by=error)
    if record["result"] == "survived":
        sets = copy.test_sets(platform)
        if sets is None:
            record.update(result="killed", by="(ctest could not list the tests)", phase="list")
        else:
            for phase, numbers in zip(("unit", "other"), sets):
                failed = copy.run_tests(platform, phase, numbers, record_baseline)
                if failed:
                    record.update(result="killed", by=failed, phase=phase)
                    break
    record["seconds"] = round(time.monotonic() - began, 1)
    return record


def run_mutant(copy, entry):
    path = os.path.join(copy.path, entry["file"])
    with open(path, encoding="utf-8", newline="") as f:
        original = f.read()
    result = {"id": entry["id"]}
    if original.count(entry["find"]) != 1:
        result["stale"] = True
        return result
    try:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(original.replace(entry["find"], entry["replace"], 1))
        for platform in platforms_of(entry):
            if platform in copy.platforms:
                result[platform] = test_platform(copy, platform)
    finally:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(original)
    return result


# --- Results -----------------------------------------------------------------

def verdict(entry, result):
    """killed, survived, equivalent, build-failed, stale or skipped, for
    the whole mutant: killed only when killed on each platform it applies
    to that was run."""
    if result.get("stale"):
        return "stale"
    records = [result[p] for p in platforms_of(entry) if p in result]
    if not records:
        return "skipped"
    kinds = {r["result"] for r in records}
    if "build-failed" in kinds:
        return "build-failed"
    if kinds == {"killed"}:
        return "killed"
    return "equivalent" if entry.get("equivalent") else "survived"


def platform_cell(record):
    if record is None:
        return "–"
    if record["result"] == "killed":
        if record["by"].startswith("("):
            return "killed: %s" % record["by"][1:-1].replace("|", "\\|")
        return "killed by `%s`" % record["by"].replace("|", "\\|")
    if record["result"] == "build-failed":
        return "**build failed**: %s" % record["by"].replace("|", "\\|")[:160]
    return "**survived**"


def totals_line(table, results):
    counts = {}
    for entry in table:
        if entry["id"] in results:
            kind = verdict(entry, results[entry["id"]])
            counts[kind] = counts.get(kind, 0) + 1
    order = ["killed", "survived", "equivalent", "build-failed", "stale", "skipped"]
    return "%d mutants: %s." % (sum(counts.values()),
                               ", ".join("%d %s" % (counts[k], k) for k in order if counts.get(k)))


def load_text():
    with open("/proc/loadavg") as f:
        return ", ".join(f.read().split()[:3])


def revision():
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            check=False).stdout.decode().strip() or "unknown"
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           stdout=subprocess.PIPE, check=False).stdout.decode().strip()
    return commit + (" with uncommitted changes" if dirty else "")


def section(table, results, facts):
    out = [BEGIN_MARK, "",
           "## Mutation table", "",
           "Run on %s (UTC) at commit %s by `%s`, which took %d min %02d s with %d %s side by side. "
           "Machine load (uptime's averages over 1, 5 and 15 minutes) before: %s; after: %s." % (
               facts["date"], facts["commit"], facts["command"], facts["seconds"] // 60, facts["seconds"] % 60,
               facts["jobs"], "copy" if facts["jobs"] == 1 else "copies", facts["load_before"],
               facts["load_after"]), "",
           "Each mutant is one line of the tree changed (`tests/mutation/table.py`), built and tested on "
           "each platform it applies to: the unit and policy tests first, the other tests of the suite after "
           "them if those all pass; a test that fails twice in a row kills it, and so does a suite that runs "
           "%d times as long as it did unchanged (at least %d s), as a hung test would fail at its own "
           "time-out. A mutant is killed when it is killed on each of its platforms; an equivalent one, which "
           "no test can tell from the program, says why." % (HANG_FACTOR, HANG_FLOOR_SECONDS), "",
           "| mutant | what it breaks | platforms | Linux | Windows under Wine |",
           "|---|---|---|---|---|"]
    for entry in table:
        result = results.get(entry["id"])
        if result is None:
            continue
        if result.get("stale"):
            cells = ["**stale**", "**stale**"]
        else:
            cells = [platform_cell(result.get(p)) for p in PLATFORMS]
        breaks = entry["breaks"]
        if entry.get("equivalent") and verdict(entry, result) == "equivalent":
            breaks += " (equivalent: %s)" % entry["equivalent"]
        out.append("| `%s` | %s | %s | %s | %s |" % (entry["id"], breaks.replace("|", "\\|"), entry["platforms"],
                                                     *cells))
    out.extend(["", totals_line(table, results), "", END_MARK])
    return "\n".join(out) + "\n"


def write_docs(text):
    """Puts the section in place of the one in docs/measurements.md, or at
    its end."""
    with open(DOCS, encoding="utf-8") as f:
        current = f.read()
    begin, end = current.find(BEGIN_MARK), current.find(END_MARK)
    if begin >= 0 and end > begin:
        current = current[:begin] + text.rstrip("\n") + current[end + len(END_MARK):]
    else:
        current = current.rstrip("\n") + "\n\n" + text
    with open(DOCS, "w", encoding="utf-8") as f:
        f.write(current.rstrip("\n") + "\n")


# --- The run -------------------------------------------------------------------

def windows_available():
    missing = [tool for tool in ("x86_64-w64-mingw32-g++-posix", "wine", "wineboot") if not shutil.which(tool)]
    return not missing, missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="only check that every entry applies (fast)")
    parser.add_argument("--list", action="store_true", help="list the table's entries")
    parser.add_argument("--only", nargs="+", metavar="ID", help="run only these mutants")
    parser.add_argument("--jobs", type=int, default=1, help="copies of the tree that test mutants side by side")
    parser.add_argument("--platforms", default="linux,windows",
                        help="the platforms to build and test (default linux,windows)")
    parser.add_argument("--no-baseline", action="store_true",
                        help="skip the run of the suites on the unchanged copies")
    parser.add_argument("--write-docs", action="store_true",
                        help="write the result into docs/measurements.md (a run of the whole table only)")
    parser.add_argument("--docs-from-last-run", action="store_true",
                        help="write the section of docs/measurements.md from build/mutation/last-run.json, "
                             "without running anything")
    args = parser.parse_args()

    table = load_table()
    problems = table_problems(table)
    for ident, problem in problems:
        print("mutation table: %s: %s" % (ident, problem), file=sys.stderr)
    if args.check:
        return 1 if problems else 0
    if args.docs_from_last_run:
        with open(os.path.join(WORK, "last-run.json")) as f:
            last = json.load(f)
        ran = [entry for entry in table if entry["id"] in last["results"]]
        if len(ran) != len(table):
            raise SystemExit("the last run did not run the whole table")
        write_docs(section(ran, last["results"], last["facts"]))
        print("mutation: wrote its section of %s" % os.path.relpath(DOCS))
        return 0
    if args.list:
        for entry in table:
            mark = "  (equivalent)" if entry.get("equivalent") else ""
            print("%-30s %-8s %-40s %s%s" % (entry["id"], entry["platforms"], entry["file"], entry["breaks"], mark))
        return 1 if problems else 0
    broken = {ident for ident, problem in problems if not problem.startswith("STALE")}
    if broken:
        print("mutation table: fix the entries above first", file=sys.stderr)
        return 1

    chosen = table
    if args.only:
        known = {entry["id"] for entry in table}
        unknown = [ident for ident in args.only if ident not in known]
        if unknown:
            parser.error("no such mutants: %s" % " ".join(unknown))
        chosen = [entry for entry in table if entry["id"] in args.only]
        if args.write_docs:
            parser.error("--write-docs writes the result of the whole table; leave out --only")
    platforms = [p.strip() for p in args.platforms.split(",") if p.strip()]
    if not platforms or set(platforms) - set(PLATFORMS):
        parser.error("--platforms takes linux, windows or both, comma-separated")
    if args.write_docs and set(platforms) != set(PLATFORMS):
        parser.error("--write-docs writes the result of both platforms")
    if "windows" in platforms:
        available, missing = windows_available()
        if not available:
            raise SystemExit("no %s for the Windows build: install Debian's g++-mingw-w64-x86-64 and wine, "
                             "or run with --platforms linux" % ", ".join(missing))
    jobs = max(1, min(args.jobs, len(chosen)))
    test_jobs = max(2, (os.cpu_count() or 2) // jobs)

    load_before = load_text()
    commit = revision()
    began = time.monotonic()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    copies = [Copy(number, platforms, test_jobs) for number in range(1, jobs + 1)]
    print_lock = threading.Lock()

    def say(text):
        with print_lock:
            print(text, flush=True)

    failures = []

    def prepare(copy):
        try:
            copy.prepare()
            if not args.no_baseline:
                for platform in platforms:
                    record = test_platform(copy, platform, record_baseline=True)
                    if record["result"] != "survived":
                        failures.append("%s on %s: %s %s (log: %s)" % (
                            os.path.relpath(copy.path, ROOT), platform, record["result"], record["by"],
                            os.path.relpath(copy.log, ROOT)))
        except SystemExit as error:
            failures.append(str(error))
        except Exception as error:  # noqa: BLE001 - reported, then the run stops
            failures.append("%s: %r" % (os.path.relpath(copy.path, ROOT), error))

    say("mutation: %d mutants, %d %s, platforms %s%s" % (
        len(chosen), jobs, "copy" if jobs == 1 else "copies", ",".join(platforms),
        "" if args.no_baseline else "; first the suites on the unchanged copies"))
    results = {}
    work = queue.Queue()
    for entry in chosen:
        work.put(entry)

    def worker(copy):
        while not RUNNER.stopping.is_set():
            try:
                entry = work.get_nowait()
            except queue.Empty:
                return
            result = run_mutant(copy, entry)
            if RUNNER.stopping.is_set():
                return
            results[entry["id"]] = result
            kind = verdict(entry, result)
            detail = "; ".join("%s: %s%s" % (p, result[p]["result"], " by " + result[p]["by"] if result[p]["by"]
                                                else "") for p in PLATFORMS if p in result)
            say("%-13s %-30s %s" % (kind, entry["id"], detail))

    try:
        threads = [threading.Thread(target=prepare, args=(copy,)) for copy in copies]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            for failure in failures:
                print("mutation: without a mutant, %s" % failure, file=sys.stderr)
            return 1
        threads = [threading.Thread(target=worker, args=(copy,)) for copy in copies]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    except KeyboardInterrupt:
        # Each worker puts its file back once its commands are ended.
        RUNNER.end_all()
        for thread in threads:
            thread.join()
        print("mutation: stopped; nothing written", file=sys.stderr)
        return 130

    seconds = int(time.monotonic() - began)
    facts = {"date": date, "commit": commit, "seconds": seconds, "jobs": jobs,
             "command": "python3 tests/mutation/mutate.py " + " ".join(sys.argv[1:]),
             "load_before": load_before, "load_after": load_text()}
    text = section(chosen, results, facts)
    os.makedirs(WORK, exist_ok=True)
    # A run of some mutants leaves the last run of the whole table alone.
    name = "last-run" if chosen is table else "last-partial-run"
    with open(os.path.join(WORK, name + ".md"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(WORK, name + ".json"), "w") as f:
        json.dump({"facts": facts, "results": results}, f, indent=1)
    print(totals_line(chosen, results))
    print("mutation: %d min %02d s; the table is in %s" % (seconds // 60, seconds % 60,
                                                           os.path.relpath(os.path.join(WORK, name + ".md"))))
    if args.write_docs:
        write_docs(text)
        print("mutation: wrote its section of %s" % os.path.relpath(DOCS))
    kinds = [verdict(entry, results[entry["id"]]) for entry in chosen]
    return 0 if all(kind in ("killed", "equivalent") for kind in kinds) else 1


if __name__ == "__main__":
    # Ended by another program: as for Ctrl+C, the commands started are
    # ended and each mutated file put back.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    sys.exit(main())
