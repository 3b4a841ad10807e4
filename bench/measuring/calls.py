"""What a program asks of the system for each number: its system calls on
Linux (strace), its Win32 calls and wineserver requests under Wine
(WINEDEBUG=+relay and +server), each sorted into the history file's, the
clock's and the texts'. They are counted as the difference between two
sessions of different lengths, so that start-up and exit fall away. Also the
programs of an earlier revision, built to be counted and timed beside."""

import io
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import termios
import time
from collections import Counter

from .sessions import DEFAULT_HISTORY, HISTORY_NAME, NUMBER_PATTERN, STALL_SECONDS, SessionError, program_command

# Two sessions of the range 0..999999, whose numbers nearly all take one
# attempt; the difference is per number. The input comes all at once.
COUNTED_NUMBERS = (3, 9)
COUNTED_RANGE = (0, 999999)
# The Windows calls of the file layer, of the clock that times the loop, and
# of the keys' reading and waits; the C runtime's own are left out.
FILE_CALLS = {"CreateFileW", "ReOpenFile", "CloseHandle", "GetFileInformationByHandle",
              "GetFileInformationByHandleEx", "NtQueryInformationFile", "NtQueryDirectoryFile",
              "CompareStringOrdinal", "GetVolumeInformationByHandleW", "GetCurrentDirectoryW", "GetFileType",
              "GetFileAttributesW", "LockFileEx", "UnlockFileEx", "ReadFile", "WriteFile", "SetFilePointerEx",
              "SetEndOfFile", "FlushFileBuffers", "MultiByteToWideChar", "GetLastError", "GetSecurityInfo",
              "IsWellKnownSid", "OpenProcessToken", "GetCurrentProcess", "GetTokenInformation", "EqualSid",
              "LocalFree", "GetModuleHandleW", "GetProcAddress"}
CLOCK_CALLS = {"QueryPerformanceCounter", "QueryPerformanceFrequency"}
KEY_CALLS = {"GetStdHandle", "GetConsoleMode", "SetConsoleMode", "FlushConsoleInputBuffer", "GetTickCount64", "Sleep",
             "ReadConsoleW", "ReadConsoleInputW", "PeekConsoleInputW", "GetNumberOfConsoleInputEvents"}
RUNTIME_LIBRARIES = {"msvcrt", "ucrtbase"}
STANDARD_OUTPUT = 0xfffffff5  # STD_OUTPUT_HANDLE as relay shows it
SHIFT_JIS = 932

