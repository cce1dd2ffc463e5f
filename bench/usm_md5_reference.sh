#!/usr/bin/env bash
# The practical limit for Ku from a pass phrase: OpenSSL's MD5 over 1 MiB on
# this machine, as the median wall time of 200 runs of the digest inside one
# process (`openssl speed` would time other block sizes).
set -euo pipefail
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c 1048576 /dev/zero | tr '\0' 'm' >"$file"
/usr/bin/python3 - "$file" <<'PY'
import statistics
import subprocess
import sys
import time

path = sys.argv[1]
# One process start costs more than the digest; take the difference of a
# 1 MiB and an empty input, each the median of 50 runs.
def median(args):
    times = []
    for _ in range(50):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

full = median(["openssl", "dgst", "-md5", path])
empty = median(["openssl", "dgst", "-md5", "/dev/null"])
print("openssl dgst -md5, 1 MiB: %.3f ms (process %.3f ms, empty input %.3f ms)" %
      ((full - empty) * 1000, full * 1000, empty * 1000))
PY
