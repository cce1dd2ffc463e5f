"""Key derivation (a pass phrase to Ku: 1 MiB of the protocol's hash) of
every authentication protocol against `openssl speed` of the same hash on
1 MiB blocks, pair by pair and alternating, in one run; prints the median
time per MiB of each and their ratio. The goal is a ratio of at most 1.2
for every hash (MD5 is our own, the SHA hashes are libcrypto's).

    /usr/bin/python3 bench/usm_keys_bench.py --build-dir build-bench [--rounds 5]

The build needs -DTAVRIK_BENCH=ON (the usm_bench program), Release.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

GOAL = 1.2
MIB = 1048576
HASHES = ["md5", "sha1", "sha224", "sha256", "sha384", "sha512"]


def openssl_ms(name):
    """Milliseconds per MiB of `openssl speed` for one hash."""
    out = subprocess.run(["openssl", "speed", "-mr", "-evp", name, "-bytes", str(MIB),
                          "-seconds", "1"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("+F:"):
            return MIB / float(line.split(":")[3]) * 1000
    raise SystemExit("no figure from openssl speed %s:\n%s" % (name, out))


def ours_ms(program, index):
    """Milliseconds of one Ku derivation (1 MiB) with the protocol `index`."""
    out = subprocess.run([program, "--benchmark_filter=BM_PassPhraseToKu/%d$" % index,
                          "--benchmark_min_time=1", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    run = json.loads(out)["benchmarks"][0]
    scale = {"ms": 1.0, "us": 0.001, "ns": 0.000001}[run["time_unit"]]
    return run["real_time"] * scale


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    program = os.path.join(options.build_dir, "bench", "usm_bench")
    worst = 0.0
    print("%-7s %12s %12s %7s" % ("hash", "ours ms/MiB", "openssl", "ratio"))
    for index, name in enumerate(HASHES):
        ours, reference = [], []
        for _ in range(options.rounds):
            ours.append(ours_ms(program, index))
            reference.append(openssl_ms(name))
        ratio = statistics.median(ours) / statistics.median(reference)
        worst = max(worst, ratio)
        print("%-7s %12.3f %12.3f %7.2f" % (name, statistics.median(ours),
                                            statistics.median(reference), ratio))
    print("worst ratio %.2f (goal %.1f)" % (worst, GOAL))
    return 0 if worst <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
