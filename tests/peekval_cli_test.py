"""End-to-end table of peekval command lines that end before any network
traffic: each case compares standard error, standard output and the exit
status whole against the expected texts in tests/data/cli/.

No MIB module is loaded (MIBS is empty), so a command line that passes every
check opens its session and then stops at its first symbolic object name,
which no module defines: nothing is sent."""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import (  # noqa: E402
    outcome_matches, project_version, script_arguments, tally, tool_environment)

# What the tool prints for a command line that passed every check and opened
# its session: the object name sysDescr.0 is unknown without modules.
UNKNOWN_TEXT = "sysDescr.0: Unknown Object Identifier (Sub-id not found: (top) -> sysDescr)\n"


def expand(text, fixtures, version):
    """Replaces @USAGE@, @UNKNOWN@, @VERSION@ and @FILE:name@ in an expected text."""
    text = re.sub(r"@FILE:([^@]+)@", lambda m: read_fixture(fixtures, m.group(1)), text)
    text = text.replace("@USAGE@", read_fixture(fixtures, "usage.txt"))
    text = text.replace("@UNKNOWN@", UNKNOWN_TEXT)
    return text.replace("@VERSION@", version)


def read_fixture(fixtures, name):
    with open(os.path.join(fixtures, name), encoding="utf-8") as handle:
        return handle.read()


def run_case(case, program, fixtures, version, scratch):
    arguments = ["peekval"] + case.get("args", [])
    repeat = case.get("repeat")
    if repeat:
        arguments += [repeat["arg"]] * repeat["count"]

    confdir = case.get("confdir")
    environment = tool_environment(scratch,
                                   os.path.join(fixtures, confdir) if confdir else scratch)
    environment["MIBS"] = ""
    environment["MIBDIRS"] = os.path.join(scratch, "mibs")

    result = subprocess.run(arguments, executable=program, env=environment, cwd=scratch,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                            check=False)
    expected_stderr = expand(case.get("stderr", ""), fixtures, version)
    if repeat and "stderr" in repeat:
        # One report per repeated argument, before the case's own text.
        expected_stderr = expand(repeat["stderr"], fixtures, version) * repeat["count"] + \
            expected_stderr
    expected_stdout = expand(case.get("stdout", ""), fixtures, version)
    return outcome_matches(result, case["rc"],
                           [("stderr", expected_stderr), ("stdout", expected_stdout)])


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()

    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    fixtures = os.path.abspath(os.path.join(options.data_dir, "cli"))
    version = project_version(options.build_dir)
    with open(os.path.join(fixtures, "cases.json"), encoding="utf-8") as handle:
        cases = json.load(handle)

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="peekval_cli_") as scratch:
        os.mkdir(os.path.join(scratch, "mibs"))
        for case in cases:
            if run_case(case, program, fixtures, version, scratch):
                passed += 1
            else:
                failed += 1
                print("FAILED: %s" % case["name"])
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
