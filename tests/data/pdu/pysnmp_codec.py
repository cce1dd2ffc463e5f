"""Independent SNMPv1/v2c codec for the message tests, built on pysnmp.

  generate  prints one line per message pysnmp encodes: hex, a tab, and the
            canonical description of that message as pysnmp decodes it;
  decode    reads hex lines from standard input and prints the canonical
            description of each message (or "ERROR ...").

Canonical description:
  v=<version> c=<community hex> t=<pdu tag hex> r=<request id> s=<error status>
  i=<error index> | <oid>=<tag>:<value> ...
with t=a4 carrying e=<enterprise> a=<agent address hex> g=<generic> s=<specific>
ts=<time stamp> instead of r/s/i. Values: decimal integers, hex bytes, dotted
identifiers, "-" for NULL and the exceptions; opaque-wrapped floats and doubles
as their big-endian bit patterns in hex, opaque 64-bit integers in decimal.
"""

import struct
import sys

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import univ
from pysnmp.proto import api, rfc1905

SPECIAL_TAGS = (0x76, 0x78, 0x79, 0x7A, 0x7B)


def wire_tag(value):
    tag = value.tagSet[0]
    return int(tag.tagClass) | int(tag.tagFormat) | int(tag.tagId)


def opaque_value(raw):
    """The (tag, text) of an Opaque, unwrapping the special kinds."""
    if len(raw) >= 3 and raw[0] == 0x9F and raw[1] in SPECIAL_TAGS and raw[2] == len(raw) - 3:
        special, inner = raw[1], raw[3:]
        if special in (0x78, 0x79):
            return special, inner.hex()
        if special == 0x7A:
            return special, str(int.from_bytes(inner, "big", signed=True))
        return special, str(int.from_bytes(inner, "big", signed=False))
    return 0x44, raw.hex()


def describe_value(value):
    tag = wire_tag(value)
    if tag in (0x05, 0x80, 0x81, 0x82):
        return tag, "-"
    if tag == 0x06:
        return tag, ".".join(str(x) for x in value.asTuple())
    if tag == 0x44:
        return opaque_value(bytes(value.asOctets()))
    if tag in (0x04, 0x40):
        return tag, bytes(value.asOctets()).hex()
    return tag, str(int(value))


def describe(message_bytes):
    version = int(api.decodeMessageVersion(message_bytes))
    module = api.protoModules[version]
    message, rest = decoder.decode(message_bytes, asn1Spec=module.Message())
    if rest:
        raise ValueError("trailing bytes")
    community = bytes(module.apiMessage.getCommunity(message).asOctets())
    pdu = module.apiMessage.getPDU(message)
    tag = wire_tag(pdu)
    words = ["v=%d" % version, "c=" + community.hex(), "t=%x" % tag]
    if tag == 0xA4:
        trap = module.apiTrapPDU
        words.append("e=" + ".".join(str(x) for x in trap.getEnterprise(pdu).asTuple()))
        words.append("a=" + bytes(trap.getAgentAddr(pdu).asOctets()).hex())
        words.append("g=%d" % int(trap.getGenericTrap(pdu)))
        words.append("s=%d" % int(trap.getSpecificTrap(pdu)))
        words.append("ts=%d" % int(trap.getTimeStamp(pdu)))
        bindings = trap.getVarBinds(pdu)
    elif tag == 0xA5:
        bulk = module.apiBulkPDU
        words.append("r=%d" % int(bulk.getRequestID(pdu)))
        words.append("s=%d" % int(bulk.getNonRepeaters(pdu)))
        words.append("i=%d" % int(bulk.getMaxRepetitions(pdu)))
        bindings = bulk.getVarBinds(pdu)
    else:
        words.append("r=%d" % int(module.apiPDU.getRequestID(pdu)))
        words.append("s=%d" % int(module.apiPDU.getErrorStatus(pdu)))
        words.append("i=%d" % int(module.apiPDU.getErrorIndex(pdu)))
        bindings = module.apiPDU.getVarBinds(pdu)
    line = " ".join(words) + " |"
    for name, value in bindings:
        value_tag, text = describe_value(value)
        line += " %s=%02x:%s" % (".".join(str(x) for x in name.asTuple()), value_tag, text)
    return line


def opaque(special, payload):
    return bytes([0x9F, special, len(payload)]) + payload


