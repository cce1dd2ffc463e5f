"""Pieces shared by the scripts that run our command-line tools as whole
processes: an environment the user's own settings cannot steer, the
directory of MIB module links, and comparing a finished run with the
expected exit status and texts, and the command line and closing tally
every such script has."""

import argparse
import difflib
import os
import re
import sys

# Variables that would let the user's environment steer the tool.
SCRUBBED = ("MIBS", "MIBDIRS", "MIBFILES", "PREFIX", "SNMP_PERSISTENT_DIR",
            "SNMP_PERSISTENT_FILE", "SNMPCONFPATH", "HOME", "XDG_CACHE_HOME")


# Exit status that CTest reports as a skip (SKIP_RETURN_CODE), so a test left
# without its peers or the standard modules never passes by doing nothing.
SKIPPED = 77

NO_STANDARD_MODULES = "SKIPPED: no standard MIB modules beside the repository (../shared/mibs/ietf)"


def script_arguments(description):
    """A parser of the options CTest gives every script: the build and the
    test data directories. A script adds its own before parsing."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--data-dir", required=True)
    return parser


def tally(passed, failed, skipped=None):
    """Prints the closing count and gives the script's exit status: 1 on a
    failure, else SKIPPED when cases were left out for a missing peer (they
    must not count as a pass), else 0. Scripts that never leave a case out
    pass no skipped count."""
    if skipped is None:
        print("%d passed, %d failed" % (passed, failed))
    else:
        print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return SKIPPED if skipped else 0


def project_version(build_dir):
    """The version the build was configured with (what -V prints)."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(r"CMAKE_PROJECT_VERSION:STATIC=(.*)", line.strip())
            if match:
                return match.group(1)
    raise SystemExit("no project version in the build's CMakeCache.txt")


def tool_environment(scratch, confpath):
    """This process's environment without SCRUBBED, with the home and the
    persistent directory in scratch and the configuration path confpath."""
    environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
    environment["HOME"] = scratch
    environment["SNMPCONFPATH"] = confpath
    environment["SNMP_PERSISTENT_DIR"] = os.path.join(scratch, "persist")
    return environment


def mib_farm(repo, scratch):
    """A directory of links to every module file of mibs/ and the shared
    corpus; None when the shared corpus is missing."""
    shared = os.path.normpath(os.path.join(repo, "..", "shared", "mibs"))
    if not os.path.isdir(os.path.join(shared, "ietf")):
        return None
    farm = os.path.join(scratch, "mibs")
    os.mkdir(farm)
    for source in (os.path.join(repo, "mibs"), os.path.join(shared, "ietf"),
                   os.path.join(shared, "iana")):
        if not os.path.isdir(source):
            continue
        for name in sorted(os.listdir(source)):
            path = os.path.join(source, name)
            target = os.path.join(farm, name)
            if name.startswith(".") or not os.path.isfile(path) or os.path.exists(target):
                continue
            os.symlink(path, target)
    return farm


def mib_settings(repo, scratch):
    """The two MIB settings a whole-process benchmark measures, as (label,
    MIB directory, environment): no MIB modules (the protocol alone), and
    the default MIB list from the standard corpus beside the repository, as
    the tools run by default (left out when the corpus is missing)."""
    farm = mib_farm(repo, scratch)
    for label, mib_dir, mibs in (("no MIB modules", scratch, ""),
                                 ("default MIB list", farm, None)):
        if mib_dir is None:
            continue
        environment = tool_environment(scratch, scratch)
        if mibs is not None:
            environment["MIBS"] = mibs
        yield label, mib_dir, environment


def link_standard_modules(shared, target):
    """Links every module file of the shared corpus's ietf and iana parts
    into target (made here), the first of a name winning."""
    os.makedirs(target)
    for part in ("ietf", "iana"):
        source = os.path.join(shared, part)
        for name in sorted(os.listdir(source)):
            path = os.path.join(source, name)
            if not name.startswith(".") and os.path.isfile(path) and \
                    not os.path.exists(os.path.join(target, name)):
                os.symlink(os.path.abspath(path), os.path.join(target, name))


def show_difference(label, expected, actual):
    lines = difflib.unified_diff(expected.splitlines(keepends=True),
                                 actual.splitlines(keepends=True),
                                 "expected " + label, "actual " + label)
    sys.stdout.write("".join(lines))
    if not expected.endswith("\n") or not actual.endswith("\n"):
        sys.stdout.write("  (expected %r)\n  (actual   %r)\n" % (expected[-40:], actual[-40:]))


def outcome_matches(result, expected_rc, expected_texts):
    """Whether a finished run (subprocess.run with capture_output) ended with
    expected_rc and wrote the expected texts; prints what differs.
    expected_texts: ("stdout" or "stderr", text) pairs, compared in order."""
    good = True
    if result.returncode != expected_rc:
        print("  exit status %d, expected %d" % (result.returncode, expected_rc))
        good = False
    for label, expected in expected_texts:
        actual = getattr(result, label).decode("utf-8", "replace")
        if actual != expected:
            show_difference(label, expected, actual)
            good = False
    return good
