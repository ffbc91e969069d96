#!/usr/bin/env python3
"""Runs a command with its output discarded and prints its CPU seconds (user +
system, to the microsecond from wait4: /usr/bin/time rounds them to 10 ms),
wall seconds and peak resident memory in KiB (/usr/bin/time's maximum
resident set size, of the command alone). The CPU time includes that of
/usr/bin/time itself, under a millisecond. Exits with the command's status.

Usage: rusage.py COMMAND [ARG...]"""
import os
import subprocess
import sys
import tempfile
import time


def main(argv):
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        kib = peak.read().split()[-1]
    print(f"{usage.ru_utime + usage.ru_stime:.6f} {wall:.6f} {kib}")
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