def value_table(module, v2):
    values = [
        module.Integer(-2147483647),
        module.Integer(2147483647),
        module.OctetString(b"caf\xc3\xa9 \x00\xff"),
        module.OctetString(b""),
        module.OctetString(b"x" * 39),
        module.OctetString(b"y" * 40),
        module.OctetString(b"z" * 300),
        module.ObjectIdentifier((1, 3, 6, 1, 4, 1, 4294967295)),
        module.ObjectIdentifier((2, 999, 3)),
        module.IpAddress("192.168.1.254"),
        module.Counter(4294967295) if not v2 else module.Counter32(4294967295),
        module.Gauge(0) if not v2 else module.Gauge32(4294967295),
        module.TimeTicks(4294967295),
        module.Opaque(b"\xde\xad"),
        module.Opaque(opaque(0x78, struct.pack(">f", 1.0))),
        module.Opaque(opaque(0x79, struct.pack(">d", -2.5))),
        module.Opaque(opaque(0x7A, b"\xff")),
        module.Opaque(opaque(0x7B, b"\x00\xff\xff\xff\xff\xff\xff\xff\xff")),
        module.Opaque(opaque(0x76, b"\x01\x00")),
        module.Null(""),
    ]
    if v2:
        values += [
            module.Counter64(18446744073709551615),
            module.Counter64(0),
            rfc1905.noSuchObject,
            rfc1905.noSuchInstance,
            rfc1905.endOfMibView,
        ]
    return values


def build_messages():
    messages = []
    for version in (api.protoVersion1, api.protoVersion2c):
        module = api.protoModules[version]
        v2 = version == api.protoVersion2c
        values = value_table(module, v2)
        bindings = [((1, 3, 6, 1, 2, 1, 1, k + 1, 0), value) for k, value in enumerate(values)]
        nulls = [((1, 3, 6, 1, 2, 1, 1, k, 0), module.Null("")) for k in (1, 3)]
        kinds = [
            (module.GetRequestPDU, nulls, 0, 0),
            (module.GetNextRequestPDU, nulls, 0, 0),
            (module.SetRequestPDU, bindings, 0, 0),
            (module.GetResponsePDU, bindings, 0, 0),
            (module.GetResponsePDU, nulls, 2, 1),
        ]
        if v2:
            kinds += [
                (module.GetBulkRequestPDU, nulls, 1, 20),
                (module.SNMPv2TrapPDU, bindings, 0, 0),
                (module.InformRequestPDU, bindings, 0, 0),
            ]
        for request_id, (kind, binds, status, index) in enumerate(kinds, start=1000):
            pdu = kind()
            if kind is getattr(module, "GetBulkRequestPDU", None):
                module.apiBulkPDU.setDefaults(pdu)
                module.apiBulkPDU.setRequestID(pdu, request_id)
                module.apiBulkPDU.setNonRepeaters(pdu, status)
                module.apiBulkPDU.setMaxRepetitions(pdu, index)
                module.apiBulkPDU.setVarBinds(pdu, binds)
            else:
                module.apiPDU.setDefaults(pdu)
                module.apiPDU.setRequestID(pdu, request_id)
                module.apiPDU.setErrorStatus(pdu, status)
                module.apiPDU.setErrorIndex(pdu, index)
                module.apiPDU.setVarBinds(pdu, binds)
            messages.append(wrap(module, pdu, "public" if request_id % 2 else "pr1vate"))
        if not v2:
            trap = module.TrapPDU()
            module.apiTrapPDU.setDefaults(trap)
            module.apiTrapPDU.setEnterprise(trap, (1, 3, 6, 1, 4, 1, 8072, 4))
            module.apiTrapPDU.setAgentAddr(trap, module.IpAddress("10.20.30.40"))
            module.apiTrapPDU.setGenericTrap(trap, 6)
            module.apiTrapPDU.setSpecificTrap(trap, 77)
            module.apiTrapPDU.setTimeStamp(trap, 4294967295)
            module.apiTrapPDU.setVarBinds(trap, bindings)
            messages.append(wrap(module, trap, "trap"))
    return messages


def wrap(module, pdu, community):
    message = module.Message()
    module.apiMessage.setDefaults(message)
    module.apiMessage.setCommunity(message, community)
    module.apiMessage.setPDU(message, pdu)
    return encoder.encode(message)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "generate":
        for message in build_messages():
            print("%s\t%s" % (message.hex(), describe(message)))
        return 0
    if mode == "decode":
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                print(describe(bytes.fromhex(line)))
            except Exception as error:  # reported in the output and compared there
                print("ERROR %s: %s" % (type(error).__name__, error))
        return 0
    print("usage: pysnmp_codec.py generate|decode", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
