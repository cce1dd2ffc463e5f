"""End-to-end table of hostile and broken agent answers: each case starts our
responder (tests/tools/responder.py) with one hostile answer over UDP or
TCP on 127.0.0.1, runs the real tools against it (peekval, and pokeval
where the case is no GET retry: both share the receive path and the value
printer) and checks

  - the exit status and the whole standard output and standard error,
  - the number of requests the responder saw, where the case says,
  - the wall time: at most (retries + 1) x time-out + 1 s,
  - the peak memory of the tool (ru_maxrss of the finished child): at most
    MEMORY_SLACK above a normal run of the same transport in the same build
    (for an SNMPv3 case, of the same user).

The SNMPv3 cases play the responder's engine and users in modes that attack
the security checks: a MAC of the wrong length, a message changed after it
was signed, a signed answer to another request, a clock far behind, DES
ciphertext cut short, a salt of the wrong size.

Every answer must end in a clean message and a non-zero exit status (or the
true values), never in a made-up value, a hang, a flood of requests, memory
taken because an agent said so, or agent bytes driving the terminal.
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import responder  # noqa: E402
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, mib_farm, outcome_matches, tool_environment, script_arguments,
    tally)

TIMEOUT = 1  # -t, seconds
RETRIES = 1  # -r
WALL_LIMIT = (RETRIES + 1) * TIMEOUT + 1
MEMORY_SLACK = 4 * 1024  # KiB above the normal run
WORKERS = 6
PRINTING = threading.Lock()  # one case's report at a time

DESCR = "1.3.6.1.2.1.1.1.0"
CONTACT = "1.3.6.1.2.1.1.4.0"
IFNUMBER = "1.3.6.1.2.1.2.1.0"
UNNAMED = "1.3.6.1.4.1.99999.1.0"  # no MIB node: the value is formatted by its type
TIMEOUT_TEXT = "@TIMEOUT@"  # each tool's own time-out line
# A stream refused as broken ends the request at once.
BROKEN = "Received broken packet. Closing session.\n@TOOL@: Session abort failure\n"
LIMIT = 1024 * 1024  # the library's stream receive limit


def hexed(tag, content):
    return responder.tlv(tag, content).hex()


def damaged(tag, content, claimed):
    """A case of a value that does not decode, followed by a good binding."""
    shown = " ".join("%02X" % b for b in content)
    return {"answer": "values",
            "arg": hexed(tag, content) + "," + hexed(0x04, b"ok"),
            "objects": [CONTACT, DESCR],
            "rc": 1,
            "stdout": "SNMPv2-MIB::sysContact.0 = Damaged %s value (%d octet%s):%s%s\n"
                      "SNMPv2-MIB::sysDescr.0 = STRING: ok\n" % (
                          claimed, len(content), "" if len(content) == 1 else "s",
                          " " if content else "", shown)}


def opaque(inner_tag, inner):
    """An opaque-wrapped special value: 9F, the tag, the length, the content."""
    return bytes([0x9F, inner_tag, len(inner)]) + inner


def damaged_opaque(inner_tag, inner, claimed):
    """A damaged opaque-wrapped value: the bytes shown are the inner content."""
    case = damaged(0x44, opaque(inner_tag, inner), claimed)
    shown = damaged(0x44, inner, claimed)["stdout"]
    return dict(case, stdout=shown)


def oid_content(*subids):
    return responder.encode_oid(".".join(str(s) for s in subids))[2:]


LONG_TEXT = b"v" * 63 + b"\x00" + b"v" * (60000 - 64)
CASES = [
    # ---- values that do not decode: said so, with their bytes; exit 1
    dict(damaged(0x02, bytes(range(1, 10)), "INTEGER"), name="INTEGER of 9 octets"),
    dict(damaged(0x02, bytes(100), "INTEGER"), name="INTEGER of 100 octets"),
    dict(damaged(0x41, bytes(range(1, 10)), "Counter32"), name="Counter32 of 9 octets"),
    dict(damaged(0x43, bytes([1] * 100), "Timeticks"), name="TimeTicks of 100 octets"),
    dict(damaged(0x46, bytes(range(1, 11)), "Counter64"), name="Counter64 of 10 octets"),
    dict(damaged(0x46, bytes(range(40)), "Counter64"), name="Counter64 of 40 octets"),
    dict(damaged_opaque(0x78, b"\x01\x02\x03", "Opaque Float"),
         name="opaque float of 3 octets"),
    dict(damaged_opaque(0x79, b"\x01\x02\x03\x04", "Opaque Double"),
         name="opaque double of 4 octets"),
    dict(damaged_opaque(0x7A, bytes(range(1, 11)), "Opaque Int64"),
         name="opaque Integer64 of 10 octets"),
    dict(damaged(0x40, bytes(range(1, 18)), "IpAddress"), name="IpAddress of 17 octets"),
    dict(damaged(0x40, b"\x01\x02\x03", "IpAddress"), name="IpAddress of 3 octets"),
    dict(damaged(0x06, b"\x2B" + b"\x01" * 128, "OBJECT IDENTIFIER"),
         name="OID of 130 sub-identifiers"),
    dict(damaged(0x06, b"\x2B\x06\x90\x80\x80\x80\x00", "OBJECT IDENTIFIER"),
         name="OID with a sub-identifier of 33 bits"),
    dict(damaged(0x06, b"\x2B\x06\x01\x84", "OBJECT IDENTIFIER"),
         name="OID cut short inside a sub-identifier"),
    {"name": "damaged value over TCP", "transport": "tcp", "answer": "values",
     "arg": hexed(0x02, bytes(range(1, 10))), "objects": [IFNUMBER], "rc": 1,
     "stdout": "IF-MIB::ifNumber.0 = Damaged INTEGER value (9 octets): "
               "01 02 03 04 05 06 07 08 09\n"},
    {"name": "unusual but decodable values", "answer": "values",
     "arg": ",".join([hexed(0x41, b"\x80"), hexed(0x04, b""), hexed(0x06, b"\x00")]),
     "objects": [UNNAMED, DESCR, CONTACT], "rc": 0,
     "stdout": "SNMPv2-SMI::enterprises.99999.1.0 = Counter32: 4294967168\n"
               "SNMPv2-MIB::sysDescr.0 = STRING: \n"
               "SNMPv2-MIB::sysContact.0 = Wrong Type (should be OCTET STRING): "
               "OID: SNMPv2-SMI::zeroDotZero\n"},

    # ---- an error answer with more bindings than asked: one object fewer each round
    {"name": "error answers with more bindings", "answer": "error-more-bindings",
     "objects": [IFNUMBER, DESCR, CONTACT], "rc": 2, "requests": 3, "tools": ["peekval"],
     "stderr": "Error in packet\nReason: (genError) A general failure occured\n"
               "Failed object: IF-MIB::ifNumber.0\n\n"
               "Error in packet\nReason: (genError) A general failure occured\n"
               "Failed object: SNMPv2-MIB::sysDescr.0\n\n"
               "Error in packet\nReason: (genError) A general failure occured\n"
               "Failed object: SNMPv2-MIB::sysContact.0\n\n"},

    # ---- stream lengths: refused at once beyond the limit
    {"name": "stream announcing 2^31 - 1", "transport": "tcp", "answer": "announce",
     "arg": "0x7FFFFFFF", "rc": 1, "stderr": BROKEN},
    {"name": "stream announcing the limit and one", "transport": "tcp", "answer": "announce",
     "arg": str(LIMIT + 1), "rc": 1, "stderr": BROKEN},
    {"name": "stream limit as a setting", "transport": "tcp", "answer": "values",
     "arg": hexed(0x04, b"x" * 100), "options": ["--streamReceiveLimit=100"], "rc": 1,
     "stderr": BROKEN},

    # ---- agent text never drives the terminal
    {"name": "escape sequences under a display hint", "answer": "values",
     "arg": hexed(0x04, b"\x1b[2J\x1b]0;title\x07 \x08\x7f\x9b\x00end"), "rc": 0,
     "stdout": "SNMPv2-MIB::sysDescr.0 = STRING: "
               "\\x1B[2J\\x1B]0;title\\x07 \\x08\\x7F\\x9B\\x00end\n"},
    {"name": "UTF-8 and lines kept, a lone CR escaped", "answer": "values",
     "arg": hexed(0x04, "grüße €\r\nline\ttab\rover".encode()), "rc": 0,
     "stdout": "SNMPv2-MIB::sysDescr.0 = STRING: grüße €\r\nline\ttab\\x0Dover\n"},
    {"name": "unhinted text with white-space controls", "answer": "values",
     "arg": hexed(0x04, b"a\rb\x0bc\x0cd"), "objects": [UNNAMED], "rc": 0,
     "stdout": "SNMPv2-SMI::enterprises.99999.1.0 = STRING: \"a\\x0Db\\x0Bc\\x0Cd\"\n"},
    {"name": "60000 bytes with a NUL print whole", "answer": "values",
     "arg": hexed(0x04, LONG_TEXT), "rc": 0,
     "stdout": "SNMPv2-MIB::sysDescr.0 = STRING: " +
               LONG_TEXT.decode().replace("\x00", "\\x00") + "\n"},

    # ---- a negative integer under a fractional hint keeps its sign in front
    {"name": "negative fraction", "answer": "values",
     "arg": ",".join([hexed(0x02, b"\xfb"), hexed(0x02, b"\xf4"), hexed(0x02, b"\xff\x85")]),
     "options": ["-m", "+L2TP-MIB"],
     "objects": ["L2TP-MIB::l2tpDomainConfigReassemblyTO.1.97"] * 3, "rc": 0,
     "stdout": "L2TP-MIB::l2tpDomainConfigReassemblyTO.\"a\" = INTEGER: -.005\n"
               "L2TP-MIB::l2tpDomainConfigReassemblyTO.\"a\" = INTEGER: -.012\n"
               "L2TP-MIB::l2tpDomainConfigReassemblyTO.\"a\" = INTEGER: -.123\n"},

    # ---- broken framing that fails cleanly
    {"name": "length beyond the datagram", "answer": "raw", "arg": "3082ffff020101", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "indefinite length", "answer": "raw", "arg": "3080020101040670", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "five length octets", "answer": "raw", "arg": "30850000000003020101", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "indefinite length on a stream", "transport": "tcp", "answer": "raw",
     "arg": "3080020101040670", "rc": 1, "stderr": BROKEN},
    {"name": "five length octets on a stream", "transport": "tcp", "answer": "raw",
     "arg": "30850000000003020101", "rc": 1, "stderr": BROKEN},
    {"name": "nesting 10000 deep", "answer": "deep", "arg": "10000", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "nesting 10000 deep on a stream", "transport": "tcp", "answer": "deep",
     "arg": "10000", "rc": 1, "stderr": TIMEOUT_TEXT},
    {"name": "wrong version", "answer": "version", "arg": "5", "rc": 1, "stderr": TIMEOUT_TEXT},
    {"name": "wrong PDU type", "answer": "pdu-type", "arg": "0xA9", "rc": 1,
     "stderr": "Bad PDU type received: 0xa9\n" * 2 + TIMEOUT_TEXT},
    {"name": "SNMPv1 trap for an answer", "answer": "pdu-type", "arg": "0xA4", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "flood of wrong request IDs", "answer": "wrong-ids", "arg": "2000", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "flood of wrong request IDs on a stream", "transport": "tcp",
     "answer": "wrong-ids", "arg": "2000", "rc": 1, "stderr": TIMEOUT_TEXT},
    {"name": "flood of garbage", "answer": "garbage-flood", "arg": "2000", "rc": 1,
     "stderr": TIMEOUT_TEXT},
    {"name": "one byte a write", "transport": "tcp", "answer": "trickle", "rc": 0,
     "stdout": "SNMPv2-MIB::sysDescr.0 = STRING: Tavrik test agent\n",
     # the responder's own answer to the SET: the object is not writable
     "pokeval": {"rc": 2, "stdout": "",
                 "stderr": "Error in packet.\nReason: notWritable (That object does not "
                           "support modification)\nFailed object: SNMPv2-MIB::sysDescr.0\n\n"}},
    {"name": "stream closed inside a message", "transport": "tcp", "answer": "cut", "rc": 1,
     "stderr": "@TOOL@: Session abort failure\n"},

    # ---- SNMPv3: nothing that fails a security check is taken for an answer
    {"name": "SNMPv3: a MAC of 16 bytes", "mode": "v3-mac-length", "v3": "tester", "rc": 1,
     "stderr": "Authentication failed for tester\n" * 2 + TIMEOUT_TEXT},
    {"name": "SNMPv3: a valid MAC over a changed message", "mode": "v3-changed", "v3": "tester",
     "rc": 1, "stderr": "Authentication failed for tester\n" * 2 + TIMEOUT_TEXT},
    {"name": "SNMPv3: a signed answer to another request", "mode": "v3-replay",
     "v3": "aestester", "rc": 1, "stderr": TIMEOUT_TEXT},
    {"name": "SNMPv3: signed answers 1000 s behind the clock", "mode": "v3-old-clock",
     "v3": "tester", "rc": 1, "stderr": TIMEOUT_TEXT},
    {"name": "SNMPv3 DES: a ciphertext short of a byte", "mode": "v3-odd-cipher",
     "v3": "destester", "rc": 1, "stderr": "@TOOL@: Decryption error\n"},
    {"name": "SNMPv3 AES: a ciphertext of any length", "mode": "v3-odd-cipher",
     "v3": "aestester", "rc": 0, "tools": ["peekval"],
     "stdout": "SNMPv2-MIB::sysDescr.0 = STRING: Tavrik test agent\n"},
    {"name": "SNMPv3 AES: a salt of 7 bytes", "mode": "v3-short-salt", "v3": "aestester",
     "rc": 1, "stderr": "@TOOL@: Decryption error\n"},
    {"name": "SNMPv3 AES, a wrong privacy pass phrase: the agent's report says why",
     "mode": "v3-answer", "v3": "aestester-wrong-privacy", "rc": 1,
     "stderr": "@TOOL@: Decryption error\n"},
]

# The SNMPv3 options of the responder's users, and of one who got the
# privacy pass phrase wrong.
V3_USERS = {
    "tester": ["-u", "tester", "-l", "authNoPriv", "-A", "maplesyrup"],
    "destester": ["-u", "destester", "-l", "authPriv", "-A", "maplesyrup", "-x", "DES",
                  "-X", "privsyrup"],
    "aestester": ["-u", "aestester", "-l", "authPriv", "-A", "maplesyrup", "-x", "AES",
                  "-X", "privsyrup"],
    "aestester-wrong-privacy": ["-u", "aestester", "-l", "authPriv", "-A", "maplesyrup", "-x",
                                "AES", "-X", "not-the-privacy-phrase"],
}


class Peer:
    """One responder process with one hostile answer."""

    def __init__(self, transport, answer, arg, mode=None):
        tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
        command = ["/usr/bin/python3", os.path.join(tools, "responder.py"), "--transport",
                   transport]
        if mode is not None:
            command += ["--mode", mode]
        elif answer is None:
            command += ["--mode", "answer"]
        else:
            command += ["--mode", "hostile", "--answer", answer, "--arg", arg]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        ready = self.process.stdout.readline().split()
        if not ready or ready[0] != "READY":
            raise RuntimeError("the responder did not start")
        self.port = int(ready[1].split("=")[1])
        self.agent = ("tcp:" if transport == "tcp" else "") + "127.0.0.1:%d" % self.port

    def finish(self):
        """Stops the responder; gives the number of requests it saw."""
        self.process.stdin.close()
        try:
            lines = self.process.stdout.read().splitlines()
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            lines = []
        return sum(1 for line in lines if line.startswith("REQUEST"))


class Run:
    """A finished tool run: exit status, outputs, wall time and peak memory."""

    def __init__(self, arguments, program, environment, cwd):
        started = time.monotonic()
        process = subprocess.Popen(arguments, executable=program, env=environment, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        outputs = {}
        readers = [threading.Thread(target=lambda n=n, s=s: outputs.__setitem__(n, s.read()))
                   for n, s in (("stdout", process.stdout), ("stderr", process.stderr))]
        for reader in readers:
            reader.start()
        # A kill after a generous limit keeps a hanging tool from hanging the suite.
        killer = threading.Timer(10 * WALL_LIMIT, process.kill)
        killer.start()
        _, status, usage = os.wait4(process.pid, 0)
        killer.cancel()
        self.wall = time.monotonic() - started
        for reader in readers:
            reader.join()
        process.returncode = os.waitstatus_to_exitcode(status)
        self.returncode = process.returncode
        self.stdout = outputs["stdout"]
        self.stderr = outputs["stderr"]
        self.peak_kib = usage.ru_maxrss


# What pokeval assigns to an object (its answer is the hostile one anyway).
ASSIGNMENTS = {IFNUMBER: ["i", "1"], "L2TP-MIB::l2tpDomainConfigReassemblyTO.1.97": ["i", "1"]}
# Each tool's time-out line.
TIMEOUT_LINES = {"peekval": "Timeout: No Response from @AGENT@.\n",
                 "pokeval": "Timeout: No Response from @AGENT@\n"}


def run_tool(tool, program, farm, scratch, case, agent):
    objects = case.get("objects", [DESCR])
    if tool == "pokeval":
        objects = [word for name in objects for word in [name] + ASSIGNMENTS.get(name, ["s", "x"])]
    security = ["-v2c", "-c", "public"]
    if "v3" in case:
        security = ["-v3", "-n", "public"] + V3_USERS[case["v3"]]
    arguments = ([tool, "-M", farm] + security + ["-t", str(TIMEOUT), "-r", str(RETRIES)] +
                 case.get("options", []) + [agent] + objects)
    environment = tool_environment(scratch, scratch)
    # The sanitizer build keeps up to 256 MiB of freed blocks in quarantine,
    # which would count as peak memory; a small quarantine keeps the figure
    # to live memory and still catches the use of recently freed blocks.
    asan = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=1"
    return Run(arguments, program, environment, scratch)


def expand(text, tool, agent):
    return (text.replace("@TIMEOUT@", TIMEOUT_LINES[tool]).replace("@TOOL@", tool)
            .replace("@AGENT@", agent))


def check(tool, case, program, farm, scratch, baseline):
    case = dict(case, **case.get(tool, {}))  # what differs for this tool
    transport = case.get("transport", "udp")
    peer = Peer(transport, case.get("answer"), case.get("arg", ""), case.get("mode"))
    try:
        result = run_tool(tool, program, farm, scratch, case, peer.agent)
    finally:
        requests = peer.finish()
    notes = []
    expected = [(label, expand(case.get(label, ""), tool, peer.agent))
                for label in ("stdout", "stderr")]
    with PRINTING:
        print("-- %s: %s" % (tool, case["name"]))
        good = outcome_matches(result, case["rc"], expected)
    if "requests" in case and requests != case["requests"]:
        notes.append("%d requests, expected %d" % (requests, case["requests"]))
    if result.wall > WALL_LIMIT:
        notes.append("took %.2f s, the limit is %d s" % (result.wall, WALL_LIMIT))
    # A user's variant (a wrong pass phrase) is held to that user's run.
    normal = baseline[tool, case.get("v3", transport).split("-")[0]]
    if result.peak_kib > normal + MEMORY_SLACK:
        notes.append("peak memory %d KiB, a normal run takes %d KiB" % (result.peak_kib, normal))
    with PRINTING:
        for note in notes:
            print("  %s: %s: %s" % (tool, case["name"], note))
    return good and not notes, "%-7s %-45s %-3s %5.2f s %7d KiB" % (
        tool, case["name"], transport, result.wall, result.peak_kib)


def main():
    parser = script_arguments(__doc__)
    parser.add_argument("--only", help="run the cases whose name holds this text")
    options = parser.parse_args()
    programs = {tool: os.path.abspath(os.path.join(options.build_dir, tool))
                for tool in ("peekval", "pokeval")}
    repo = os.path.normpath(os.path.join(os.path.abspath(options.data_dir), "..", ".."))
    cases = [c for c in CASES if not options.only or options.only in c["name"]]

    with tempfile.TemporaryDirectory(prefix="hostile_agent_") as scratch:
        farm = mib_farm(repo, scratch)
        if farm is None:
            print(NO_STANDARD_MODULES)
            return SKIPPED
        # The normal run of each tool and transport: the memory every case
        # is held to. pokeval's normal answer is the value it set.
        # An SNMPv3 case is held to a normal run of its user (libcrypto's
        # start-up takes memory of its own).
        baseline = {}
        for tool in programs:
            for transport in ("udp", "tcp") + tuple(u for u in V3_USERS if "-" not in u):
                if transport in V3_USERS:
                    peer = Peer("udp", None, "", "v3-answer")
                elif tool == "peekval":
                    peer = Peer(transport, None, "")
                else:
                    peer = Peer(transport, "values", hexed(0x04, b"x"))
                kind = {"v3": transport} if transport in V3_USERS else {}
                try:
                    normal = run_tool(tool, programs[tool], farm, scratch, kind, peer.agent)
                finally:
                    peer.finish()
                if normal.returncode != 0:
                    print("the normal %s run (%s) failed:\n%s" % (
                        tool, transport, normal.stderr.decode()))
                    return 1
                baseline[tool, transport] = normal.peak_kib
                print("normal %s run (%s): %.2f s, %d KiB" % (
                    tool, transport, normal.wall, normal.peak_kib))
        passed = failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            futures = [(case, pool.submit(check, tool, case, programs[tool], farm, scratch,
                                          baseline))
                       for case in cases for tool in case.get("tools", programs)]
            for case, future in futures:
                good, summary = future.result()
                print(("ok      " if good else "FAILED  ") + summary)
                if good:
                    passed += 1
                else:
                    failed += 1
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
