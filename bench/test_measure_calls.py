"""The measuring tool's reading of traces: strace's system calls, Wine's
+relay calls and +server requests, sorted by whom they serve, on listings
made up in the tracers' formats."""

import unittest
from collections import Counter

from measuring.calls import linux_calls, per_number, server_requests, windows_calls

IMAGE = (0x140000000, 0x140027000)
INSIDE, OUTSIDE = "140003531", "7b012345"


class StraceListing(unittest.TestCase):
    def test_calls_on_the_history_file_and_its_descriptor_apart_from_the_texts(self):
        listing = "\n".join([
            '4242 openat(AT_FDCWD, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3',
            '4242 read(3, "\\177ELF", 832) = 832',
            '4242 close(3)                   = 0',
            '4242 read(0, "0 999999\\n\\n", 4096) = 10',
            '4242 openat(AT_FDCWD, "rand_val_info.txt", O_RDWR|O_NOCTTY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = 3',
            '4242 flock(3, LOCK_EX|LOCK_NB)  = 0',
            '4242 statx(AT_FDCWD, "rand_val_info.txt", AT_SYMLINK_NOFOLLOW, STATX_TYPE, {...}) = 0',
            '4242 read(3, "1 2 3 4", 38)    = 7',
            '4242 pwrite64(3, "5 2 3 5", 7, 0) = 7',
            '4242 close(3)                   = 0',
            # The descriptor's number again, for another file.
            '4242 openat(AT_FDCWD, "/usr/lib/locale/x", O_RDONLY) = 3',
            '4242 read(3, "", 4096)          = 0',
            '4242 write(1, "\\n\\n5\\n\\n", 5)  = 5',
            '4242 exit_group(0)              = ?',
        ])
        self.assertEqual(linux_calls(listing), Counter({
            ("history file", "openat"): 1, ("history file", "flock"): 1, ("history file", "statx"): 1,
            ("history file", "read"): 1, ("history file", "pwrite64"): 1, ("history file", "close"): 1,
            ("texts", "write"): 1, ("input", "read"): 1,
            ("other", "openat"): 2, ("other", "read"): 2, ("other", "close"): 1, ("other", "exit_group"): 1}))


def relay(thread, library, function, arguments, ret=INSIDE):
    return "%s:Call %s.%s(%s) ret=%s" % (thread, library, function, arguments, ret)


def relay_return(thread, library, function, value, ret=INSIDE):
    return "%s:Ret  %s.%s() retval=%s ret=%s" % (thread, library, function, value, ret)


