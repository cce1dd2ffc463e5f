"""Whole-process benchmark of privacy: peekval fetching sysDescr.0 from the
agent simulator (snmpsimd) at authPriv with HMAC-SHA-256 and AES-128,
against the same GET at authNoPriv with HMAC-MD5, both from localised keys
(-3k, -3K: key derivation left out) and both discovering the engine; the
two commands run pair by pair, alternating, in one run. Prints both medians
and their ratio; the goal is a ratio of at most 1.1. Measured twice:
without MIB modules (the protocol alone) and with the default MIB list
loaded from the standard corpus beside the repository, as the tool runs by
default; the goal applies to the latter.

    /usr/bin/python3 bench/v3_priv_get_bench.py --build-dir build [--runs 60]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache files in the source tree
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "tools"))
import agents  # noqa: E402
from tool_runs import mib_settings  # noqa: E402

GOAL = 1.1
USERS = [("md5user", "maplesyrup", "MD5"),
         ("shaaes", "maplesyrup", "SHA256", "privsyrup", "AES")]


def localised_keys():
    """-3k for both users and -3K for the AES one, as pysnmp derives them."""
    from pyasn1.type import univ
    from pysnmp.proto.secmod.rfc3414 import service  # noqa: F401  (imported first)
    from pysnmp.proto.secmod.rfc3414.auth import hmacmd5
    from pysnmp.proto.secmod.rfc3826.priv import aes
    from pysnmp.proto.secmod.rfc7860.auth import hmacsha2
    engine = univ.OctetString(bytes.fromhex(agents.V3_ENGINE_ID))
    md5 = hmacmd5.HmacMd5()
    sha = hmacsha2.HmacSha2(hmacsha2.HmacSha2.sha256ServiceID)
    cipher = aes.Aes()
    md5_key = md5.localizeKey(md5.hashPassphrase(b"maplesyrup"), engine)
    sha_key = sha.localizeKey(sha.hashPassphrase(b"maplesyrup"), engine)
    oid = hmacsha2.HmacSha2.sha256ServiceID
    priv_key = cipher.localizeKey(oid, cipher.hashPassphrase(oid, b"privsyrup"), engine)
    return bytes(md5_key).hex(), bytes(sha_key).hex(), bytes(priv_key).hex()


def timed_ms(program, arguments, environment, cwd):
    """(wall, processor) milliseconds of one run; the processor time is the
    tool's own, user and system, of every thread."""
    start = time.perf_counter()
    process = subprocess.Popen(arguments, executable=program, env=environment, cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    output, errors = process.communicate()
    if os.waitstatus_to_exitcode(status) != 0 or not output:
        raise SystemExit("peekval failed: %s" % errors.decode(errors="replace"))
    return elapsed, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=60)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build_dir, "peekval"))
    md5_key, sha_key, priv_key = localised_keys()
    md5 = ["-v3", "-u", "md5user", "-l", "authNoPriv", "-a", "MD5", "-3k", md5_key]
    sha_aes = ["-v3", "-u", "shaaes", "-l", "authPriv", "-a", "SHA-256", "-3k", sha_key,
               "-x", "AES", "-3K", priv_key]

    simulator = agents.Simulator(os.path.join(REPO, "tests", "data", "peekval"), USERS)
    if not simulator.start_with_retry():
        simulator.remove()
        raise SystemExit("snmpsimd did not answer:\n" + simulator.log_tail())
    ratio = 0.0
    try:
        with tempfile.TemporaryDirectory(prefix="v3_priv_get_bench_") as scratch:
            for label, mib_dir, environment in mib_settings(REPO, scratch):
                tail = ["-n", "public", "127.0.0.1:%d" % simulator.port, ".1.3.6.1.2.1.1.1.0"]
                base = ["peekval", "-M", mib_dir]
                # One run each first, so that every cache is warm.
                for words in (md5, sha_aes):
                    timed_ms(program, base + words + tail, environment, scratch)
                times = {"md5": [], "sha_aes": []}
                for _ in range(options.runs):
                    times["md5"].append(
                        timed_ms(program, base + md5 + tail, environment, scratch))
                    times["sha_aes"].append(
                        timed_ms(program, base + sha_aes + tail, environment, scratch))
                wall = [statistics.median(t[0] for t in times[k]) for k in ("md5", "sha_aes")]
                cpu = [statistics.median(t[1] for t in times[k]) for k in ("md5", "sha_aes")]
                ratio = wall[1] / wall[0]
                print("%-17s authNoPriv HMAC-MD5 median %6.2f ms (processor %5.2f ms), authPriv "
                      "HMAC-SHA-256 + AES-128 median %6.2f ms (processor %5.2f ms), ratio %.3f "
                      "(goal %.1f; processor %.3f), %d pairs" %
                      (label, wall[0], cpu[0], wall[1], cpu[1], ratio, GOAL, cpu[1] / cpu[0],
                       options.runs))
    finally:
        simulator.stop()
        simulator.remove()
    return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
