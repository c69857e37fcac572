#!/usr/bin/env python3
"""Runs a command and reports its peak memory, sampled from /proc every
millisecond: the private memory (RssAnon: heap, stacks, anonymous maps) and
the resident size (VmRSS, which also counts the pages of mapped files, such
as a STEP file the reader maps), in kB of 1024 bytes.

    peak_memory.py CMD [ARG...]   prints "anon_kB rss_kB", exits as CMD did

The command's output goes to /dev/null. A peak shorter than the sampling
interval can be missed; the kernel's own VmHWM (peak VmRSS) is read at the
end as a check on the sampled resident peak.
"""
import os
import subprocess
import sys
import time


def status(pid):
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("RssAnon", "VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
    except (OSError, ValueError):
        pass
    return values


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: peak_memory.py CMD [ARG...]")
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    anon = rss = hwm = 0
    while child.poll() is None:
        v = status(child.pid)
        anon = max(anon, v.get("RssAnon", 0))
        rss = max(rss, v.get("VmRSS", 0))
        hwm = max(hwm, v.get("VmHWM", 0))
        time.sleep(0.001)
    print("%d %d" % (anon, max(rss, hwm)))
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
