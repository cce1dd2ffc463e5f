"""Whole-process benchmark of the hidden name listing that shell completion
runs on every Tab after the agent: `peekval --list-object-names PREFIX` with
the default MIB list, repeated; prints the median, fastest and slowest wall
time of one run for a few prefixes. Completion feels immediate below about
50 ms.

    /usr/bin/python3 bench/name_listing_bench.py --build-dir build [--runs 30]

The modules come from our own mibs/ and the standard corpus beside the
repository (../shared/mibs/), reached through a scratch directory of links
so that the MIB scan writes its index there.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "tools"))
from tool_runs import mib_farm, tool_environment  # noqa: E402

PREFIXES = ("", "sys", "SNMPv2-MIB::sysU", "system.sysN", "ifIn")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=30)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    with tempfile.TemporaryDirectory(prefix="name_listing_bench_") as scratch:
        farm = mib_farm(REPO, scratch)
        if farm is None:
            raise SystemExit("no standard MIB modules beside the repository (../shared/mibs)")
        environment = tool_environment(scratch, scratch)
        environment["MIBDIRS"] = farm
        for prefix in PREFIXES:
            times = []
            names = 0
            for _ in range(options.runs):
                start = time.perf_counter()
                result = subprocess.run([program, "--list-object-names", prefix],
                                        env=environment, capture_output=True, check=True,
                                        stdin=subprocess.DEVNULL)
                times.append((time.perf_counter() - start) * 1000.0)
                names = result.stdout.count(b"\n")
            print("%-20r %5d names  median %6.2f ms  min %6.2f ms  max %6.2f ms" %
                  (prefix, names, statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()
