#!/usr/bin/python3
"""Independent BER codec for the primitive tests, built on pysnmp's types.

  pyasn1_codec.py encode SEED     print "kind value hex" lines of random values
  pyasn1_codec.py decode FILE     read "kind hex" lines, print "kind value"

Values are written as: decimal for integers, lower-case hex for byte strings
("-" when empty), dotted decimal for object identifiers, "-" for NULL.
"""
import random
import sys

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import univ
from pysnmp.proto import rfc1902

KINDS = {
    "int": rfc1902.Integer32,
    "counter": rfc1902.Counter32,
    "gauge": rfc1902.Gauge32,
    "ticks": rfc1902.TimeTicks,
    "counter64": rfc1902.Counter64,
    "octets": rfc1902.OctetString,
    "ip": rfc1902.IpAddress,
    "opaque": rfc1902.Opaque,
    "oid": univ.ObjectIdentifier,
    "null": univ.Null,
}


def text_of(kind, value):
    if kind == "null":
        return "-"
    if kind == "oid":
        return ".".join(str(arc) for arc in value.asTuple())
    if kind in ("octets", "ip", "opaque"):
        return bytes(value.asOctets()).hex() or "-"
    return str(int(value))


def random_value(kind, rng):
    if kind == "int":
        bits = rng.randint(1, 32)
        return rng.getrandbits(bits) - (1 << (bits - 1))
    if kind in ("counter", "gauge", "ticks"):
        return rng.getrandbits(rng.randint(1, 32))
    if kind == "counter64":
        return rng.getrandbits(rng.randint(1, 64))
    if kind in ("octets", "opaque"):
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 300)))
    if kind == "ip":
        return bytes(rng.getrandbits(8) for _ in range(4))
    if kind == "oid":
        first = rng.randint(0, 2)
        second = rng.randint(0, 39) if first < 2 else rng.randint(0, 100000)
        rest = [rng.getrandbits(rng.randint(1, 32)) for _ in range(rng.randint(0, 30))]
        return (first, second, *rest)
    return ""


def encode(seed):
    rng = random.Random(seed)
    for kind, cls in KINDS.items():
        for _ in range(40):
            value = cls(random_value(kind, rng))
            print(kind, text_of(kind, value), encoder.encode(value).hex())


def decode(path):
    with open(path) as lines:
        for line in lines:
            kind, wire = line.split()
            value, rest = decoder.decode(bytes.fromhex(wire), asn1Spec=KINDS[kind]())
            if rest:
                raise SystemExit("trailing bytes after " + kind + " " + wire)
            print(kind, text_of(kind, value))


if __name__ == "__main__":
    if sys.argv[1] == "encode":
        encode(int(sys.argv[2]))
    else:
        decode(sys.argv[2])
