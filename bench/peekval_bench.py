"""Whole-process start-up benchmark of peekval: one GET of sysDescr.0 against a
local agent (the responder of tests/tools/, which answers at once), measured
in one run with every case interleaved (each round runs every case once, so
that a busy machine slows all of them alike). Prints medians and the ratios
the tools are held to:

- the default MIB list read from a MIB directory holding the whole standard
  corpus and our own modules, against the floor: a numeric GET with `-m ''`
  and an empty MIB directory (goal: at most 1.5 times the floor);
- the same GET with MIB directories of growing size: only the modules the
  default list needs, the whole corpus, and the corpus with extra filler
  module files (goal: the cost does not grow with the number of files);
- `-m ALL` over the whole corpus against libsmi's smidump reading the same
  modules (goal: at least 20 times faster), restored from the per-user copy
  of the load as the tools run it, and parsing every module (no copy);
- the peak resident memory of a default-list GET (goal: under 5 MB).

    /usr/bin/python3 bench/peekval_bench.py --build-dir build [--runs 40]

The modules come from our own mibs/ and the standard corpus beside the
repository (../shared/mibs/), copied into scratch directories as an
installation has them (a link would cost the scan a second status call per
file), so that the MIB scan writes its index there. Each case runs once before
it is timed: that run writes the index (as an installation does) and warms
the file cache.
"""

import argparse
import os
import selectors
import shutil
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

FLOOR_RATIO_GOAL = 1.5
SMIDUMP_RATIO_GOAL = 20.0
PEAK_GOAL_MB = 5.0
FILLER_FILES = 3000
# The default MIB list and every module it imports.
NEEDED = ("IP-MIB", "IF-MIB", "TCP-MIB", "UDP-MIB", "HOST-RESOURCES-MIB", "SNMPv2-MIB",
          "RFC1213-MIB", "NOTIFICATION-LOG-MIB", "OXA-SNMP-MIB", "OXA-DEMO-MIB",
          "SNMP-TARGET-MIB", "TAVRIK-AGENT-MIB", "DISMAN-EVENT-MIB", "SNMP-VIEW-BASED-ACM-MIB",
          "SNMP-COMMUNITY-MIB", "OXA-DLMOD-MIB", "SNMP-FRAMEWORK-MIB", "SNMP-MPD-MIB",
          "SNMP-USER-BASED-SM-MIB", "SNMP-NOTIFICATION-MIB", "SNMPv2-TM", "SNMPv2-SMI",
          "SNMPv2-TC", "SNMPv2-CONF", "RFC1155-SMI", "RFC-1212", "RFC-1215", "IANAifType-MIB",
          "INET-ADDRESS-MIB")
START_LIMIT = 10.0  # seconds for the responder to say it listens
RUN_LIMIT = 60  # seconds for one run of a tool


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
    """A directory with links to the modules of NEEDED alone (for the other
    tools' benchmarks)."""
    directory = os.path.join(scratch, "needed")
    os.mkdir(directory)
    for name in NEEDED:
        os.symlink(os.readlink(os.path.join(farm, name)), os.path.join(directory, name))
    return directory


def copies(links, scratch, name, names):
    """A directory named name with copies of the files that the links of
    names lead to."""
    directory = os.path.join(scratch, name)
    os.mkdir(directory)
    for file in names:
        shutil.copyfile(os.path.join(links, file), os.path.join(directory, file))
    return directory


def with_fillers(farm, scratch):
    """Copies of the whole corpus plus FILLER_FILES small module files."""
    directory = copies(farm, scratch, "grown", module_names(farm))
    for n in range(FILLER_FILES):
        name = "FILLER-%d-MIB" % n
        with open(os.path.join(directory, name), "w") as out:
            out.write("%s DEFINITIONS ::= BEGIN\nEND\n" % name)
    return directory


class Case:
    """One command, its environment and the wall times of its timed runs."""

    def __init__(self, label, command, environment, check, messages=False):
        self.label, self.command, self.environment, self.check = label, command, environment, check
        self.messages = messages  # whether the run may write to standard error
        self.times = []
        self.peak_kb = 0

    def run(self, timed):
        start = time.perf_counter()
        process = subprocess.Popen(self.command, env=self.environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise SystemExit("%s: timed out" % self.label)
        elapsed = (time.perf_counter() - start) * 1000.0
        # communicate() has reaped the child; its resource use is in the
        # children's totals, whose peak is the largest child's so far.
        if self.check is not None and (process.returncode != 0 or (err and not self.messages) or
                                       self.check not in out):
            raise SystemExit("%s failed (status %d): %s" %
                             (self.label, process.returncode, err.decode(errors="replace")))
        if timed:
            self.times.append(elapsed)

    def median(self):
        return statistics.median(self.times)


def peak_kb(command, environment, scratch):
    """Peak resident size in KiB of one run of command, as GNU time reports
    it. (A child of this interpreter would count the interpreter's copy that
    it was forked from.)"""
    report = os.path.join(scratch, "peak")
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                            env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=RUN_LIMIT, check=False)
    if result.returncode != 0:
        raise SystemExit("peak memory run failed (status %d)" % result.returncode)
    with open(report) as text:
        return int(text.read().split()[-1])


