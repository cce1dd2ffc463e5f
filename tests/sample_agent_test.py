"""scripts/sample-agent as the README has users run it: started in the
background of a shell (standard input /dev/null), it prints READY, serves
until it is killed and then stops its simulator.
While it runs, every example of README.md that runs a tool of the build
("$ build/peekval ..." or "$ build/pokeval ...", each followed by what it
prints) gives exactly the lines shown, in the README's order, with the
standard modules in $HOME/.snmp/mibs.

Exits 77 (skipped) without the agent simulator or the standard modules."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SKIPPED, link_standard_modules, script_arguments, show_difference,
    tally, tool_environment)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STOP_LIMIT = 10  # seconds for the agent to stop after SIGTERM


def readme_examples(path):
    """[(command line, expected output)] of the README's code blocks: a line
    "$ build/TOOL ..." and the lines up to the next "$ " or the block's end."""
    examples, current, in_block = [], None, False
    with open(path, encoding="utf-8") as handle:
        for line in handle.read().split("\n"):
            if line.startswith("```"):
                in_block = not in_block
                current = None
                continue
            if not in_block:
                continue
            if line.startswith("$ "):
                current = None
                if line.startswith("$ build/"):
                    current = [line[2:], ""]
                    examples.append(current)
            elif current is not None:
                current[1] += line + "\n"
    return examples


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid), encoding="ascii") as handle:
            return [int(p) for p in handle.read().split()]
    except OSError:
        return []


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as handle:
            return handle.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    shared = os.path.normpath(os.path.join(REPO, "..", "shared", "mibs"))
    if shutil.which("snmpsimd") is None:
        print("SKIPPED: snmpsimd is not installed")
        return SKIPPED
    if not os.path.isdir(os.path.join(shared, "ietf")):
        print(NO_STANDARD_MODULES)
        return SKIPPED
    examples = readme_examples(os.path.join(REPO, "README.md"))

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="sample_agent_test_") as scratch:
        home = os.path.join(scratch, "home")
        link_standard_modules(shared, os.path.join(home, ".snmp", "mibs"))
        environment = tool_environment(home, os.path.join(scratch, "no-config"))
        shell = subprocess.Popen(["bash", "-c", 'scripts/sample-agent & echo "PID $!"'], cwd=REPO,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        pid = int(shell.stdout.readline().decode().split()[1])
        ready = shell.stdout.readline().decode().strip()
        try:
            match = re.fullmatch(r"READY port=(\d+)", ready)
            if not match:
                print("FAILED: the agent did not start: %r" % ready)
                return 1
            time.sleep(1)  # with its input at an end, it goes on serving
            if gone(pid):
                print("FAILED: the agent stopped by itself")
                return 1
            agent = "127.0.0.1:%s" % match.group(1)
            for command, expected in examples:
                arguments = [a.replace("127.0.0.1:P", agent) for a in shlex.split(command)]
                arguments[0] = os.path.join(build_dir, arguments[0][len("build/"):])
                result = subprocess.run(arguments, env=environment, cwd=scratch,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        timeout=60, check=False, stdin=subprocess.DEVNULL)
                actual = result.stdout.decode("utf-8", "replace")
                if actual == expected:
                    passed += 1
                else:
                    failed += 1
                    print("FAILED: %s" % command)
                    show_difference("README example", expected, actual)
        finally:
            simulators = children(pid)
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + STOP_LIMIT
            while not (gone(pid) and all(gone(c) for c in simulators)) and \
                    time.monotonic() < deadline:
                time.sleep(0.1)
            rest = shell.stdout.read().decode()
            shell.wait()
        if not gone(pid) or not all(gone(c) for c in simulators) or rest:
            print("FAILED: the agent did not stop cleanly on SIGTERM: %r" % rest)
            failed += 1
        else:
            passed += 1
    if len(examples) < 4:
        print("FAILED: only %d examples found in README.md" % len(examples))
        failed += 1
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
