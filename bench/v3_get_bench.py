"""Whole-process benchmark of an SNMPv3 GET: peekval fetching sysDescr.0 from
the agent simulator (snmpsimd) at authNoPriv with a pass phrase (key
derivation, engine discovery, a signed request and its checked answer),
against the same GET over SNMPv2c; prints both medians and their ratio.
The goal is a ratio of at most 1.5.

    /usr/bin/python3 bench/v3_get_bench.py --build-dir build [--runs 40]

Measured twice: without MIB modules (the protocol alone) and with the
default MIB list loaded from the standard corpus beside the repository, as
the tool runs by default; the goal applies to the latter. Each also shows
the SNMPv3 GET with the engine ID given, which saves the discovery round
trip.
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
import agents  # noqa: E402
from tool_runs import mib_settings  # noqa: E402

GOAL = 1.5
V2C = ["-v2c", "-c", "public"]
V3 = ["-v3", "-u", "tester", "-l", "authNoPriv", "-A", "maplesyrup", "-n", "public"]


def median_ms(program, arguments, environment, cwd, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(arguments, executable=program, env=environment, cwd=cwd,
                                stdin=subprocess.DEVNULL, capture_output=True, check=False)
        times.append((time.perf_counter() - start) * 1000)
        if result.returncode != 0:
            raise SystemExit("peekval failed: %s" % result.stderr.decode(errors="replace"))
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=40)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))

    simulator = agents.Simulator(os.path.join(REPO, "tests", "data", "peekval"), agents.V3_USERS)
    if not simulator.start_with_retry():
        simulator.remove()
        raise SystemExit("snmpsimd did not answer:\n" + simulator.log_tail())
    last = 0.0
    try:
        with tempfile.TemporaryDirectory(prefix="v3_get_bench_") as scratch:
            agent = "127.0.0.1:%d" % simulator.port
            for label, mib_dir, environment in mib_settings(REPO, scratch):
                base = ["peekval", "-M", mib_dir]
                tail = [agent, ".1.3.6.1.2.1.1.1.0"]
                # One run each first, so the scan index and caches exist.
                median_ms(program, base + V2C + tail, environment, scratch, 1)
                v2c = median_ms(program, base + V2C + tail, environment, scratch, options.runs)
                v3 = median_ms(program, base + V3 + tail, environment, scratch, options.runs)
                known = median_ms(program, base + V3 + ["-e", agents.V3_ENGINE_ID] + tail,
                                  environment, scratch, options.runs)
                ratio = v3 / v2c
                last = ratio
                print("%-17s SNMPv2c median %7.2f ms, SNMPv3 authNoPriv median %7.2f ms, "
                      "ratio %.2f (goal %.1f); with the engine ID given (-e, no discovery) "
                      "%7.2f ms, ratio %.2f" % (label, v2c, v3, ratio, GOAL, known, known / v2c))
    finally:
        simulator.stop()
        simulator.remove()
    return 0 if last <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
