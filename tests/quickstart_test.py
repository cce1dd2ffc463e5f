"""./quickstart as a new user runs it: the checkout's files (what a clone
holds) are copied into a scratch directory with nothing beside it (no
../shared), HOME is an empty directory and no MIB variable is set. The run
must exit 0, print nothing on standard error, ask the sample agent for every
object and print every value: by number with the hint line when this machine
has no standard MIB modules in the places the tools look by default, by name
when it has. A second run with the standard modules in $HOME/.snmp/mibs (the
place scripts/get-standard-mibs fills) prints every value by name without
the hint. No process of the run is left behind.

Exits 77 (skipped) without the standard modules beside the repository."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import (  # noqa: E402
    NO_STANDARD_MODULES, SCRUBBED, SKIPPED, link_standard_modules, script_arguments,
    show_difference, tally)

RUN_LIMIT = 600  # seconds; the run builds the tools


def copy_checkout(repo, target):
    """The files a clone of the checkout holds (tracked ones, and new ones
    not ignored), as they are now."""
    listing = subprocess.run(["git", "-C", repo, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True)
    for name in sorted(set(listing.stdout.decode().split("\0")) - {""}):
        source = os.path.join(repo, name)
        if not os.path.lexists(source):
            continue  # deleted in the work tree
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(source, destination, follow_symlinks=False)


def processes_within(directory):
    """Processes whose working directory lies in directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if cwd == directory or cwd.startswith(directory + os.sep):
            found.append(pid)
    return found


def run_quickstart(clone, home):
    environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
    environment["HOME"] = home
    return subprocess.run(["./quickstart"], cwd=clone, env=environment, capture_output=True,
                          timeout=RUN_LIMIT, check=False, stdin=subprocess.DEVNULL)


def check(label, result, forms):
    """Whether the run ended with 0, printed nothing on standard error and
    printed one of the expected forms {name: text}; prints what differs."""
    stdout = result.stdout.decode("utf-8", "replace")
    stderr = result.stderr.decode("utf-8", "replace")
    shown = re.sub(r"127\.0\.0\.1:\d+", "@AGENT@", stdout)
    good = result.returncode == 0 and stderr == "" and shown in forms.values()
    if not good:
        print("FAILED: %s: exit status %d" % (label, result.returncode))
        if stderr:
            print("  standard error:\n" + stderr)
        name, expected = next(iter(forms.items()))
        show_difference("%s (%s)" % (label, name), expected, shown)
    return good


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    fixtures = os.path.join(os.path.abspath(options.data_dir), "quickstart")
    repo = os.path.normpath(os.path.join(fixtures, "..", "..", ".."))
    shared = os.path.normpath(os.path.join(repo, "..", "shared", "mibs"))
    if not os.path.isdir(os.path.join(shared, "ietf")):
        print(NO_STANDARD_MODULES)
        return SKIPPED
    forms = {}
    for name in ("numbers", "names"):
        with open(os.path.join(fixtures, name + ".txt"), encoding="utf-8") as handle:
            forms[name] = handle.read()

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="quickstart_test_") as scratch:
        clone = os.path.join(scratch, "clone")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        copy_checkout(repo, clone)

        # Without standard modules on this machine the values come by number;
        # a machine that keeps them where the tools look shows names.
        runs = (("a fresh clone and an empty HOME", forms),
                ("the standard modules in $HOME/.snmp/mibs", {"names": forms["names"]}))
        for index, (label, expected) in enumerate(runs):
            if index == 1:
                link_standard_modules(shared, os.path.join(home, ".snmp", "mibs"))
            if check(label, run_quickstart(clone, home), expected):
                passed += 1
            else:
                failed += 1
            left = processes_within(clone)
            if left:
                print("FAILED: %s: processes left running: %s" % (label, " ".join(left)))
                failed += 1
                for pid in left:
                    subprocess.run(["kill", pid], check=False)
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
