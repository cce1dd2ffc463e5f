"""End-to-end table of peekval and pokeval over IPv6 (tests/data/ipv6/
cases.json): GET, SET and SNMPv3 against the agent simulator (snmpsim) on
[::1] in every address form and domain alias, TCP against our responder
(tests/tools/responder.py --ipv6) on [::1], the packet dump's bracketed
addresses, "clientaddr", "defaultPort" and "defTarget" for IPv6, host names
with IPv6 addresses, and the messages and exit status of IPv6 agent texts
that cannot be used. Each case compares standard output, standard error
(or, with "dump", the packet dump's Sending/Received lines) and the exit
status whole.

The script runs itself again in network and mount namespaces of its own:
the loopback interface there also holds the address NAME_ADDRESS, on which
the simulator listens beside ::1, /etc/hosts is the table's "hosts" lines
and names are looked up in that file only. So "localhost" has an IPv6 address beside its IPv4 one and
"tavrik-v6-agent" an IPv6 address only, whatever the machine's own network
and hosts file hold.

Exits 77 (skipped) with the reason when the machine has no IPv6 loopback
address, when the namespaces cannot be made, or without the standard MIB
modules beside the repository.
"""

import argparse
import json
import re
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
sys.path.insert(0, TOOLS)
import agents  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, mib_farm, outcome_matches, script_arguments, tally,
    tool_environment)

RUN_LIMIT = 30  # seconds for one tool run; the slowest case waits 1 s
DUMP_HEADERS = ("Sending ", "Received ", "Resending ")
# The address of "tavrik-v6-agent" (a unique local one, inside the
# namespace only): glibc answers an IPv4 lookup of a name written ::1 with
# 127.0.0.1, so a name with IPv6 addresses only needs another address.
NAME_ADDRESS = "fd7a:7a7::6"
NAMESPACES = (["unshare", "--net", "--mount"],
              ["unshare", "--user", "--map-root-user", "--net", "--mount"])


def ipv6_loopback_missing():
    """None when a UDP and a TCP socket can be bound to ::1, else why not."""
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        try:
            with socket.socket(socket.AF_INET6, kind) as probe:
                probe.bind(("::1", 0))
        except OSError as error:
            return "no IPv6 loopback address (::1): %s" % error
    return None


def run_inside(arguments):
    """Runs this script with --inside in new namespaces, made the first way
    of NAMESPACES that works; its exit status, or SKIPPED when none does."""
    reasons = []
    for unshare in NAMESPACES:
        try:
            trial = subprocess.run(unshare + ["true"], capture_output=True, check=False,
                                   stdin=subprocess.DEVNULL)
        except OSError as error:
            reasons.append("%s: %s" % (" ".join(unshare), error))
            continue
        if trial.returncode != 0:
            reasons.append("%s: %s" % (" ".join(unshare),
                                       trial.stderr.decode("utf-8", "replace").strip()))
            continue
        command = unshare + [sys.executable, os.path.abspath(__file__)] + arguments + ["--inside"]
        return subprocess.run(command, check=False, stdin=subprocess.DEVNULL).returncode
    print("SKIPPED: no network and mount namespaces of our own (%s)" % "; ".join(reasons))
    return SKIPPED


