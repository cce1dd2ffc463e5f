"""End-to-end table of SNMPv3 security against the agent simulator: one
snmpsimd plays one engine with a user for every authentication protocol it
offers (authNoPriv) and for every pair of authentication and privacy
protocol (authPriv). For each user peekval GETs sysDescr.0 and pokeval SETs
an object of the user's own, with the keys given three ways: the pass
phrases (-A, -X), the master keys (-3m, -3M) and the localised keys (-3k,
-3K), those two as pysnmp derives them. Every run is compared whole:
standard output, standard error and the exit status. A wrong authentication
pass phrase ends with the authentication failure the simulator's REPORTs
(signed with its key, which is not ours) stand for, exit 1. A wrong privacy
pass phrase ends with the time-out, exit 1: the simulator drops a request
whose scoped PDU does not decrypt without a word (pysnmp sends its
decryptionErrors REPORT only when the cipher itself refuses the ciphertext);
the hostile-agent table has an agent that sends that REPORT, and there the
tools say "Decryption error".

The runs go to the one agent several at a time; the simulator answers them
in turn.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import agents  # noqa: E402
from tool_runs import outcome_matches, script_arguments, tally, tool_environment  # noqa: E402

RUN_LIMIT = 60  # seconds for one tool run
WORKERS = 8
DESCR = "1.3.6.1.2.1.1.1.0"
DESCR_LINE = 'iso.3.6.1.2.1.1.1.0 = STRING: "Tavrik demo agent"\n'
WRITABLE = "1.3.6.1.4.1.32473.9.%d.0"  # one object per SET, so that runs never meet

# The simulator's protocol names, and the spelling each case gives the tools
# (both spellings of the names with a hyphen are used).
AUTH = [("MD5", "MD5"), ("SHA", "SHA"), ("SHA224", "SHA-224"), ("SHA256", "sha256"),
        ("SHA384", "SHA-384"), ("SHA512", "SHA512")]
PRIV = [("DES", "DES"), ("3DES", "3des"), ("AES", "AES"), ("AES192BLMT", "AES-192"),
        ("AES256BLMT", "AES256"), ("AES192", "AES192C"), ("AES256", "AES-256C")]


def pysnmp_modules():
    # The service module first: the privacy modules import each other through it.
    from pysnmp.proto.secmod.rfc3414 import service  # noqa: F401
    from pysnmp.proto.secmod.eso.priv import aes192, aes256, des3
    from pysnmp.proto.secmod.rfc3414.auth import hmacmd5, hmacsha
    from pysnmp.proto.secmod.rfc3414.priv import des
    from pysnmp.proto.secmod.rfc3826.priv import aes
    from pysnmp.proto.secmod.rfc7860.auth import hmacsha2
    sha2 = hmacsha2.HmacSha2
    auth = {"MD5": hmacmd5.HmacMd5(), "SHA": hmacsha.HmacSha(),
            "SHA224": sha2(sha2.sha224ServiceID), "SHA256": sha2(sha2.sha256ServiceID),
            "SHA384": sha2(sha2.sha384ServiceID), "SHA512": sha2(sha2.sha512ServiceID)}
    oids = {"MD5": hmacmd5.HmacMd5.serviceID, "SHA": hmacsha.HmacSha.serviceID,
            "SHA224": sha2.sha224ServiceID, "SHA256": sha2.sha256ServiceID,
            "SHA384": sha2.sha384ServiceID, "SHA512": sha2.sha512ServiceID}
    priv = {"DES": des.Des(), "3DES": des3.Des3(), "AES": aes.Aes(),
            "AES192BLMT": aes192.AesBlumenthal192(), "AES256BLMT": aes256.AesBlumenthal256(),
            "AES192": aes192.Aes192(), "AES256": aes256.Aes256()}
    return auth, oids, priv


class User:
    """One simulator user: its protocols, pass phrases and keys."""

    def __init__(self, auth, priv=None):
        self.auth, self.priv = auth, priv
        self.name = "u-" + auth[0] + ("-" + priv[0] if priv else "")
        self.auth_phrase = "auth phrase of " + self.name
        self.priv_phrase = "privacy phrase of " + self.name if priv else None

    def simulator_entry(self):
        entry = (self.name, self.auth_phrase, self.auth[0])
        return entry + ((self.priv_phrase, self.priv[0]) if self.priv else ())

    def derive(self, modules):
        """The master and localised keys (hexadecimal) as pysnmp makes them."""
        from pyasn1.type import univ
        auth, oids, priv = modules
        engine = univ.OctetString(bytes.fromhex(agents.V3_ENGINE_ID))
        service = auth[self.auth[0]]
        ku = service.hashPassphrase(self.auth_phrase.encode())
        self.keys = {"m": bytes(ku).hex(), "k": bytes(service.localizeKey(ku, engine)).hex()}
        if self.priv:
            cipher = priv[self.priv[0]]
            oid = oids[self.auth[0]]
            priv_ku = cipher.hashPassphrase(oid, self.priv_phrase.encode())
            self.keys["M"] = bytes(priv_ku).hex()
            self.keys["K"] = bytes(cipher.localizeKey(oid, priv_ku, engine)).hex()
        return self

    def options(self, form):
        """The SNMPv3 options with the keys given as `form` says."""
        level = "authPriv" if self.priv else "authNoPriv"
        words = ["-v3", "-u", self.name, "-l", level, "-a", self.auth[1], "-n", "public"]
        if self.priv:
            words += ["-x", self.priv[1]]
        if form == "pass phrase":
            words += ["-A", self.auth_phrase] + (["-X", self.priv_phrase] if self.priv else [])
        else:
            letter = "m" if form == "master key" else "k"
            words += ["-3" + letter, self.keys[letter]]
            if self.priv:
                words += ["-3" + letter.upper(), self.keys[letter.upper()]]
        return words


def cases(users):
    """(name, tool, arguments, expected stdout, expected stderr, rc)."""
    table = []
    number = 0
    for user in users:
        for form in ("pass phrase", "master key", "localised key"):
            number += 1
            where = "%s, %s" % (user.name, form)
            words = user.options(form)
            # The master-key runs build their messages front to back.
            if form == "master key":
                words = ["--reverseEncodeBER=no"] + words
            table.append(("GET " + where, "peekval", words + ["@AGENT@", DESCR], DESCR_LINE,
                          "", 0))
            value = "set by %s" % where
            name = WRITABLE % number
            table.append(("SET " + where, "pokeval", words + ["@AGENT@", name, "s", value],
                          'iso.%s = STRING: "%s"\n' % (name[2:], value), "", 0))
    md5_des = next(u for u in users if u.name == "u-MD5-DES")
    wrong = ["-t", "1", "-r", "1", "-v3", "-u", md5_des.name, "-l", "authPriv", "-n", "public"]
    table.append(("wrong authentication pass phrase", "peekval",
                  wrong + ["-A", "not the phrase", "-X", md5_des.priv_phrase, "@AGENT@", DESCR],
                  "", "Authentication failed for u-MD5-DES\n" * 2 +
                  "peekval: Authentication failure (incorrect password, community or key)\n", 1))
    table.append(("wrong privacy pass phrase", "peekval",
                  wrong + ["-A", md5_des.auth_phrase, "-X", "not the phrase", "@AGENT@", DESCR],
                  "", "Timeout: No Response from @AGENT@.\n", 1))
    return table


def data_file(directory, count):
    """The simulator's data: sysDescr.0 and `count` writable strings."""
    with open(os.path.join(directory, "public.snmprec"), "w", encoding="utf-8") as handle:
        handle.write("%s|4|Tavrik demo agent\n" % DESCR)
        for number in range(1, count + 1):
            handle.write("%s|4:writecache|value=unset\n" % (WRITABLE % number))


