"""End-to-end table of pokeval runs against real agents on 127.0.0.1: the agent
simulator (snmpsim) serving the writable lines of tests/data/pokeval/
public.snmprec (read back with peekval), and our responder
(tests/tools/responder.py) for error statuses, silence, counting requests and
the bytes on the wire. Each case compares standard output, standard error and
the exit status whole against tests/data/pokeval/cases.json.

A case's "requests" is the number of messages the responder must have
received during the run (0: the command line was refused before anything was
sent). A case's "wire" lists the values the request must carry, in order, as
(kind, value) pairs that pysnmp/pyasn1 encode independently (kind "Encoded":
the value's BER bytes in hexadecimal, where pyasn1's own are not minimal); each value's
bytes must equal pokeval's, and with "whole" the whole message must equal the
one pysnmp builds with the same request ID.

Names come from our own modules in mibs/, the standard modules in
<repo>/../shared/mibs/ and the fixture module tests/data/mib/input/
INPUT-TEST-MIB, all reached through a scratch directory of links.
"""

import json
import os
import re
import selectors
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
sys.path.insert(0, TOOLS)
import agents  # noqa: E402
import responder  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, mib_farm, outcome_matches, project_version, script_arguments,
    tally, tool_environment)

from pyasn1.codec.ber import encoder  # noqa: E402
from pyasn1.type import tag, univ  # noqa: E402
from pysnmp.proto import api, rfc1902  # noqa: E402

RUN_LIMIT = 30  # seconds for one tool run; the slowest case waits 1 s
START_LIMIT = 10.0  # seconds for a responder to say it listens
SETTLE = 0.3  # seconds for the responder to log a request still in flight


class ResponderProcess:
    """responder.py as a child process; collects the messages it logs."""

    def __init__(self, mode, data_dir):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(TOOLS, "responder.py"), "--mode", mode,
             "--data-dir", data_dir, "--dump"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        self.port = None
        if selector.select(timeout=START_LIMIT):
            line = self.process.stdout.readline().decode()
            if line.startswith("READY port="):
                self.port = int(line.split("=", 1)[1])
        self.lock = threading.Lock()
        self.messages = []  # the bytes of every message received
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stdout:
            line = raw.decode()
            if line.startswith("BYTES "):
                with self.lock:
                    self.messages.append(bytes.fromhex(line.split("hex=", 1)[1].strip()))

    def received(self):
        with self.lock:
            return list(self.messages)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)


# ---- Independent encodings --------------------------------------------------

def special(number, value):
    """An opaque-wrapped special kind: the value under the context tag number."""
    inner = value.subtype(implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, number))
    return rfc1902.Opaque(encoder.encode(inner))


def expected_value(kind, value, v1):
    """The pysnmp/pyasn1 value of one (kind, value) pair of a case."""
    if kind == "Integer":
        return rfc1902.Integer32(value)
    if kind == "Unsigned32":
        return rfc1902.Unsigned32(value) if not v1 else api.protoModules[0].Gauge(value)
    if kind == "Counter32":
        return rfc1902.Counter32(value)
    if kind == "TimeTicks":
        return rfc1902.TimeTicks(value)
    if kind == "UInteger32":  # no pysnmp type: an integer under [APPLICATION 7]
        return univ.Integer(value).subtype(
            implicitTag=tag.Tag(tag.tagClassApplication, tag.tagFormatSimple, 7))
    if kind == "IpAddress":
        return rfc1902.IpAddress(value)
    if kind == "ObjectIdentifier":
        return rfc1902.ObjectName(value)
    if kind == "OctetString":
        return rfc1902.OctetString(value.encode("latin-1"))
    if kind == "OctetHex":
        return rfc1902.OctetString(bytes.fromhex(value))
    if kind == "Bits":
        return rfc1902.Bits(bytes.fromhex(value))
    if kind == "Counter64":
        return rfc1902.Counter64(value)
    if kind == "OpaqueU64":
        return special(123, univ.Integer(value))
    if kind == "OpaqueI64":
        return special(122, univ.Integer(value))
    if kind == "OpaqueFloat":
        return special(120, univ.OctetString(struct.pack(">f", value)))
    if kind == "OpaqueDouble":
        return special(121, univ.OctetString(struct.pack(">d", value)))
    if kind == "Encoded":  # BER written out: pyasn1 encodes -2^31 and -2^63 with a
        return univ.Any(bytes.fromhex(value))  # needless leading FF byte
    raise ValueError("unknown kind " + kind)


def whole_message(request, values, v1):
    module = api.protoModules[api.protoVersion1 if v1 else api.protoVersion2c]
    pdu = module.SetRequestPDU()
    module.apiPDU.setDefaults(pdu)
    module.apiPDU.setRequestID(pdu, request["request_id"])
    names = [tuple(int(x) for x in name.split(".")) for name, _ in request["bindings"]]
    module.apiPDU.setVarBinds(pdu, list(zip(names, values)))
    message = module.Message()
    module.apiMessage.setDefaults(message)
    module.apiMessage.setCommunity(message, request["community"])
    module.apiMessage.setPDU(message, pdu)
    return encoder.encode(message)


