"""scripts/get-standard-mibs, offline. From documents of our own in
tests/data/standard_mibs/ (an RFC-formatted text holding two modules across
page breaks, and a module file with network line ends) it writes one file
per module, each the module's text without page footers, form feeds and
headers (compared whole with expected/), lists what it wrote, and the
modules load: the tool then completes a name they define. A module whose
import is missing is listed with the reason and fails the run. The download
path runs against a stand-in curl that serves every document it is asked
for from the same kind of text: every RFC of the list and IANA's module are
asked for once, and one that cannot be had fails the run before anything
is written. Without DIR the modules go to $HOME/.snmp/mibs. No network is
used."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import (  # noqa: E402
    outcome_matches, script_arguments, show_difference, tally, tool_environment)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(REPO, "scripts", "get-standard-mibs")

# The stand-in curl, called as "curl OPTIONS... -o FILE URL": logs the URL
# and writes an RFC-formatted page holding one module named after the
# document (FAKE-RFC2863 for .../rfc2863.txt), or fails as a download does
# for the document names in $FAIL.
FAKE_CURL = r"""#!/bin/sh
for url; do :; done
while [ "$1" != -o ]; do shift; done
echo "$url" >> "$0.log"
name=$(basename "$url" .txt | tr a-z A-Z)
case " ${FAIL:-} " in *" $name "*) exit 22 ;; esac
printf '   FAKE-%s DEFINITIONS ::= BEGIN\n   fake%s OBJECT IDENTIFIER ::= { iso 77 }\n\n\n' \
  "$name" "$(echo "$name" | tr -d -c A-Z0-9)" > "$2"
printf 'Fake   Informational   [Page 1]\n\fRFC 1   Fake   June 2001\n\n   END\n' >> "$2"
"""

RFCS = ("1155 1212 1213 2578 2579 2580 2790 2863 2981 3014 3411 3412 3413 3414 3415 3417 3418 "
        "3584 4001 4022 4113 4293").split()
URLS = ["https://www.rfc-editor.org/rfc/rfc%s.txt" % n for n in RFCS] + \
    ["https://www.iana.org/assignments/ianaiftype-mib/ianaiftype-mib"]


def run(arguments, environment):
    return subprocess.run([SCRIPT] + arguments, env=environment, capture_output=True,
                          timeout=120, check=False, stdin=subprocess.DEVNULL)


def files_of(directory):
    return sorted(n for n in os.listdir(directory)) if os.path.isdir(directory) else []


def same_files(directory, expected_dir, names):
    good = True
    for name in names:
        with open(os.path.join(expected_dir, name), encoding="utf-8") as handle:
            expected = handle.read()
        with open(os.path.join(directory, name), encoding="utf-8", newline="") as handle:
            actual = handle.read()
        if actual != expected:
            show_difference(name, expected, actual)
            good = False
    return good


def main():
    parser = script_arguments(__doc__)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    fixtures = os.path.join(os.path.abspath(options.data_dir), "standard_mibs")
    expected_dir = os.path.join(fixtures, "expected")
    modules = sorted(os.listdir(expected_dir))
    peekval = os.path.join(build_dir, "peekval")

    passed = failed = 0

    def verdict(label, good):
        nonlocal passed, failed
        if good:
            passed += 1
        else:
            failed += 1
            print("FAILED: " + label)

    with tempfile.TemporaryDirectory(prefix="get_standard_mibs_") as scratch:
        environment = tool_environment(os.path.join(scratch, "home"), scratch)
        environment.update(PEEKVAL=peekval, LC_ALL="C")

        # From documents at hand, into a directory of one's choosing.
        target = os.path.join(scratch, "mibs")
        result = run(["-s", os.path.join(fixtures, "documents"), target], environment)
        listing = "".join("wrote %s/%s (from %s)\n" % (target, m, d) for m, d in (
            ("TAVRIK-FIXTURE-REGISTRY-MIB", "fixture-registry-mib"),
            ("TAVRIK-FIXTURE-SMI", "rfc9999.txt"), ("TAVRIK-FIXTURE-MIB", "rfc9999.txt")))
        verdict("modules from documents", outcome_matches(
            result, 0, [("stdout", listing), ("stderr", "")]))
        verdict("each module's text", same_files(target, expected_dir, modules))
        # The scan index of the check is the only other file.
        verdict("no other file", files_of(target) == sorted(modules + [".index"]))
        names = subprocess.run([peekval, "--list-object-names", "fixtureK", "-M", target,
                                "-m", "TAVRIK-FIXTURE-MIB"], env=environment,
                               capture_output=True, timeout=60, check=False)
        verdict("the modules load", outcome_matches(names, 0, [("stdout", "fixtureKind\n")]))

        # A module that misses an import.
        result = run(["-s", os.path.join(fixtures, "broken"), target], environment)
        lonely = os.path.join(target, "TAVRIK-FIXTURE-LONELY-MIB")
        verdict("a module that does not load", outcome_matches(result, 1, [
            ("stdout", "wrote %s (from rfc9998.txt), which does not load: Cannot find module "
                       "(TAVRIK-FIXTURE-NOWHERE-MIB): At line 4 in %s\n" % (lonely, lonely)),
            ("stderr", "")]))

        # Downloads, through the stand-in curl; without DIR into $HOME/.snmp/mibs.
        tools = os.path.join(scratch, "bin")
        os.mkdir(tools)
        curl = os.path.join(tools, "curl")
        with open(curl, "w", encoding="utf-8") as handle:
            handle.write(FAKE_CURL)
        os.chmod(curl, 0o755)
        downloading = dict(environment, PATH=tools + os.pathsep + environment["PATH"])
        home_mibs = os.path.join(environment["HOME"], ".snmp", "mibs")
        result = run([], downloading)
        with open(curl + ".log", encoding="utf-8") as handle:
            asked = handle.read().split()
        verdict("every document asked for once", asked == URLS)
        fetched = ["FAKE-" + re.sub(r"\.txt$", "", os.path.basename(u)).upper() for u in URLS]
        verdict("downloaded documents", outcome_matches(result, 0, [("stderr", "")]) and
                files_of(home_mibs) == sorted(fetched + [".index"]))

        # A document that cannot be had: nothing is written.
        shutil.rmtree(home_mibs)
        os.remove(curl + ".log")
        result = run([os.path.join(scratch, "none")], dict(downloading, FAIL="RFC2863"))
        verdict("a failed download", outcome_matches(result, 1, [
            ("stdout", ""), ("stderr", "get-standard-mibs: could not download "
                                       "https://www.rfc-editor.org/rfc/rfc2863.txt\n")]) and
                not os.path.exists(os.path.join(scratch, "none")))

        result = run(["one", "two"], environment)
        verdict("two directories", outcome_matches(result, 1, [
            ("stderr", "usage: get-standard-mibs [-s SOURCE] [DIR]\n")]))
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
