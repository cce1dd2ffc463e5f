"""Installing writes a fresh MIB scan index into the installed MIB directory:
one line per module of our mibs/ and dated after every installed module
file, so that the tools, run by users who cannot write there, take the
modules from it without opening the files. The installed man pages name
the places of the prefix installed into (our modules, the script that
fetches the standard ones), not those of the prefix configured.

    /usr/bin/python3 install_test.py --build-dir BUILD [--data-dir DIR]

Installs the build into a scratch staging directory (DESTDIR).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX = "/opt/tavrik-install-test"


def installed_mib_dir(stage):
    for root, directories, _ in os.walk(stage):
        if os.path.basename(root) == "snmp" and "mibs" in directories:
            return os.path.join(root, "mibs")
    return None


def pages_name_the_prefix(stage, configured):
    good = True
    pages = []
    for root, _, files in os.walk(stage):
        pages += [os.path.join(root, f) for f in files if re.search(r"/man/man1$", root)]
    if not pages:
        print("no man page installed under", stage)
        return False
    for page in pages:
        with open(page, encoding="utf-8") as handle:
            text = handle.read().replace("\\-", "-")
        for place in ("/snmp/mibs", "/tavrik/get-standard-mibs"):
            if PREFIX + "/share" + place not in text:
                print("%s does not name %s/share%s" % (page, PREFIX, place))
                good = False
            for found in re.findall(r"(/\S*?)" + re.escape(place), text):
                if found.startswith(configured) and not found.startswith(PREFIX):
                    print("%s names the configured %s%s" % (page, found, place))
                    good = False
    return good


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--data-dir")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="install_test_") as stage:
        environment = dict(os.environ, DESTDIR=stage)
        result = subprocess.run(["cmake", "--install", options.build_dir, "--prefix", PREFIX],
                                env=environment, capture_output=True, timeout=120, check=False)
        if result.returncode != 0:
            print("install failed:", result.stdout.decode(errors="replace"),
                  result.stderr.decode(errors="replace"))
            return 1
        mibs = installed_mib_dir(stage)
        if mibs is None:
            print("no installed MIB directory under", stage)
            return 1
        index = os.path.join(mibs, ".index")
        if not os.path.isfile(index):
            print("no index in", mibs, "; install said:", result.stdout.decode(errors="replace"))
            return 1
        with open(index) as text:
            lines = sorted(text.read().splitlines())
        # Our module files are named after their modules.
        modules = sorted(n for n in os.listdir(os.path.join(REPO, "mibs")) if not n.startswith("."))
        expected = ["%s %s" % (m, m) for m in modules]
        good = True
        if lines != expected:
            print("index lines", lines, "expected", expected)
            good = False
        dated = os.stat(index).st_mtime_ns
        for name in modules:
            changed = os.stat(os.path.join(mibs, name)).st_ctime_ns
            if changed >= dated:
                print("%s changed at %d, not before the index (%d)" % (name, changed, dated))
                good = False
        with open(os.path.join(options.build_dir, "install-layout.json"),
                  encoding="utf-8") as handle:
            configured = json.load(handle)["prefix"]
        good = pages_name_the_prefix(stage, configured) and good
    print("ok" if good else "FAILED")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