STRACE_LINE = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\((.*)\) += (-?\d+|\?)")
RELAY_CALL = re.compile(r"^([0-9a-f]+):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\((.*)\) ret=([0-9a-f]+)$")
RELAY_RETURN = re.compile(r"^([0-9a-f]+):Ret  ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\(.*\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
SERVER_REQUEST = re.compile(r"^([0-9a-f]+): ([a-z_]+)\( ")
# What the console shows (in UTF-8, the terminal's encoding) when the
# program waits for each bound and for the key after a number.
START_PROMPT, END_PROMPT = b"start :", b"end   :"
QUESTION = "【YES".encode("utf-8")


def session_input(numbers):
    return b"%d\n%d\n" % COUNTED_RANGE + b"\n" * (numbers - 1)


def run_traced(command, env, numbers):
    """Runs one session in a new folder with a fresh history file; returns
    what the program wrote to standard error (the trace, for Wine)."""
    folder = tempfile.mkdtemp(prefix="rand_val_calls_")
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        result = subprocess.run(command, cwd=folder, env=env, input=session_input(numbers), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=600, check=False)
        if result.returncode != 0 or len(NUMBER_PATTERN.findall(result.stdout)) != numbers:
            raise SessionError("%s: the traced session ended with status %d" % (command[-1], result.returncode))
        trace = os.path.join(folder, "trace")
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                return f.read()
        return result.stderr.decode("utf-8", "replace")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_on_console(command, env, numbers):
    """Runs one session on a pseudo-terminal, which Wine makes the program's
    console: each bound once its prompt shows, an Enter once each question
    shows, and a last key that ends it. Returns what the program wrote to
    standard error (the trace)."""
    folder = tempfile.mkdtemp(prefix="rand_val_calls_")
    master, slave = pty.openpty()
    try:
        with open(os.path.join(folder, HISTORY_NAME), "w") as f:
            f.write(DEFAULT_HISTORY)
        with open(os.path.join(folder, "trace"), "w+b") as trace:
            process = subprocess.Popen(command, cwd=folder, env=env, stdin=slave, stdout=slave, stderr=trace)
            os.close(slave)
            slave = None
            shown = wait_on_console(master, b"", START_PROMPT, 1)
            # Keys typed before Wine's console has taken the terminal over
            # would still be cooked by it.
            while termios.tcgetattr(master)[3] & termios.ICANON:
                if process.poll() is not None:
                    raise SessionError("%s ended before its console took the terminal" % command[-1])
                time.sleep(0.01)
            shown = wait_on_console(master, shown, END_PROMPT, 1, b"%d\r" % COUNTED_RANGE[0])
            shown = wait_on_console(master, shown, QUESTION, 1, b"%d\r" % COUNTED_RANGE[1])
            for number in range(2, numbers + 1):
                shown = wait_on_console(master, shown, QUESTION, number, b"\r")
            os.write(master, b"q")
            process.wait(timeout=STALL_SECONDS)
            if process.returncode != 0:
                raise SessionError("%s: the traced console session ended with status %d" % (
                    command[-1], process.returncode))
            trace.seek(0)
            return trace.read().decode("utf-8", "replace")
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
        shutil.rmtree(folder, ignore_errors=True)


def wait_on_console(master, shown, text, times, keys=b""):
    """Types KEYS, then reads the console until TEXT has shown TIMES times in all."""
    os.write(master, keys)
    began = time.monotonic()
    while shown.count(text) < times:
        ready, _, _ = select.select([master], [], [], 1)
        if time.monotonic() - began > STALL_SECONDS:
            raise SessionError("the console showed no %r for %d s: %r" % (text, STALL_SECONDS, shown[-300:]))
        if ready:
            shown += os.read(master, 65536)
    return shown


def linux_calls(trace):
    """{(kind, system call): count} of an strace -f listing: the history
    file's calls (on its name, or on a descriptor opened from it), the texts'
    writes to standard output, the reads of standard input, and the rest."""
    counts = Counter()
    history_fds = set()
    for line in trace.splitlines():
        match = STRACE_LINE.match(line)
        if not match:
            continue
        call, arguments, result = match.groups()
        first = arguments.split(",", 1)[0].strip()
        if '"%s"' % HISTORY_NAME in arguments or (first.isdigit() and int(first) in history_fds):
            kind = "history file"
            if call in ("openat", "open") and result.isdigit():
                history_fds.add(int(result))
            elif call == "close":
                history_fds.discard(int(first))
        elif call == "write" and first == "1":
            kind = "texts"
        elif call == "read" and first == "0":
            kind = "input"
        else:
            kind = "other"
        counts[(kind, call)] += 1
    return counts


def image_range(exe):
    """The addresses a PE image occupies: its ImageBase and SizeOfImage."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    header = struct.unpack_from("<I", data, 0x3c)[0]
    optional = header + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20b:
        raise SessionError("%s is no 64-bit PE image" % exe)
    base = struct.unpack_from("<Q", data, optional + 24)[0]
    size = struct.unpack_from("<I", data, optional + 56)[0]
    return base, base + size


def windows_calls(relay, image):
    """{(kind, function): count} of the calls that the program's own code
    makes into Windows, from a WINEDEBUG=+relay listing: the texts'
    (GetStdHandle(STD_OUTPUT_HANDLE), WriteFile on standard output,
    WriteConsoleW, the conversion from code page 932), the clock's, the
    keys', the history file's and any other; and the number of texts, one
    write each (WriteFile on standard output or WriteConsoleW: a text of a
    number goes in one). The C runtime's calls are left out. The program's
    thread is the one whose code opens the history file."""
    low, high = image
    calls = []
    for line in relay.splitlines():
        match = RELAY_CALL.match(line)
        if match and low <= int(match.group(5), 16) < high:
            calls.append(("call",) + match.groups()[:4])
            continue
        match = RELAY_RETURN.match(line)
        if match and low <= int(match.group(5), 16) < high:
            calls.append(("return",) + match.groups()[:4])
    threads = {thread for what, thread, _, function, arguments in calls
               if what == "call" and function == "CreateFileW" and HISTORY_NAME in arguments}
    if len(threads) != 1:
        raise SessionError("no one thread of the program opens %s in the relay listing" % HISTORY_NAME)
    thread = threads.pop()
    counts, texts, outputs = Counter(), 0, set()
    for what, tid, library, function, arguments in calls:
        if tid != thread:
            continue
        if what == "return":
            if function == "GetStdHandle":
                outputs.add(int(arguments, 16))
            continue
        if library.lower() in RUNTIME_LIBRARIES:
            continue
        first = arguments.split(",", 1)[0]
        handle = int(first, 16) if re.match(r"^[0-9a-f]+$", first) else None
        written = function == "WriteConsoleW" or (function == "WriteFile" and handle in outputs)
        if written or (function == "GetStdHandle" and handle == STANDARD_OUTPUT) or (
                function == "MultiByteToWideChar" and handle == SHIFT_JIS):
            kind = "texts"
            texts += written
        elif function in CLOCK_CALLS:
            kind = "clock"
        elif function in KEY_CALLS:
            kind = "keys"
        elif function in FILE_CALLS:
            kind = "history file"
        else:
            kind = "other"
        counts[(kind, function)] += 1
    return counts, texts


def server_requests(trace):
    """Wineserver requests of a WINEDEBUG=+server listing made by the
    program's thread, the one that opens the history file. Wine's device
    and service processes make requests of their own, not counted."""
    lines = trace.splitlines()
    requests = [match.groups() for match in map(SERVER_REQUEST.match, lines) if match]
    threads = {line.split(":", 1)[0] for line in lines
               if SERVER_REQUEST.match(line) and "create_file( " in line and HISTORY_NAME in line}
    if len(threads) != 1:
        raise SessionError("no one thread opens %s in the server listing (was the wineserver started by "
                           "another program, without the trace?)" % HISTORY_NAME)
    thread = threads.pop()
    return Counter(request for tid, request in requests if tid == thread)


def per_number(short, long):
    """The difference of two counts over the difference of their numbers."""
    numbers = COUNTED_NUMBERS[1] - COUNTED_NUMBERS[0]
    if isinstance(short, Counter):
        keys = set(short) | set(long)
        return {key: (long[key] - short[key]) / numbers for key in keys if long[key] != short[key]}
    return (long - short) / numbers


def count_linux(program):
    """System calls per number of the Linux program, by kind and name."""
    command, env = program_command(program)
    traces = [run_traced(["strace", "-f", "-qq", "-o", "trace"] + command, env, numbers)
              for numbers in COUNTED_NUMBERS]
    return per_number(*(linux_calls(trace) for trace in traces))


def count_windows(program, prefix):
    """Win32 calls per number by kind and name, texts per number, and the
    program's wineserver requests per number by name, of the Windows program
    under Wine, in the Wine prefix given."""
    command, env = program_command(program)
    env["WINEPREFIX"] = prefix
    image = image_range(program)
    relays = [windows_calls(run_traced(command, dict(env, WINEDEBUG="+relay"), numbers), image)
              for numbers in COUNTED_NUMBERS]
    consoles = [windows_calls(run_on_console(command, dict(env, WINEDEBUG="+relay"), numbers), image)
                for numbers in COUNTED_NUMBERS]
    servers = [server_requests(run_traced(command, dict(env, WINEDEBUG="+server"), numbers))
               for numbers in COUNTED_NUMBERS]
    return {"calls": per_number(relays[0][0], relays[1][0]), "texts": per_number(relays[0][1], relays[1][1]),
            "console_calls": per_number(consoles[0][0], consoles[1][0]),
            "console_texts": per_number(consoles[0][1], consoles[1][1]), "server": per_number(*servers)}


def build_revision(repository, revision, folder):
    """The Linux and Windows programs of REVISION, built in FOLDER from
    `git archive`: returns their paths."""
    source = os.path.join(folder, "source")
    archive = subprocess.run(["git", "-C", repository, "archive", revision], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, check=False)
    if archive.returncode != 0:
        raise SessionError("git archive %s: %s" % (revision, archive.stderr.decode("utf-8", "replace").strip()))
    tarfile.open(fileobj=io.BytesIO(archive.stdout)).extractall(source)
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DRAND_VAL_TESTS=OFF", "-DRAND_VAL_E2E_TESTS=OFF",
               "-DRAND_VAL_BENCH=OFF"]
    programs = []
    for platform, extra, name in [("linux", [], "rand_val"),
                                  ("windows", ["-DCMAKE_TOOLCHAIN_FILE=%s" % os.path.join(
                                      source, "cmake", "mingw-w64-x86_64.cmake")], "rand_val.exe")]:
        tree = os.path.join(folder, platform)
        sys.stderr.write("building %s's %s program\n" % (revision, platform))
        for step in (["cmake", "-S", source, "-B", tree] + options + extra,
                     ["cmake", "--build", tree, "--target", "rand_val", "-j", str(os.cpu_count() or 1)]):
            built = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            if built.returncode != 0:
                raise SessionError("building %s failed:\n%s" % (revision, built.stdout.decode("utf-8", "replace")))
        programs.append(os.path.join(tree, name))
    return programs
