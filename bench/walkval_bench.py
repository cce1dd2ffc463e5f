"""Walk benchmark: walkval over a subtree of 10,000 objects against a local
agent, every case run once
a round, the rounds one after the other (so that a busy machine slows all
of them alike). The agent is bench/walk_agent (C++, answers from a table in
memory, a few microseconds a request, so that the times are the managers'),
or with --agent our Python responder or snmpsim. Cases:

- walkval with GETBULK (max-repetitions 10, the default);
- pysnmp's bulkCmd over the same subtree with the same max-repetitions
  (lookupMib off, in a process of its own; its time is taken around the
  walk alone, without the interpreter's start-up and imports);
- walkval with GETNEXT (-C n);
- the same pair with max-repetitions 50.

walkval's times are whole processes (start-up included), wall and CPU
(user + system, from the children's resource use). Each run must report
all 10,000 objects. Prints medians and the ratios of the medians:
walkval's GETBULK against pysnmp's bulkCmd (goal: at most 0.05) and GETBULK
against GETNEXT.

    /usr/bin/python3 bench/walkval_bench.py --build-dir build [--runs 10]
        [--agent walk_agent|responder|snmpsim]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "tools"))
import agents  # noqa: E402
from tool_runs import SCRUBBED  # noqa: E402

OBJECTS = 10000
COLUMNS = 10
SUBTREE = "1.3.6.1.4.1.32473.50"
RATIO_GOAL = 0.05
RUN_LIMIT = 300  # seconds for one run

# The pysnmp walk, run by /usr/bin/python3 -c with port and max-repetitions;
# prints the count, the wall and the CPU seconds of the walk.
PYSNMP_WALK = r'''
import sys, time
from pysnmp import hlapi as h
engine = h.SnmpEngine()
target = h.UdpTransportTarget(("127.0.0.1", int(sys.argv[1])), timeout=5, retries=0)
wall, cpu = time.perf_counter(), time.process_time()
count = 0
for indication, status, index, bindings in h.bulkCmd(
        engine, h.CommunityData("public"), target, h.ContextData(), 0, int(sys.argv[2]),
        h.ObjectType(h.ObjectIdentity(sys.argv[3])), lexicographicMode=False, lookupMib=False):
    if indication or status:
        sys.exit("pysnmp: %s %s" % (indication, status))
    # The agent's end comes back as endOfMibView, which is no object.
    count += sum(1 for _, value in bindings if type(value).__name__ != "EndOfMibView")
print(count, time.perf_counter() - wall, time.process_time() - cpu)
'''


def write_data(directory):
    """OBJECTS objects in COLUMNS columns of one table, of five types."""
    rows = OBJECTS // COLUMNS
    lines = []
    for column in range(1, COLUMNS + 1):
        for row in range(1, rows + 1):
            name = "%s.1.%d.%d" % (SUBTREE, column, row)
            kind = column % 5
            if kind == 0:
                lines.append("%s|2|%d" % (name, row * 7 - 3000))
            elif kind == 1:
                lines.append("%s|4|row %d of column %d" % (name, row, column))
            elif kind == 2:
                lines.append("%s|65|%d" % (name, row * 123457))
            elif kind == 3:
                lines.append("%s|64|10.%d.%d.1" % (name, row // 256, row % 256))
            else:
                lines.append("%s|6|1.3.6.1.4.1.32473.%d" % (name, row))
    with open(os.path.join(directory, "public.snmprec"), "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


class Case:
    """One way of walking the subtree and the times of its timed runs."""

    def __init__(self, label, command, environment, measured):
        self.label, self.command, self.environment = label, command, environment
        self.measured = measured  # pysnmp: the child prints its own times
        self.wall, self.cpu = [], []

    def run(self, timed):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run(self.command, env=self.environment, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=RUN_LIMIT, check=False)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if result.returncode != 0 or result.stderr:
            raise SystemExit("%s failed (status %d): %s" % (
                self.label, result.returncode, result.stderr.decode(errors="replace")[-500:]))
        if self.measured:
            count, wall, cpu = result.stdout.split()
            count, wall, cpu = int(count), float(wall), float(cpu)
        else:
            count = result.stdout.count(b"\n")
        if count != OBJECTS:
            raise SystemExit("%s found %d objects, not %d" % (self.label, count, OBJECTS))
        if timed:
            self.wall.append(wall)
            self.cpu.append(cpu)

    def median(self, what="wall"):
        return statistics.median(self.wall if what == "wall" else self.cpu)


def start_walk_agent(program, data):
    """bench/walk_agent serving DATA/public.snmprec: its port and what stops it."""
    agent = subprocess.Popen([program, os.path.join(data, "public.snmprec")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = agent.stdout.readline().split()
    if not ready or ready[0] != "READY":
        agent.kill()
        agent.wait()
        raise SystemExit("walk_agent did not start: %r" % ready)

    def stop():
        agent.stdin.close()  # it stops when its standard input ends
        try:
            agent.wait(timeout=10)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
    return int(ready[1].split("=")[1]), stop


def start_agent(kind, data, build_dir):
    """The agent's port and what stops it."""
    if kind == "walk_agent":
        return start_walk_agent(os.path.join(build_dir, "bench", "walk_agent"), data)
    if kind == "snmpsim":
        simulator = agents.Simulator(data)
        if not simulator.start_with_retry():
            raise SystemExit("snmpsimd did not answer:\n" + simulator.log_tail())

        def stop():
            simulator.stop()
            simulator.remove()
        return simulator.port, stop
    responder = agents.ResponderProcess("answer", data, quiet=True)
    return responder.port, responder.stop


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--agent", choices=("walk_agent", "responder", "snmpsim"),
                        default="walk_agent")
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "walkval"))
    if not os.access(program, os.X_OK):
        raise SystemExit("no walkval in %s: build it first" % options.build_dir)
    agent = os.path.abspath(os.path.join(options.build_dir, "bench", "walk_agent"))
    if options.agent == "walk_agent" and not os.access(agent, os.X_OK):
        raise SystemExit("no bench/walk_agent in %s: build it first" % options.build_dir)
    if options.agent == "snmpsim" and shutil.which("snmpsimd") is None:
        raise SystemExit("snmpsimd is not installed (Debian snmpsim)")

    with tempfile.TemporaryDirectory(prefix="walkval_bench_") as scratch:
        data = os.path.join(scratch, "data")
        empty = os.path.join(scratch, "no-mibs")
        os.mkdir(data)
        os.mkdir(empty)
        write_data(data)
        environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
        environment.update(HOME=scratch, SNMPCONFPATH=scratch)
        port, stop_agent = start_agent(options.agent, data, os.path.abspath(options.build_dir))
        try:
            address = "127.0.0.1:%d" % port

            def walkval(label, letters):
                return Case(label, [program, "-M", empty, "-m", "", "-On", "-v2c", "-c",
                                    "public"] + letters + [address, SUBTREE],
                            environment, False)

            def pysnmp(label, repetitions):
                return Case(label, ["/usr/bin/python3", "-c", PYSNMP_WALK, str(port),
                                    str(repetitions), SUBTREE], environment, True)

            bulk = walkval("walkval GETBULK, 10 repetitions", [])
            oracle = pysnmp("pysnmp bulkCmd, 10 repetitions", 10)
            getnext = walkval("walkval GETNEXT (-C n)", ["-Cn"])
            bulk50 = walkval("walkval GETBULK, 50 repetitions", ["-Cr50"])
            oracle50 = pysnmp("pysnmp bulkCmd, 50 repetitions", 50)
            cases = [bulk, oracle, getnext, bulk50, oracle50]
            for case in cases:  # fills the agent's caches and the file cache
                case.run(False)
            for _ in range(options.runs):
                for case in cases:
                    case.run(True)
        finally:
            stop_agent()

    load = os.getloadavg()
    print("%d objects from %s, %d rounds, load average %.2f %.2f %.2f" % (
        OBJECTS, options.agent, options.runs, *load))
    print("| case | median wall | median CPU |")
    print("|---|---|---|")
    for case in cases:
        print("| %s | %.1f ms | %.1f ms |" % (case.label, case.median() * 1000,
                                              case.median("cpu") * 1000))
    for label, ours, theirs in (("10 repetitions", bulk, oracle),
                                ("50 repetitions", bulk50, oracle50)):
        print("walkval GETBULK / pysnmp bulkCmd, %s: wall %.3f, CPU %.3f (goal at most %.2f)" % (
            label, ours.median() / theirs.median(), ours.median("cpu") / theirs.median("cpu"),
            RATIO_GOAL))
    print("walkval GETBULK / GETNEXT: wall %.3f, CPU %.3f" % (
        bulk.median() / getnext.median(), bulk.median("cpu") / getnext.median("cpu")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
