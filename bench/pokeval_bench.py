"""Whole-process benchmark of pokeval beside peekval: one SET of the
objects below against a local agent (the responder of tests/tools/, which
answers at once), and one GET of the same objects, with the default MIB
list over the modules it loads; the runs alternate between the tools, and
the medians are printed side by side. The goal is a pokeval median no
slower than the peekval median.

    /usr/bin/python3 bench/pokeval_bench.py --build-dir build [--runs 50]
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
sys.path.insert(0, os.path.join(REPO, "bench"))
from peekval_bench import needed_only, start_responder, stop_responder  # noqa: E402
from tool_runs import SCRUBBED, mib_farm  # noqa: E402

RUN_LIMIT = 10  # seconds for one run
ASSIGNMENTS = [("sysContact.0", "s", "noc@example.net"), ("sysName.0", "s", "bench"),
               ("sysObjectID.0", "o", "OXA-SNMP-MIB::oxaGenericAgent")]


def run_once(command, environment, expected):
    start = time.perf_counter()
    result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_LIMIT, check=False)
    elapsed = (time.perf_counter() - start) * 1000.0
    if result.returncode != 0 or result.stderr or expected not in result.stdout:
        raise SystemExit("%s failed (status %d): %s" % (
            os.path.basename(command[0]), result.returncode,
            result.stderr.decode(errors="replace")))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    parser.add_argument("--runs", type=int, default=50)
    options = parser.parse_args()
    programs = {name: os.path.abspath(os.path.join(options.build_dir, name))
                for name in ("pokeval", "peekval")}
    for program in programs.values():
        if not os.access(program, os.X_OK):
            raise SystemExit("no %s in %s: build it first" % (program, options.build_dir))

    with tempfile.TemporaryDirectory(prefix="pokeval_bench_") as scratch:
        farm = mib_farm(REPO, scratch)
        if farm is None:
            raise SystemExit("no standard MIB modules beside the repository (../shared/mibs)")
        directory = needed_only(farm, scratch)
        environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
        environment.update(HOME=scratch, SNMPCONFPATH=scratch, MIBDIRS=directory)
        responder, port = start_responder(os.path.join(REPO, "tests", "data", "pokeval",
                                                       "responder"))
        agent = ["-v", "2c", "-c", "public", "127.0.0.1:%d" % port]
        set_command = [programs["pokeval"]] + agent + [w for a in ASSIGNMENTS for w in a]
        get_command = [programs["peekval"]] + agent + [name for name, _, _ in ASSIGNMENTS]
        times = {"pokeval": [], "peekval": []}
        try:
            for run in range(options.runs + 1):  # the first pair writes the index, warms caches
                t_set = run_once(set_command, environment, b"sysName.0 = STRING: bench")
                t_get = run_once(get_command, environment, b"sysName.0 = STRING: bench")
                if run > 0:
                    times["pokeval"].append(t_set)
                    times["peekval"].append(t_get)
        finally:
            stop_responder(responder)

    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, label in (("pokeval", "SET"), ("peekval", "GET")):
        values = times[name]
        print("%s, one %s of %d objects with the default MIB list: median %.2f ms, "
              "fastest %.2f ms, slowest %.2f ms over %d runs" %
              (name, label, len(ASSIGNMENTS), medians[name], min(values), max(values),
               len(values)))
    print("pokeval median / peekval median: %.3f (goal: at most 1: %s)" %
          (medians["pokeval"] / medians["peekval"],
           "met" if medians["pokeval"] <= medians["peekval"] else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
