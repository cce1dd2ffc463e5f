"""Writes the known answers of the user-based security model's cryptography
as pysnmp (python3-pysnmp4) computes them, for tests/usm_privacy_test.cc and
tests/scapi_test.cc; tests/usm_vectors_test.py checks that this script still
writes exactly tests/data/usm/pysnmp_vectors.txt.

    /usr/bin/python3 tests/data/usm/make_vectors.py > tests/data/usm/pysnmp_vectors.txt

Lines (hexadecimal for bytes, protocols by the names the tools take):
    ku HASH PASSPHRASE KU
    kul HASH ENGINE KU KUL
    hmac HASH KEY MESSAGE MAC                  (MAC cut to the protocol's length)
    privkey AUTH PRIV ENGINE PASSPHRASE KEY    (the localised, extended privacy key)
    cipher PRIV KEY BOOTS TIME COUNTER PLAIN SALT CIPHERTEXT
COUNTER is the salt counter pysnmp started from (32 bits for DES and 3DES,
64 for AES); its ciphertext carries pysnmp's own padding.
"""

import hashlib
import hmac
import sys

from pyasn1.type import univ
# The service module first: the privacy modules import each other through it.
from pysnmp.proto.secmod.rfc3414 import service  # noqa: F401
from pysnmp.proto.secmod.eso.priv import aes192, aes256, des3
from pysnmp.proto.secmod.rfc3414.auth import hmacmd5, hmacsha
from pysnmp.proto.secmod.rfc3414.priv import des
from pysnmp.proto.secmod.rfc3826.priv import aes
from pysnmp.proto.secmod.rfc7860.auth import hmacsha2

AUTH = [
    ("MD5", hmacmd5.HmacMd5(), "md5"),
    ("SHA", hmacsha.HmacSha(), "sha1"),
    ("SHA-224", hmacsha2.HmacSha2(hmacsha2.HmacSha2.sha224ServiceID), "sha224"),
    ("SHA-256", hmacsha2.HmacSha2(hmacsha2.HmacSha2.sha256ServiceID), "sha256"),
    ("SHA-384", hmacsha2.HmacSha2(hmacsha2.HmacSha2.sha384ServiceID), "sha384"),
    ("SHA-512", hmacsha2.HmacSha2(hmacsha2.HmacSha2.sha512ServiceID), "sha512"),
]
AUTH_OIDS = {"MD5": hmacmd5.HmacMd5.serviceID, "SHA": hmacsha.HmacSha.serviceID,
             "SHA-224": hmacsha2.HmacSha2.sha224ServiceID,
             "SHA-256": hmacsha2.HmacSha2.sha256ServiceID,
             "SHA-384": hmacsha2.HmacSha2.sha384ServiceID,
             "SHA-512": hmacsha2.HmacSha2.sha512ServiceID}
PRIV = [
    ("DES", des.Des()),
    ("3DES", des3.Des3()),
    ("AES", aes.Aes()),
    ("AES-192", aes192.AesBlumenthal192()),
    ("AES-256", aes256.AesBlumenthal256()),
    ("AES-192C", aes192.Aes192()),
    ("AES-256C", aes256.Aes256()),
]
MAC_LENGTH = {"MD5": 12, "SHA": 12, "SHA-224": 16, "SHA-256": 24, "SHA-384": 32, "SHA-512": 48}

ENGINES = [bytes.fromhex("000000000000000000000002"), bytes.fromhex("8000000001020304")]
PASSPHRASES = [b"maplesyrup", b"a pass phrase of sixty-five bytes, one more than a hash block.."]


def tlv(tag, content):
    assert len(content) < 128
    return bytes([tag, len(content)]) + content


# A scoped PDU (a GET of sysDescr.0 in context "public"): what is decrypted
# must be one.
SCOPED = tlv(0x30, tlv(0x04, ENGINES[1]) + tlv(0x04, b"public") + tlv(
    0xA0, tlv(0x02, b"\x16\x2e") + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(
        0x30, tlv(0x30, tlv(0x06, bytes.fromhex("2b06010201010100")) + tlv(0x05, b"")))))


def hexed(data):
    return bytes(data).hex()


def keys(out):
    for name, auth, hash_name in AUTH:
        for phrase in PASSPHRASES:
            ku = bytes(auth.hashPassphrase(phrase))
            out.write("ku %s %s %s\n" % (name, hexed(phrase), hexed(ku)))
            for engine in ENGINES:
                kul = bytes(auth.localizeKey(ku, univ.OctetString(engine)))
                out.write("kul %s %s %s %s\n" % (name, hexed(engine), hexed(ku), hexed(kul)))
        key = bytes(range(1, len(ku) + 1))
        for message in (b"Hi There", bytes(range(256)) * 5):
            mac = hmac.new(key, message, getattr(hashlib, hash_name)).digest()
            out.write("hmac %s %s %s %s\n" % (name, hexed(key), hexed(message),
                                              hexed(mac[:MAC_LENGTH[name]])))


def ciphers(out):
    engine = univ.OctetString(ENGINES[1])
    for auth_name, _, _ in AUTH:
        oid = AUTH_OIDS[auth_name]
        for priv_name, priv in PRIV:
            ku = priv.hashPassphrase(oid, PASSPHRASES[0])
            key = bytes(priv.localizeKey(oid, ku, engine))
            out.write("privkey %s %s %s %s %s\n" % (auth_name, priv_name, hexed(ENGINES[1]),
                                                    hexed(PASSPHRASES[0]), hexed(key)))
            if auth_name not in ("MD5", "SHA-256"):
                continue
            wide = priv_name.startswith("AES")
            for boots, etime, counter in ((1, 500, 0x01020304), (1, 2147483647, 0xfffffffe)):
                start = counter << 32 | 0x05060708 if wide else counter
                priv._localInt = start
                cipher, salt = priv.encryptData(univ.OctetString(key), (boots, etime, None),
                                                SCOPED)
                out.write("cipher %s %s %d %d %d %s %s %s\n" % (
                    priv_name, hexed(key), boots, etime, start, hexed(SCOPED), hexed(salt),
                    hexed(cipher)))


def main():
    keys(sys.stdout)
    ciphers(sys.stdout)


if __name__ == "__main__":
    main()
