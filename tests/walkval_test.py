"""End-to-end tests of walkval against real agents on 127.0.0.1.

Oracle part. The agent simulator (snmpsim) serves tests/data/walkval/
public.snmprec; walks by SNMPv1 (GETNEXT), SNMPv2c and SNMPv3 authNoPriv
(GETBULK, or GETNEXT with -C n) are compared with what pysnmp's nextCmd and
bulkCmd (same max-repetitions) get from the same agent over the same
subtree: the same names with the same values in the same order. walkval
prints numeric names and hexadecimal strings here (-On -Ox, no MIB), so
every value reads back exactly. Subtrees: mib-2 (the default), one in the
middle of the data, the agent's last, an empty one (nothing printed, a
message on standard error) and a scalar (one GET when nothing lies below).
The same walks by SNMPv2c over TCP against our responder are compared with
pysnmp over UDP against a second responder on the same data. With the MIB
loaded, every line of a walk is the line peekval prints for that object
under the same -O letters.

Scripted part. Our responder's walk modes (tests/tools/responder.py): a
name repeated, a name going backwards, a name outside the subtree and
endOfMibView in the middle of a bulk answer, tooBig, an error status, an
empty answer, SNMPv1's noSuchName at the end, silence. Each case of
tests/data/walkval/cases.json is compared whole (standard output and error,
exit status) and by the requests the responder saw (command, start and
max-repetitions of each). Last, an agent that never ends: the walk keeps to
constant memory while it runs and, cut with SIGINT, exits 1 with every line
it printed intact; and SIGINT while the agent keeps silent ends the wait at
once.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
sys.path.insert(0, TOOLS)
import agents  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, mib_farm, outcome_matches, show_difference, tool_environment,
    script_arguments, tally)

RUN_LIMIT = 60  # seconds for one tool run
SETTLE = 0.3  # seconds for the responder's log of the last request to arrive

VERSIONS = {
    "v1": ["-v1", "-c", "public"],
    "v2c": ["-v2c", "-c", "public"],
    "v3": ["-v3", "-u", "tester", "-l", "authNoPriv", "-a", "MD5", "-A", "maplesyrup", "-n",
           "public"],
}
MIB2 = "1.3.6.1.2.1"
EMPTY = "1.3.6.1.2.1.4.21"  # nothing below it in the data
# (label, subtree or None for walkval's default)
SUBTREES = [("mib-2 by default", None), ("ifTable, in the middle", "1.3.6.1.2.1.2.2"),
            ("the agent's last subtree", "1.3.6.1.4.1.32473"),
            ("an empty subtree", EMPTY), ("a scalar", "1.3.6.1.2.1.1.3.0")]
# More SNMPv2c walks: (label, -C letters, subtree)
VARIANTS = [("GETNEXT by -Cn", "-Cn", MIB2), ("one repetition", "-Cr1", "1.3.6.1.2.1.2"),
            ("three repetitions, the whole agent", "-Cr3", "1.3.6.1"),
            ("the most repetitions", "-Cr10000", "1.3.6.1")]
# -O letters under which walkval and peekval print the same lines.
OUTPUT_OPTIONS = [[], ["-Of"], ["-Os", "-Oe"], ["-Oq"], ["-Ov"], ["-OU", "-Ot"], ["-Ox"],
                  ["-On", "-OQ"]]


# ---- The oracle -------------------------------------------------------------

class Oracle:
    """pysnmp's walk of a subtree, as (name, kind, value) triples in order."""

    def __init__(self):
        from pysnmp import hlapi
        self.hlapi = hlapi
        self.engine = hlapi.SnmpEngine()

    def credentials(self, version):
        h = self.hlapi
        if version == "v3":
            return (h.UsmUserData("tester", authKey="maplesyrup",
                                  authProtocol=h.usmHMACMD5AuthProtocol),
                    h.ContextData(contextName="public"))
        return h.CommunityData("public", mpModel=0 if version == "v1" else 1), h.ContextData()

    def walk(self, port, version, subtree, bulk, repetitions):
        """The walk, or the value of the subtree's root when nothing lies
        below it (as walkval does)."""
        h = self.hlapi
        auth, context = self.credentials(version)
        target = h.UdpTransportTarget(("127.0.0.1", port), timeout=5, retries=0)
        start = h.ObjectType(h.ObjectIdentity(subtree))
        options = {"lexicographicMode": False, "lookupMib": False}
        if bulk:
            rounds = h.bulkCmd(self.engine, auth, target, context, 0, repetitions, start,
                               **options)
        else:
            rounds = h.nextCmd(self.engine, auth, target, context, start, **options)
        found = self.collect(rounds)
        if not found:
            found = [(name, value) for name, value in self.collect(h.getCmd(
                self.engine, auth, target, context, h.ObjectType(h.ObjectIdentity(subtree)),
                lookupMib=False)) if type(value).__name__ not in EXCEPTIONS]
        return [oracle_triple(name, value) for name, value in found]

    @staticmethod
    def collect(rounds):
        """The (name, value) pairs of the rounds up to an error status
        (SNMPv1's noSuchName at the end) or a name that does not increase
        (pysnmp gives SNMPv1's last binding once more)."""
        found = []
        for indication, status, _, bindings in rounds:
            if indication:
                raise RuntimeError("pysnmp: %s" % indication)
            if status:
                break
            for name, value in bindings:
                if found and not found[-1][0] < name:
                    return found
                found.append((name, value))
        return found