def wire_matches(case, messages):
    if len(messages) != 1:
        print("  %d messages for the wire check, expected 1" % len(messages))
        return False
    request = responder.parse_message(messages[0])
    v1 = request["version"] == 0
    values = [expected_value(kind, value, v1) for kind, value in case["wire"]]
    got = [value for _, value in request["bindings"]]
    good = len(got) == len(values)
    for position, (mine, theirs) in enumerate(zip(got, values), 1):
        if mine != encoder.encode(theirs):
            print("  binding %d: pokeval %s, pysnmp %s" %
                  (position, mine.hex(), encoder.encode(theirs).hex()))
            good = False
    if case.get("whole") and good:
        reference = whole_message(request, values, v1)
        if reference != messages[0]:
            print("  message: pokeval %s\n           pysnmp  %s" % (messages[0].hex(),
                                                                  reference.hex()))
            good = False
    return good and request["command"] == responder.SET


# ---- Cases ------------------------------------------------------------------

def joined(text):
    """An expected text: a list of lines, or the text itself."""
    if isinstance(text, list):
        return "".join(line + "\n" for line in text)
    return text


def expand(text, values):
    text = re.sub(r"@FILE:([^@]+)@", lambda m: values["read"](m.group(1)), text)
    for key in ("AGENT", "VERSION", "LONG", "MIBDIRS", "REPO"):
        text = text.replace("@%s@" % key, values[key])
    return text


def run_case(case, programs, farms, scratch, agents_by_kind, values):
    kind = case.get("agent", "responder")
    agent = agents_by_kind[kind]
    # "ours": our own modules without the standard ones.
    farm = farms[case.get("mib_dirs", "all")]
    values = dict(values, AGENT="127.0.0.1:%d" % agent.port, MIBDIRS=farm)
    tool = case.get("tool", "pokeval")
    arguments = [tool, "-M", farm] + [expand(a, values) for a in case["args"]]
    repeat = case.get("repeat")
    if repeat:
        arguments += repeat["args"] * repeat["count"]
    before = len(agent.received()) if hasattr(agent, "received") else 0
    try:
        result = subprocess.run(arguments, executable=programs[tool],
                                env=tool_environment(scratch, scratch), cwd=scratch,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=RUN_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        print("  %s did not end within %d s" % (tool, RUN_LIMIT))
        return False
    expected_stdout = expand(joined(case.get("stdout", "")), values)
    if repeat and "stdout" in repeat:
        expected_stdout += joined([repeat["stdout"]] * repeat["count"])
    expected_stderr = expand(joined(case.get("stderr", "")), values)
    good = outcome_matches(result, case["rc"],
                           [("stdout", expected_stdout), ("stderr", expected_stderr)])
    if "requests" in case or "wire" in case:
        expected = case.get("requests", 1)
        deadline = time.monotonic() + SETTLE
        messages = agent.received()[before:]
        while len(messages) < expected and time.monotonic() < deadline:
            time.sleep(0.01)
            messages = agent.received()[before:]
        if expected == 0:
            time.sleep(0.05)  # anything sent would have arrived by now
            messages = agent.received()[before:]
        if len(messages) != expected:
            print("  %d requests, expected %d" % (len(messages), expected))
            good = False
        if "wire" in case and not wire_matches(case, messages):
            good = False
    return good


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()

    build = os.path.abspath(options.build_dir)
    programs = {name: os.path.join(build, name) for name in ("pokeval", "peekval")}
    fixtures = os.path.abspath(os.path.join(options.data_dir, "pokeval"))
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as handle:
        cases = json.load(handle)

    def read_fixture(name):
        with open(os.path.join(fixtures, name), encoding="utf-8") as handle:
            return handle.read()

    values = {"read": read_fixture, "VERSION": project_version(build), "LONG": "x" * 300,
              "REPO": repo}
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="pokeval_") as scratch:
        farm = mib_farm(repo, scratch)
        if farm is None:
            print(NO_STANDARD_MODULES)
            print("0 passed, 0 failed")
            return SKIPPED
        os.symlink(os.path.abspath(os.path.join(options.data_dir, "mib", "input", "INPUT-TEST-MIB")),
                   os.path.join(farm, "INPUT-TEST-MIB"))
        farms = {"all": farm, "ours": os.path.join(scratch, "ours")}
        shutil.copytree(os.path.join(repo, "mibs"), farms["ours"],
                        ignore=shutil.ignore_patterns(".*"))

        running = {}
        try:
            for mode in ("answer", "silent"):
                peer = ResponderProcess(mode, os.path.join(fixtures, "responder"))
                running["responder" if mode == "answer" else mode] = peer
                if peer.port is None:
                    print("the responder (%s) did not start" % mode)
                    return 1
            if shutil.which("snmpsimd") is not None:
                simulator = agents.Simulator(fixtures, agents.V3_USERS)
                if not simulator.start_with_retry():
                    print("snmpsimd did not answer:\n" + simulator.log_tail())
                    simulator.remove()
                    return 1
                running["snmpsim"] = simulator
            else:
                print("snmpsimd is not installed: its cases are skipped")
            for case in cases:
                if case.get("agent", "responder") not in running:
                    skipped += 1
                    continue
                if run_case(case, programs, farms, scratch, running, values):
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % case["name"])
        finally:
            for name, peer in running.items():
                peer.stop()
                if name == "snmpsim":
                    peer.remove()
    return tally(passed, failed, skipped)


if __name__ == "__main__":
    sys.exit(main())
