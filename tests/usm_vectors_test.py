"""The known answers of tests/data/usm/pysnmp_vectors.txt are pysnmp's: the
script that wrote them (tests/data/usm/make_vectors.py, with Debian's
python3-pysnmp4) writes exactly that file again."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
from tool_runs import script_arguments, show_difference, tally  # noqa: E402


def main():
    options = script_arguments(__doc__).parse_args()
    folder = os.path.join(os.path.abspath(options.data_dir), "usm")
    result = subprocess.run(["/usr/bin/python3", os.path.join(folder, "make_vectors.py")],
                            capture_output=True, text=True, check=False)
    with open(os.path.join(folder, "pysnmp_vectors.txt"), encoding="utf-8") as handle:
        kept = handle.read()
    good = result.returncode == 0 and result.stdout == kept
    if result.returncode != 0:
        print("make_vectors.py failed:\n" + result.stderr)
    elif not good:
        show_difference("pysnmp_vectors.txt", kept, result.stdout)
    return tally(1 if good else 0, 0 if good else 1)


if __name__ == "__main__":
    sys.exit(main())