def set_up_namespace(hosts, nsswitch):
    """Loopback up with NAME_ADDRESS, hosts over /etc/hosts and nsswitch
    over /etc/nsswitch.conf; None, or what failed."""
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "-6", "address", "add", NAME_ADDRESS + "/128", "dev", "lo", "nodad"],
                    ["mount", "--bind", hosts, "/etc/hosts"],
                    ["mount", "--bind", nsswitch, "/etc/nsswitch.conf"]):
        result = subprocess.run(command, capture_output=True, check=False,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            return "%s: %s" % (" ".join(command), result.stderr.decode("utf-8", "replace").strip())
    return None


class Peers:
    """The agents the cases name, each started when a case first needs it:
    "udp6" the simulator on [::1], "tcp6" the responder on [::1] over TCP,
    "closed" a port of ::1 where nothing listens."""

    def __init__(self, fixtures, agent_data):
        self.fixtures = fixtures
        self.agent_data = agent_data
        self.simulator = None
        self.responder = None
        self.closed = None

    def port(self, kind):
        if kind == "udp6":
            if self.simulator is None:
                self.simulator = agents.Simulator(self.fixtures, agents.V3_USERS,
                                                  addresses=("::1", NAME_ADDRESS))
                if not self.simulator.start_with_retry():
                    raise SystemExit("snmpsimd did not answer on ::1:\n" +
                                     self.simulator.log_tail())
            return self.simulator.port
        if kind == "tcp6":
            if self.responder is None:
                self.responder = subprocess.Popen(
                    ["/usr/bin/python3", os.path.join(TOOLS, "responder.py"), "--mode", "answer",
                     "--transport", "tcp", "--ipv6", "--data-dir", self.agent_data],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                ready = self.responder.stdout.readline().split()
                if not ready or ready[0] != "READY":
                    raise SystemExit("responder did not start: %r" % ready)
                self.responder_port = int(ready[1].split("=")[1])
            return self.responder_port
        if kind == "closed":
            if self.closed is None:
                # Bound and not listening: connections to its port are refused.
                self.closed = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
                self.closed.bind(("::1", 0))
            return self.closed.getsockname()[1]
        return 0

    def stop(self):
        if self.simulator is not None:
            self.simulator.stop()
            self.simulator.remove()
        if self.responder is not None:
            self.responder.stdin.close()
            self.responder.wait(timeout=10)
        if self.closed is not None:
            self.closed.close()


def joined(lines, port):
    return "".join(line.replace("@PORT@", str(port)) + "\n" for line in lines)


def dump_headers(text):
    """The dump's Sending/Received lines, the byte count as N (request IDs
    are random, and so is the length of their encoding)."""
    return "".join(re.sub(r" [0-9]+ bytes ", " N bytes ", line, count=1) + "\n"
                   for line in text.splitlines() if line.startswith(DUMP_HEADERS))


def run_case(case, build_dir, farm, scratch, table, peers):
    port = peers.port(case["agent"]) if "agent" in case else 0
    tool = case.get("tool", "peekval")
    arguments = [tool, "-M", farm]
    for arg in case["args"]:
        if arg == "@V3@":
            arguments += table["v3"]
        else:
            arguments.append(arg.replace("@PORT@", str(port)))
    try:
        result = subprocess.run(arguments, executable=os.path.join(build_dir, tool),
                                env=tool_environment(scratch, scratch), cwd=scratch,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_LIMIT,
                                check=False)
    except subprocess.TimeoutExpired:
        print("  %s did not end within %d s" % (tool, RUN_LIMIT))
        return False
    if "dump" in case:
        result.stderr = dump_headers(result.stderr.decode("utf-8", "replace")).encode()
        expected_stderr = joined(case["dump"], port)
    else:
        expected_stderr = joined(case.get("stderr", []), port)
    return outcome_matches(result, case["rc"], [("stdout", joined(case.get("stdout", []), port)),
                                                ("stderr", expected_stderr)])


def main():
    parser = script_arguments(__doc__)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    data_dir = os.path.abspath(options.data_dir)
    fixtures = os.path.join(data_dir, "ipv6")
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as handle:
        table = json.load(handle)

    if not options.inside:
        missing = ipv6_loopback_missing()
        if missing is not None:
            print("SKIPPED: " + missing)
            return SKIPPED
        if shutil.which("snmpsimd") is None:
            print("SKIPPED: snmpsimd is not installed")
            return SKIPPED
        return run_inside(["--build-dir", build_dir, "--data-dir", data_dir])

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="ipv6_agent_") as scratch:
        os.chmod(scratch, 0o755)
        hosts = os.path.join(scratch, "hosts")
        with open(hosts, "w", encoding="utf-8") as handle:
            handle.write("".join(line.replace("@NAME_ADDRESS@", NAME_ADDRESS) + "\n"
                                 for line in table["hosts"]))
        os.chmod(hosts, 0o644)
        # Names come from that file alone: no lookup leaves the namespace,
        # so every failure reads the same on every machine.
        nsswitch = os.path.join(scratch, "nsswitch.conf")
        with open(nsswitch, "w", encoding="utf-8") as handle:
            handle.write("hosts: files\n")
        os.chmod(nsswitch, 0o644)
        failure = set_up_namespace(hosts, nsswitch) or ipv6_loopback_missing()
        if failure is not None:
            print("SKIPPED: the namespace could not be set up: " + failure)
            return SKIPPED
        farm = mib_farm(repo, scratch)
        if farm is None:
            print(NO_STANDARD_MODULES)
            return SKIPPED
        peers = Peers(fixtures, os.path.join(data_dir, "agent"))
        try:
            for case in table["cases"]:
                if run_case(case, build_dir, farm, scratch, table, peers):
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % case["name"])
        finally:
            peers.stop()
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