EXCEPTIONS = ("NoSuchObject", "NoSuchInstance", "EndOfMibView")


def oracle_triple(name, value):
    kind = type(value).__name__
    kinds = {"Integer": "INTEGER", "Integer32": "INTEGER", "OctetString": "STRING",
             "ObjectIdentifier": "OID", "ObjectName": "OID", "IpAddress": "IpAddress",
             "Counter32": "Counter32", "Gauge32": "Gauge32", "Unsigned32": "Gauge32",
             "TimeTicks": "Timeticks", "Counter64": "Counter64", "Opaque": "OPAQUE"}
    shown = kinds.get(kind, kind)
    if shown in ("STRING", "OPAQUE"):
        text = bytes(value).hex()
    elif shown == "OID":
        text = "." + str(value)
    elif shown == "IpAddress":
        text = ".".join(str(b) for b in bytes(value))
    else:
        text = str(int(value))
    return "." + str(name), shown, text


LINE = re.compile(r"^(\.[0-9.]+) = (?:([A-Za-z0-9-]+): )?(.*)$")


def walk_triples(text):
    """walkval's -On -Ox output as (name, kind, value) triples; hexadecimal
    strings may go on over further lines."""
    found = []
    for line in text.splitlines():
        match = LINE.match(line)
        if match is None:  # the rest of a long Hex-STRING
            name, kind, value = found.pop()
            found.append((name, kind, value + line.replace(" ", "").lower()))
            continue
        name, kind, value = match.groups()
        if kind is None and value == '""':
            kind, value = "Hex-STRING", ""
        if kind in ("Hex-STRING", "OPAQUE"):
            value = value.replace(" ", "").lower()
            kind = "STRING" if kind == "Hex-STRING" else kind
        elif kind == "Timeticks":
            value = re.match(r"\((\d+)\)", value).group(1)
        found.append((name, kind, value))
    return found


# ---- Runs -----------------------------------------------------------------------