class RelayListing(unittest.TestCase):
    def test_the_program_threads_calls_by_whom_they_serve(self):
        listing = "\n".join([
            # Another process, whose image lies at the same address.
            relay("0030", "KERNEL32", "WriteFile", "000000bc,010a5c20,0000006a"),
            relay("0030", "KERNEL32", "GetStdHandle", "fffffff5"),
            relay("0024", "KERNEL32", "GetStdHandle", "fffffff5"),
            relay_return("0024", "KERNEL32", "GetStdHandle", "0000000c"),
            relay("0024", "KERNEL32", "WriteFile", "0000000c,0021f000,00000008,0021f6cc,00000000"),
            relay("0024", "KERNEL32", "CreateFileW", '0021e880 L"rand_val_info.txt",c0020000,00000007'),
            relay_return("0024", "KERNEL32", "CreateFileW", "00000030"),
            relay("0024", "KERNEL32", "LockFileEx", "00000030,00000003,00000000,00000001"),
            relay("0024", "KERNEL32", "WriteFile", "00000030,0021f100,00000025,0021f6cc,00000000"),
            # A call made inside Windows, and the C runtime's own.
            relay("0024", "KERNELBASE", "CreateFileW", '0021e5f0 L"rand_val_info.txt"', ret=OUTSIDE),
            relay("0024", "msvcrt", "memset", "0021f100,00000020,00000025"),
            relay("0024", "KERNEL32", "QueryPerformanceCounter", "0021f8a0"),
            relay("0024", "KERNEL32", "GetStdHandle", "fffffff5"),
            relay("0024", "KERNEL32", "MultiByteToWideChar", "000003a4,00000008,0021f000,00000010"),
            relay("0024", "KERNEL32", "WriteConsoleW", "0000000c,0021f200,00000008"),
            # The keys' side: standard input's handle and the waits for a key.
            relay("0024", "KERNEL32", "GetStdHandle", "fffffff6"),
            relay("0024", "KERNEL32", "FlushConsoleInputBuffer", "00000008"),
            relay("0024", "KERNEL32", "Sleep", "00000005"),
            relay("0024", "KERNEL32", "SetUnhandledExceptionFilter", "140001010"),
        ])
        counts, texts = windows_calls(listing, IMAGE)
        self.assertEqual(counts, Counter({
            ("texts", "GetStdHandle"): 2, ("texts", "WriteFile"): 1, ("texts", "MultiByteToWideChar"): 1,
            ("texts", "WriteConsoleW"): 1, ("history file", "CreateFileW"): 1, ("history file", "LockFileEx"): 1,
            ("history file", "WriteFile"): 1, ("clock", "QueryPerformanceCounter"): 1,
            ("keys", "GetStdHandle"): 1, ("keys", "FlushConsoleInputBuffer"): 1, ("keys", "Sleep"): 1,
            ("other", "SetUnhandledExceptionFilter"): 1}))
        self.assertEqual(texts, 2)

    def test_texts_are_counted_by_their_writes_whatever_asks_for_the_handle(self):
        # Standard output's handle asked for once, at the start.
        listing = "\n".join([
            relay("0024", "KERNEL32", "GetStdHandle", "fffffff5"),
            relay_return("0024", "KERNEL32", "GetStdHandle", "0000000c"),
            relay("0024", "KERNEL32", "CreateFileW", '0021e880 L"rand_val_info.txt",c0020000,00000007'),
            relay("0024", "KERNEL32", "WriteFile", "0000000c,0021f000,00000008,0021f6cc,00000000"),
            relay("0024", "KERNEL32", "WriteFile", "0000000c,0021f000,00000050,0021f6cc,00000000"),
        ])
        counts, texts = windows_calls(listing, IMAGE)
        self.assertEqual(texts, 2)
        self.assertEqual(counts[("texts", "GetStdHandle")], 1)

    def test_a_listing_without_the_programs_open_is_refused(self):
        with self.assertRaises(Exception):
            windows_calls(relay("0024", "KERNEL32", "GetStdHandle", "fffffff5"), IMAGE)


class ServerListing(unittest.TestCase):
    def test_the_requests_of_the_thread_that_opens_the_history_file(self):
        listing = "\n".join([
            '0024: create_file( access=c0120080, objattr={name=L"\\\\??\\\\Z:\\\\w\\\\rand_val_info.txt"} )',
            "0024: create_file() = 0 { handle=0030 }",
            "0024: lock_file( handle=0030, offset=4000000000000000, count=00000001 )",
            "0024: lock_file() = 0 { handle=0000, overlapped=0 }",
            "0060: get_next_device_request( manager=0058, prev=0000 )",
            "0024: *fd* 0030 -> 33",
            "0024: close_handle( handle=0030 )",
        ])
        self.assertEqual(server_requests(listing), Counter({"create_file": 1, "lock_file": 1, "close_handle": 1}))


class PerNumber(unittest.TestCase):
    def test_the_difference_of_the_two_sessions_over_their_difference_in_numbers(self):
        # Sessions of 3 and 9 numbers: what both have once (start-up) falls away.
        short = Counter({"start": 1, "request": 3, "text": 6})
        long = Counter({"start": 1, "request": 9, "text": 18, "late": 3})
        self.assertEqual(per_number(short, long), {"request": 1.0, "text": 2.0, "late": 0.5})
        self.assertEqual(per_number(6, 18), 2.0)


if __name__ == "__main__":
    unittest.main()