def run(case, programs, environment, scratch, agent):
    """The finished run of a case, or None when it did not end in time."""
    _, tool, arguments, _, _, _ = case
    try:
        return subprocess.run([tool, "-M", scratch] +
                              [a.replace("@AGENT@", agent) for a in arguments],
                              executable=programs[tool], env=environment, cwd=scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_LIMIT,
                              check=False)
    except subprocess.TimeoutExpired:
        return None


def checked(case, result, agent):
    name, tool, _, stdout, stderr, rc = case
    if result is None:
        print("FAILED: %s (%s did not end)" % (name, tool))
        return False
    texts = [("stdout", stdout.replace("@AGENT@", agent)),
             ("stderr", stderr.replace("@AGENT@", agent))]
    if outcome_matches(result, rc, texts):
        return True
    print("FAILED: %s" % name)
    return False


def main():
    options = script_arguments(__doc__).parse_args()
    programs = {tool: os.path.abspath(os.path.join(options.build_dir, tool))
                for tool in ("peekval", "pokeval")}
    if shutil.which("snmpsimd") is None:
        print("snmpsimd is not installed")
        return tally(0, 1)
    modules = pysnmp_modules()
    users = [User(auth) for auth in AUTH] + [User(auth, priv) for auth in AUTH for priv in PRIV]
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        users = list(pool.map(lambda u: u.derive(modules), users))
    table = cases(users)

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="v3_security_") as scratch:
        data = os.path.join(scratch, "data")
        os.mkdir(data)
        data_file(data, 3 * len(users))
        simulator = agents.Simulator(data, [u.simulator_entry() for u in users])
        if not simulator.start_with_retry():
            print("snmpsimd did not answer:\n" + simulator.log_tail())
            simulator.remove()
            return 1
        try:
            environment = tool_environment(scratch, scratch)
            environment["MIBS"] = ""
            agent = "127.0.0.1:%d" % simulator.port
            with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
                results = list(pool.map(
                    lambda c: run(c, programs, environment, scratch, agent), table))
            for case, result in zip(table, results):
                if checked(case, result, agent):
                    passed += 1
                else:
                    failed += 1
        finally:
            simulator.stop()
            simulator.remove()
    return tally(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