class Runner:
    def __init__(self, build_dir, scratch):
        self.walkval = os.path.join(build_dir, "walkval")
        self.peekval = os.path.join(build_dir, "peekval")
        self.scratch = scratch
        self.environment = tool_environment(scratch, scratch)
        self.empty = os.path.join(scratch, "no-mibs")
        os.mkdir(self.empty)

    def run(self, program, arguments):
        try:
            return subprocess.run([os.path.basename(program)] + arguments, executable=program,
                                  env=self.environment, cwd=self.scratch,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            print("  %s did not end within %d s" % (os.path.basename(program), RUN_LIMIT))
            return None

    def numeric_walk(self, arguments):
        return self.run(self.walkval, ["-M", self.empty, "-m", "", "-On", "-Ox"] + arguments)


def compare_with_oracle(runner, oracle, agent, port, version, letters, subtree):
    """One walk against the oracle's walk of the same subtree (from the
    agent on port, over UDP)."""
    arguments = VERSIONS[version] + letters + [agent] + ([subtree] if subtree else [])
    result = runner.numeric_walk(arguments)
    if result is None:
        return False
    root = subtree or MIB2
    getnext = version == "v1" or "-Cn" in letters
    repetitions = 10
    for letter in letters:
        if letter.startswith("-Cr"):
            repetitions = int(letter[3:])
    expected = oracle.walk(port, version, root, not getnext, repetitions)
    if (not expected) != (root == EMPTY):
        print("  pysnmp found %d objects under %s" % (len(expected), root))
        return False
    stderr = "" if expected else ".%s: No objects found under OID\n" % root
    good = outcome_matches(result, 0, [("stderr", stderr)])
    found = walk_triples(result.stdout.decode("utf-8", "replace"))
    if found != expected:
        show_difference("walk", "".join("%s %s %s\n" % t for t in expected),
                        "".join("%s %s %s\n" % t for t in found))
        good = False
    return good


def oracle_cases(runner, oracle, simulator, tcp, udp):
    """(label, callable) of every comparison with pysnmp."""
    cases = []
    snmpsim = "127.0.0.1:%d" % simulator.port
    for version in VERSIONS:
        for label, subtree in SUBTREES:
            cases.append(("snmpsim %s: %s" % (version, label),
                          lambda v=version, s=subtree: compare_with_oracle(
                              runner, oracle, snmpsim, simulator.port, v, [], s)))
    for label, letters, subtree in VARIANTS:
        cases.append(("snmpsim v2c: %s" % label,
                      lambda l=letters, s=subtree: compare_with_oracle(
                          runner, oracle, snmpsim, simulator.port, "v2c", [l], s)))
    for label, subtree in SUBTREES:
        cases.append(("responder v2c over TCP: %s" % label,
                      lambda s=subtree: compare_with_oracle(
                          runner, oracle, "tcp:127.0.0.1:%d" % tcp.port, udp.port, "v2c", [], s)))
    return cases


def same_printer(runner, farm, agent, options):
    """walkval's lines under the -O letters are peekval's for the same names."""
    names = [t[0] for t in walk_triples(runner.numeric_walk(
        VERSIONS["v2c"] + [agent, "1.3.6.1"]).stdout.decode())]
    walked = runner.run(runner.walkval, ["-M", farm] + options + VERSIONS["v2c"] +
                        [agent, "1.3.6.1"])
    got = runner.run(runner.peekval, ["-M", farm] + options + VERSIONS["v2c"] + [agent] + names)
    if walked is None or got is None or len(names) < 50:
        print("  %d names walked" % len(names))
        return False
    return outcome_matches(walked, 0, [("stdout", got.stdout.decode()), ("stderr", "")])


# ---- Scripted cases -------------------------------------------------------------

def joined(text):
    if isinstance(text, list):
        return "".join(line + "\n" for line in text)
    return text


def requests_match(seen, expected):
    """expected: [command, start, max-repetitions or null] per request."""
    got = [[f.get("command"), f.get("start"),
            int(f["maxrep"]) if "maxrep" in f else None] for f in seen]
    if got != expected:
        print("  requests %r\n  expected %r" % (got, expected))
        return False
    return True


def scripted_case(runner, farm, agent, scripted, case, usage):
    scripted.switch(case.get("mode", "answer"))
    arguments = ["-M", farm] + [a.replace("@AGENT@", agent) for a in case["args"]]
    result = runner.run(runner.walkval, arguments)
    if result is None:
        return False

    def text(key):
        return joined(case.get(key, "")).replace("@AGENT@", agent).replace("@USAGE@", usage)

    texts = [("stdout", text("stdout"))]
    if "stderr_match" in case:
        stderr = result.stderr.decode("utf-8", "replace")
        if re.fullmatch(text("stderr_match"), stderr) is None:
            print("  stderr %r does not match %r" % (stderr, text("stderr_match")))
            return False
    else:
        texts.append(("stderr", text("stderr")))
    good = outcome_matches(result, case["rc"], texts)
    if "requests" in case:
        deadline = time.monotonic() + SETTLE
        while len(scripted.requests()) < len(case["requests"]) and time.monotonic() < deadline:
            time.sleep(0.01)
        good = requests_match(scripted.requests(), case["requests"]) and good
    return good


# ---- An agent that never ends -------------------------------------------------------

ENDLESS_LINE = re.compile(r"^\.1\.3\.6\.1\.4\.1\.32473\.77\.(\d+) = Counter32: (\d+)$")
FIRST_SAMPLE = 20000  # lines before the first look at the memory
SECOND_SAMPLE = 120000
GROWTH_LIMIT_KB = 512


def resident_kb(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def endless_walk(runner, data_dir):
    """An endless walk keeps to the memory it had after FIRST_SAMPLE lines
    until SECOND_SAMPLE lines, and SIGINT ends it with exit status 1,
    nothing on standard error and every line it printed whole and in order."""
    agent = agents.ResponderProcess("endless", data_dir, quiet=True)
    environment = dict(runner.environment)
    # The sanitizer's quarantine of freed blocks would grow the process by
    # its own size; kept small, only what the walk holds shows.
    environment["ASAN_OPTIONS"] = ":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1",
                      "thread_local_quarantine_size_kb=64"]))
    process = subprocess.Popen(
        ["walkval", "-M", runner.empty, "-m", "", "-On"] + VERSIONS["v2c"] +
        ["127.0.0.1:%d" % agent.port, "1.3.6.1.4.1.32473.77"], executable=runner.walkval,
        env=environment, cwd=runner.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(process.stderr.read()), daemon=True)
    reader.start()
    good = True
    try:
        count, samples, held, interrupted = 0, [], b"", False
        while True:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            *lines, held = (held + chunk).split(b"\n")
            for line in lines:
                count += 1
                if good and not check_endless_line(line, count):
                    good = False
                if count in (FIRST_SAMPLE, SECOND_SAMPLE) and not interrupted:
                    samples.append(resident_kb(process.pid))
            if count >= SECOND_SAMPLE and not interrupted:
                process.send_signal(signal.SIGINT)
                interrupted = True
        process.wait(timeout=10)
        reader.join(timeout=10)
        print("  resident after %d lines: %s KiB, after %d: %s KiB; %d lines in all" % (
            FIRST_SAMPLE, samples[0] if samples else "-", SECOND_SAMPLE,
            samples[-1] if samples else "-", count))
        if len(samples) != 2 or samples[1] - samples[0] > GROWTH_LIMIT_KB:
            print("  memory grew by more than %d KiB" % GROWTH_LIMIT_KB)
            good = False
        if held:
            print("  the last line is cut: %r" % held)
            good = False
        if process.returncode != 1 or errors != [b""]:
            print("  exit status %d, standard error %r" % (process.returncode, errors))
            good = False
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        agent.stop()
    return good


