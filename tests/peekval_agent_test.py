"""End-to-end table of peekval GET requests against real agents on 127.0.0.1:
the agent simulator (snmpsim) serving tests/data/peekval/public.snmprec, and
a scripted agent built on the responder's codec (tests/tools/responder.py)
for the error paths that need a count of requests or a fault snmpsim cannot
make. Each case compares standard output, standard error and the exit status
whole against tests/data/peekval/cases.json.

Names come from our own modules in mibs/ and the standard modules in
<repo>/../shared/mibs/ (reached through a scratch directory of symbolic
links, so the MIB scan writes its index there and not into the sources).
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOOLS)
import agents  # noqa: E402
import responder  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, mib_farm, outcome_matches, tool_environment, script_arguments,
    tally)

RUN_LIMIT = 30  # seconds for one peekval run; the slowest case waits 2 s
SETTLE = 0.2  # seconds for the scripted agent to log a request still in flight


class ScriptedAgent:
    """A UDP agent on 127.0.0.1 that answers request n (from 0) as step n of
    its script says; the last step repeats. Steps: "answer" (from the data
    tables), "silent", or [status, index] (an error response that carries the
    request's bindings, as SNMPv1 agents answer)."""

    def __init__(self, tables):
        self.tables = tables
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.script = ["answer"]
        self.requests = []  # binding count of every request received
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def reset(self, script):
        with self.lock:
            self.script = list(script)
            self.requests = []

    def received(self):
        with self.lock:
            return list(self.requests)

    def serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                request = responder.parse_message(data)
            except ValueError:
                continue
            with self.lock:
                step = self.script[min(len(self.requests), len(self.script) - 1)]
                self.requests.append(len(request["bindings"]))
            if step == "silent":
                continue
            if step == "answer":
                reply = responder.answer(request, self.tables)
            else:
                reply = responder.build_message(
                    request["version"], request["community"], responder.RESPONSE,
                    request["request_id"], step[0], step[1], request["bindings"])
            if reply is not None:
                self.sock.sendto(reply, peer)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


def joined(text):
    """An expected text: a list of lines, or the text itself."""
    if isinstance(text, list):
        return "".join(line + "\n" for line in text)
    return text


def expand_args(args, sets, agent):
    result = []
    for arg in args:
        if arg.startswith("@SET:"):
            result += sets[arg[5:-1]]
        else:
            result.append(arg.replace("@AGENT@", agent))
    return result


def run_case(case, program, farms, sets, agent, scratch, scripted):
    # "ours": our own modules without the standard ones.
    farm = farms[case.get("mib_dirs", "all")]
    arguments = ["peekval", "-M", farm] + expand_args(case["args"], sets, agent)
    repeat = case.get("repeat")
    if repeat:
        arguments += [repeat["arg"]] * repeat["count"]
    environment = tool_environment(scratch, scratch)
    if scripted is not None:
        scripted.reset(case.get("script", ["answer"]))
    try:
        result = subprocess.run(arguments, executable=program, env=environment, cwd=scratch,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=RUN_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        print("  peekval did not end within %d s" % RUN_LIMIT)
        return False
    expected_stdout = joined(case.get("stdout", "")).replace("@AGENT@", agent)
    if repeat and "stdout" in repeat:
        expected_stdout += joined([repeat["stdout"]] * repeat["count"])
    expected_stderr = joined(case.get("stderr", "")).replace("@AGENT@", agent) \
        .replace("@MIBDIRS@", farm).replace("@REPO@", REPO)

    good = outcome_matches(result, case["rc"],
                           [("stdout", expected_stdout), ("stderr", expected_stderr)])
    if scripted is not None and "requests" in case:
        deadline = time.monotonic() + SETTLE
        received = scripted.received()
        while received != case["requests"] and time.monotonic() < deadline:
            time.sleep(0.01)
            received = scripted.received()
        if received != case["requests"]:
            print("  requests with %r bindings, expected %r" % (received, case["requests"]))
            good = False
    return good


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()

    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    fixtures = os.path.abspath(os.path.join(options.data_dir, "peekval"))
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as handle:
        table = json.load(handle)

    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="peekval_agent_") as scratch:
        farm = mib_farm(repo, scratch)
        ours = os.path.join(scratch, "ours")
        shutil.copytree(os.path.join(repo, "mibs"), ours,
                        ignore=shutil.ignore_patterns(".*"))
        if farm is None:
            print(NO_STANDARD_MODULES)
            print("0 passed, 0 failed")
            return SKIPPED

        simulator = None
        if shutil.which("snmpsimd") is not None:
            simulator = agents.Simulator(fixtures, agents.V3_USERS)
            if not simulator.start_with_retry():
                print("snmpsimd did not answer:\n" + simulator.log_tail())
                simulator.remove()
                return 1
        else:
            print("snmpsimd is not installed: its cases are skipped")
        scripted = ScriptedAgent(responder.load_data(os.path.join(fixtures, "responder")))
        try:
            for case in table["cases"]:
                kind = case.get("agent", "script")
                if kind == "snmpsim" and simulator is None:
                    skipped += 1
                    continue
                port = simulator.port if kind == "snmpsim" else scripted.port
                if run_case(case, program, {"all": farm, "ours": ours}, table["sets"],
                            "127.0.0.1:%d" % port, scratch,
                            scripted if kind == "script" else None):
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % case["name"])
        finally:
            scripted.stop()
            if simulator is not None:
                simulator.stop()
                simulator.remove()
    return tally(passed, failed, skipped)


if __name__ == "__main__":
    sys.exit(main())
