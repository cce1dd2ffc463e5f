"""End-to-end table of SNMPv3 GET (and SET) requests against our responder's
SNMPv3 modes (tests/tools/responder.py): REPORTs of every USM counter, the
resend after notInTimeWindow, an unsigned REPORT that tries to move the
clock, a wrong digest, another engine ID and msgFlags faults, and a table of
forged answers (another msgVersion, a community message, no authentication,
another user, context, msgID, MAC or engine, a clock behind the known one or
at the boots limit), each tried against peekval and pokeval. Each case
compares standard output, standard error and the exit status whole against
tests/data/peekval/v3_cases.json, and the requests the responder saw
(msgFlags, boots and time of each) against the case's "requests". A case
with "secrets" runs with every trace and packet dump on and checks, in place
of standard error, that none of them shows up there or on standard output.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
sys.path.insert(0, TOOLS)
import agents  # noqa: E402
from tool_runs import outcome_matches, tool_environment, script_arguments, tally  # noqa: E402

RUN_LIMIT = 30  # seconds for one peekval run
SETTLE = 0.3  # seconds for the responder's log of the last request to arrive


class V3Responder(agents.ResponderProcess):
    """responder.py in its SNMPv3 modes, switched between cases over its
    standard input."""

    def __init__(self, data_dir):
        super().__init__("v3-answer", data_dir)

    def v3_requests(self):
        """(flags, boots, etime) of every request since the switch."""
        return [(f["flags"], int(f["boots"]), int(f["etime"])) for f in self.requests()]


def joined(text):
    if isinstance(text, list):
        return "".join(line + "\n" for line in text)
    return text


def requests_match(seen, expected):
    """expected: [flags, boots, etime or [low, high]] per request."""
    if len(seen) != len(expected):
        return False
    for (flags, boots, etime), (want_flags, want_boots, want_time) in zip(seen, expected):
        if flags != want_flags or boots != want_boots:
            return False
        low, high = want_time if isinstance(want_time, list) else (want_time, want_time)
        if not low <= etime <= high:
            return False
    return True


def forged_cases(table):
    """The forged-answer table expanded for a GET and a SET each."""
    forgeries = table["forgeries"]
    cases = []
    for entry in forgeries["kinds"]:
        for operation in ("get", "set"):
            spec = forgeries[operation]
            pinned = ["-e", forgeries["engine"], "-Z", entry["clock"]] if "clock" in entry else []
            sends = [["05", 7, [500, 501]], ["05", 7, [501, 502]]]
            cases.append({
                "name": "a forged answer (%s) to a %s ends no request" % (
                    entry["kind"], operation.upper()),
                "mode": "v3-forged-" + entry["kind"],
                "tool": spec["tool"],
                "args": pinned + ["@AGENT@"] + spec["args"],
                "rc": 1,
                "stderr": ([entry["log"]] * 2 if "log" in entry else []) + [spec["timeout"]],
                "requests": sends if pinned else [["04", 0, 0]] + sends,
            })
    return cases


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    fixtures = os.path.abspath(os.path.join(options.data_dir, "peekval"))
    with open(os.path.join(fixtures, "v3_cases.json"), encoding="utf-8") as handle:
        table = json.load(handle)

    passed = failed = 0
    agent = V3Responder(os.path.join(fixtures, "responder"))
    try:
        with tempfile.TemporaryDirectory(prefix="peekval_v3_") as scratch:
            environment = tool_environment(scratch, scratch)
            environment["MIBS"] = ""
            address = "127.0.0.1:%d" % agent.port
            for case in table["cases"] + forged_cases(table):
                agent.switch(case["mode"])
                tool = case.get("tool", "peekval")
                program = os.path.abspath(os.path.join(options.build_dir, tool))
                arguments = [tool, "-M", scratch] + [
                    a.replace("@AGENT@", address) for a in table["common"] + case["args"]]
                try:
                    result = subprocess.run(arguments, executable=program, env=environment,
                                            cwd=scratch, stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=RUN_LIMIT, check=False)
                except subprocess.TimeoutExpired:
                    print("FAILED: %s (peekval did not end)" % case["name"])
                    failed += 1
                    continue
                texts = [("stdout", joined(case.get("stdout", "")).replace("@AGENT@", address))]
                if "secrets" not in case:
                    texts.append(("stderr",
                                  joined(case.get("stderr", "")).replace("@AGENT@", address)))
                good = outcome_matches(result, case["rc"], texts)
                # Traces and packet dumps: no secret in any spelling of it.
                shown = (result.stdout + result.stderr).decode("latin-1").lower()
                flat = shown.replace(" ", "").replace(":", "").replace("\n", "")
                for secret in case.get("secrets", []):
                    if secret.lower() in shown or secret.lower() in flat:
                        print("  %r shows up in the output" % secret)
                        good = False
                seen = agent.v3_requests()
                deadline = time.monotonic() + SETTLE
                while ("requests" in case and not requests_match(seen, case["requests"]) and
                       time.monotonic() < deadline):
                    time.sleep(0.01)
                    seen = agent.v3_requests()
                if "requests" in case and not requests_match(seen, case["requests"]):
                    print("  requests %r, expected %r" % (seen, case["requests"]))
                    good = False
                if good:
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % case["name"])
    finally:
        agent.stop()
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