def interrupted_wait(runner, scripted):
    """SIGINT while the agent keeps silent ends the wait at once, with exit
    status 1 and nothing said."""
    scripted.switch("silent")
    process = subprocess.Popen(
        ["walkval", "-M", runner.empty, "-m", ""] + VERSIONS["v2c"] +
        ["-t", "5", "-r", "0", "127.0.0.1:%d" % scripted.port], executable=runner.walkval,
        env=runner.environment, cwd=runner.scratch, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not scripted.requests() and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.2)
    sent = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        stdout, stderr = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        print("  walkval did not end")
        return False
    taken = time.monotonic() - sent
    if process.returncode != 1 or stdout or stderr or taken > 1.0:
        print("  exit status %d after %.2f s, %r, %r" % (process.returncode, taken, stdout,
                                                         stderr))
        return False
    return True


def check_endless_line(raw, count):
    match = ENDLESS_LINE.match(raw.decode("ascii", "replace"))
    if match is None or int(match.group(1)) != count or int(match.group(2)) != count:
        print("  line %d is %r" % (count, raw))
        return False
    return True


# ---- Main -----------------------------------------------------------------------------

def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    fixtures = os.path.abspath(os.path.join(options.data_dir, "walkval"))
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as handle:
        table = json.load(handle)
    if shutil.which("snmpsimd") is None:
        print("SKIPPED: snmpsimd is not installed")
        return SKIPPED

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="walkval_test_") as scratch:
        farm = mib_farm(repo, scratch)
        if farm is None:
            print(NO_STANDARD_MODULES)
            return SKIPPED
        runner = Runner(build_dir, scratch)
        usage = runner.run(runner.walkval, ["-h"]).stderr.decode()
        simulator = agents.Simulator(fixtures, agents.V3_USERS)
        if not simulator.start_with_retry():
            print("snmpsimd did not answer:\n" + simulator.log_tail())
            simulator.remove()
            return 1
        tcp = agents.ResponderProcess("answer", fixtures, transport="tcp", quiet=True)
        udp = agents.ResponderProcess("answer", fixtures, quiet=True)
        scripted = agents.ResponderProcess("answer", fixtures)
        try:
            cases = oracle_cases(runner, Oracle(), simulator, tcp, udp)
            snmpsim = "127.0.0.1:%d" % simulator.port
            for letters in OUTPUT_OPTIONS:
                cases.append(("walkval prints as peekval with %r" % letters,
                              lambda o=letters: same_printer(runner, farm, snmpsim, o)))
            agent = "127.0.0.1:%d" % scripted.port
            for case in table["cases"]:
                cases.append((case["name"], lambda c=case: scripted_case(
                    runner, farm, agent, scripted, c, usage)))
            cases.append(("an endless agent, cut by SIGINT",
                          lambda: endless_walk(runner, fixtures)))
            cases.append(("SIGINT while the agent keeps silent",
                          lambda: interrupted_wait(runner, scripted)))
            for name, check in cases:
                if check():
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % name)
        finally:
            for peer in (tcp, udp, scripted):
                peer.stop()
            simulator.stop()
            simulator.remove()
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
