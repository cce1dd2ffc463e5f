#!/usr/bin/env bash
# The practical limit for Ku from a pass phrase: OpenSSL's MD5 on this
# machine through `openssl dgst -md5`, per MiB. The process start would
# swamp one MiB, so 64 MiB are hashed and an empty input subtracted (the
# median of 7 runs of each).
set -euo pipefail
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c 67108864 /dev/zero | tr '\0' 'm' >"$file"
/usr/bin/python3 - "$file" <<'PY'
import statistics
import subprocess
import sys
import time


def median(args):
    times = []
    for _ in range(7):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


full = median(["openssl", "dgst", "-md5", sys.argv[1]])
empty = median(["openssl", "dgst", "-md5", "/dev/null"])
print("openssl dgst -md5: %.3f ms per MiB (64 MiB in %.1f ms, empty input %.1f ms)" %
      ((full - empty) * 1000 / 64, full * 1000, empty * 1000))
PY