def module_names(directory):
    return sorted(n for n in os.listdir(directory) if not n.startswith("."))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--smidump-runs", type=int, default=5)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    if not os.access(program, os.X_OK):
        raise SystemExit("no peekval in %s: build it first" % options.build_dir)
    smidump = "/usr/bin/smidump"
    if not os.access(smidump, os.X_OK) or not os.access("/usr/bin/time", os.X_OK):
        raise SystemExit("needs smidump (Debian smitools) and GNU time (Debian time)")

    with tempfile.TemporaryDirectory(prefix="peekval_bench_") as scratch:
        links = mib_farm(REPO, scratch)
        if links is None:
            raise SystemExit("no standard MIB modules beside the repository (../shared/mibs)")
        farm = copies(links, scratch, "corpus", module_names(links))
        needed = copies(links, scratch, "needed", NEEDED)
        grown = with_fillers(farm, scratch)
        empty = os.path.join(scratch, "empty")
        os.mkdir(empty)
        base_environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
        base_environment.update(HOME=scratch, SNMPCONFPATH=scratch)

        def env(**extra):
            environment = dict(base_environment)
            environment.update(extra)
            return environment

        responder, port = start_responder(os.path.join(REPO, "tests", "data", "peekval",
                                                       "responder"))
        agent = "127.0.0.1:%d" % port
        get = [program, "-v", "2c", "-c", "public"]
        named = b"sysDescr.0 = STRING: "
        try:
            floor = Case("floor", get + ["-m", "", "-M", empty, agent, ".1.3.6.1.2.1.1.1.0"],
                         env(), b" = STRING: ")
            default = Case("default", get + [agent, "sysDescr.0"], env(MIBDIRS=farm), named)
            growth = [Case("%d files" % len(module_names(d)), get + [agent, "sysDescr.0"],
                           env(MIBDIRS=d), named) for d in (needed, farm, grown)]
            growth[1] = default
            everything = Case("all", get + ["-m", "ALL", agent, "sysDescr.0"], env(MIBDIRS=farm),
                              named, messages=True)
            # A cache directory that cannot be made: the load is never kept.
            parsed = Case("all, parsed", get + ["-m", "ALL", agent, "sysDescr.0"],
                          env(MIBDIRS=farm, XDG_CACHE_HOME=os.path.join(scratch, "absent", "c")),
                          named, messages=True)
            cases = [floor, default, growth[0], growth[2], everything, parsed]
            for case in cases:
                case.run(timed=False)
            for _ in range(options.runs):
                for case in cases:
                    case.run(timed=True)
            peak = peak_kb(get + [agent, "sysDescr.0"], env(MIBDIRS=farm), scratch)
        finally:
            stop_responder(responder)

        # smidump over the same modules, in the order our start-up reads a
        # module found twice (the later directory wins; smidump takes the
        # first it finds, and the farm holds each name once).
        reference = Case("smidump", [smidump, "-k", "-q", "-f", "identifiers"] +
                         module_names(farm), env(SMIPATH=farm), None)
        reference.run(timed=False)
        for _ in range(options.smidump_runs):
            reference.run(timed=True)
        files = len(module_names(farm))
        extra_files = len(module_names(grown)) - len(module_names(needed))

    print("peekval start-up, %s, %s, %d processors, load average %.1f" %
          (time.strftime("%Y-%m-%d %H:%M"), os.uname().nodename, os.cpu_count(), os.getloadavg()[0]))
    ratio = default.median() / floor.median()
    print("GET, default MIB list, MIB directory of the whole corpus and our modules "
          "(%d files): median %.2f ms" % (files, default.median()))
    print("GET, floor (numeric OID, -m '', empty MIB directory): median %.2f ms" %
          floor.median())
    print("  ratio to the floor: %.2f (goal at most %.1f: %s)" %
          (ratio, FLOOR_RATIO_GOAL, "met" if ratio <= FLOOR_RATIO_GOAL else "missed"))
    print("Growth with the number of files in the MIB directory (default MIB list):")
    for case in growth:
        print("  %-12s median %.2f ms" % (case.label, case.median()))
    per_file = (growth[2].median() - growth[0].median()) / extra_files * 1000.0
    print("  cost per extra file: %.2f us" % per_file)
    all_ratio = reference.median() / everything.median()
    print("GET with -m ALL over the whole corpus: median %.2f ms (restored from its copy), "
          "%.2f ms parsing every module; smidump over the same %d modules: median %.1f ms" %
          (everything.median(), parsed.median(), files, reference.median()))
    print("  smidump / peekval: %.1f (goal at least %.0f: %s); parsing every module: %.1f" %
          (all_ratio, SMIDUMP_RATIO_GOAL, "met" if all_ratio >= SMIDUMP_RATIO_GOAL else "missed",
           reference.median() / parsed.median()))
    print("Peak resident memory of a default-list GET: %.2f MB (goal under %.0f MB: %s)" %
          (peak / 1024.0, PEAK_GOAL_MB, "met" if peak / 1024.0 < PEAK_GOAL_MB else "missed"))
    print("(%d interleaved runs per case, %d of smidump)" % (options.runs, options.smidump_runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
