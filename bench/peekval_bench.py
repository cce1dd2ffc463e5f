"""Whole-process benchmark of peekval: one GET of sysDescr.0 against a local
agent (the responder of tests/tools/, which answers at once) with the default
MIB list, repeated; prints the median, fastest and slowest wall time of one
run. The goal is a median of at most 10 ms for a Release build.

    /usr/bin/python3 bench/peekval_bench.py --build-dir build [--runs 50]

The modules come from our own mibs/ and the standard corpus beside the
repository (../shared/mibs/), reached through scratch directories of links so
that the MIB scan writes its index there. Two directories are measured: one
holding just the modules that the default list loads (as an installation
would), and one holding the whole corpus (every file is opened by the scan).
"""

import argparse
import os
import selectors
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "tools"))
from tool_runs import SCRUBBED, mib_farm  # noqa: E402

GOAL_MS = 10.0
# The default MIB list and every module it imports.
NEEDED = ("IP-MIB", "IF-MIB", "TCP-MIB", "UDP-MIB", "HOST-RESOURCES-MIB", "SNMPv2-MIB",
          "RFC1213-MIB", "NOTIFICATION-LOG-MIB", "OXA-SNMP-MIB", "OXA-DEMO-MIB",
          "SNMP-TARGET-MIB", "TAVRIK-AGENT-MIB", "DISMAN-EVENT-MIB", "SNMP-VIEW-BASED-ACM-MIB",
          "SNMP-COMMUNITY-MIB", "OXA-DLMOD-MIB", "SNMP-FRAMEWORK-MIB", "SNMP-MPD-MIB",
          "SNMP-USER-BASED-SM-MIB", "SNMP-NOTIFICATION-MIB", "SNMPv2-TM", "SNMPv2-SMI",
          "SNMPv2-TC", "SNMPv2-CONF", "RFC1155-SMI", "RFC-1212", "RFC-1215", "IANAifType-MIB",
          "INET-ADDRESS-MIB")
START_LIMIT = 10.0  # seconds for the responder to say it listens
RUN_LIMIT = 10  # seconds for one peekval run


def start_responder(data_dir):
    process = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(REPO, "tests", "tools", "responder.py"),
         "--mode", "answer", "--data-dir", data_dir],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    if selector.select(timeout=START_LIMIT):
        line = process.stdout.readline().decode()
        if line.startswith("READY port="):
            # It logs every request: keep its pipe from filling up.
            threading.Thread(target=process.stdout.read, daemon=True).start()
            return process, int(line.split("=", 1)[1])
    stop_responder(process)
    raise SystemExit("the responder did not start")


def stop_responder(process):
    process.stdin.close()  # it stops when its standard input ends
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)


def needed_only(farm, scratch):
    """A directory with links to the modules of NEEDED alone."""
    directory = os.path.join(scratch, "needed")
    os.mkdir(directory)
    for name in NEEDED:
        os.symlink(os.readlink(os.path.join(farm, name)), os.path.join(directory, name))
    return directory


def measure(command, environment, runs):
    """Wall times in milliseconds of runs runs of command, after one run that
    writes the MIB index and warms the file cache."""
    times = []
    for run in range(runs + 1):
        start = time.perf_counter()
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=RUN_LIMIT, check=False)
        elapsed = (time.perf_counter() - start) * 1000.0
        if result.returncode != 0 or result.stderr or b"sysDescr.0 = STRING: " not in result.stdout:
            raise SystemExit("peekval failed (status %d): %s" %
                             (result.returncode, result.stderr.decode(errors="replace")))
        if run > 0:
            times.append(elapsed)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    parser.add_argument("--runs", type=int, default=50)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    if not os.access(program, os.X_OK):
        raise SystemExit("no peekval in %s: build it first" % options.build_dir)

    with tempfile.TemporaryDirectory(prefix="peekval_bench_") as scratch:
        farm = mib_farm(REPO, scratch)
        if farm is None:
            raise SystemExit("no standard MIB modules beside the repository (../shared/mibs)")
        directories = [("the modules of the default list", needed_only(farm, scratch)),
                       ("the whole corpus", farm)]
        responder, port = start_responder(os.path.join(REPO, "tests", "data", "peekval",
                                                       "responder"))
        command = [program, "-v", "2c", "-c", "public", "127.0.0.1:%d" % port, "sysDescr.0"]
        results = []
        try:
            for label, directory in directories:
                environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
                environment.update(HOME=scratch, SNMPCONFPATH=scratch, MIBDIRS=directory)
                files = len([n for n in os.listdir(directory) if not n.startswith(".")])
                results.append(("%s (%d files)" % (label, files),
                                measure(command, environment, options.runs)))
        finally:
            stop_responder(responder)

    for label, times in results:
        median = statistics.median(times)
        print("peekval, one GET with the default MIB list, MIB directory holding %s: "
              "median %.2f ms, fastest %.2f ms, slowest %.2f ms over %d runs "
              "(goal: median at most %.0f ms: %s)" %
              (label, median, min(times), max(times), len(times), GOAL_MS,
               "met" if median <= GOAL_MS else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
