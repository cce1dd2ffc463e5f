#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Run with Debian's interpreter (/usr/bin/python3): the SNMPv1/v2c messages
come from pysnmp through tests/data/pdu/pysnmp_codec.py, everything else is
built here byte by byte. Regression inputs found by fuzzing are kept next to
the seeds under names starting with "regress-"; this script leaves them alone.

  fuzz/corpus/make_seeds.py
"""

import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(value, tag=0x02):
    n = 1
    while not -(1 << (8 * n - 1)) <= value < (1 << (8 * n - 1)):
        n += 1
    return tlv(tag, value.to_bytes(n, "big", signed=True))


def unsigned(value, tag):
    n = max(1, (value.bit_length() + 8) // 8)
    return tlv(tag, value.to_bytes(n, "big"))


def subid(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def oid(*parts):
    first = parts[0] * 40 + (parts[1] if len(parts) > 1 else 0)
    return tlv(0x06, subid(first) + b"".join(subid(p) for p in parts[2:]))


def octets(data, tag=0x04):
    return tlv(tag, data)


def seq(*items, tag=0x30):
    return tlv(tag, b"".join(items))


def opaque(special, payload):
    return tlv(0x44, bytes([0x9F, special, len(payload)]) + payload)


SYS_DESCR = oid(1, 3, 6, 1, 2, 1, 1, 1, 0)
SYS_UPTIME = oid(1, 3, 6, 1, 2, 1, 1, 3, 0)

# One value of every kind the binding codec knows.
VALUES = {
    "int": integer(-129),
    "uint-max": unsigned(4294967295, 0x42),
    "counter": unsigned(7, 0x41),
    "timeticks": unsigned(123456, 0x43),
    "uinteger": unsigned(5, 0x47),
    "string": octets(b"public"),
    "string-39": octets(b"x" * 39),
    "string-40": octets(b"y" * 40),
    "empty-string": octets(b""),
    "ipaddress": octets(bytes([10, 0, 0, 1]), 0x40),
    "opaque": octets(b"\xde\xad", 0x44),
    "nsap": octets(b"\x47\x00", 0x45),
    "objid": oid(1, 3, 6, 1, 4, 1, 4294967295),
    "objid-2-999": oid(2, 999, 3),
    "null": tlv(0x05, b""),
    "nosuchobject": tlv(0x80, b""),
    "nosuchinstance": tlv(0x81, b""),
    "endofmibview": tlv(0x82, b""),
    "bits": tlv(0x03, b"\x00\xa5"),
    "counter64-max": unsigned(18446744073709551615, 0x46),
    "counter64-2p32": unsigned(1 << 32, 0x46),
    "opaque-counter64": opaque(0x76, b"\x01"),
    "opaque-u64": opaque(0x7B, b"\x00" + b"\xff" * 8),
    "opaque-i64": opaque(0x7A, b"\xff"),
    "opaque-float": opaque(0x78, struct.pack(">f", 1.0)),
    "opaque-double": opaque(0x79, struct.pack(">d", -2.5)),
}


def binding(name, value):
    return seq(name, value)


def pdu(tag, request_id, bindings, status=0, index=0):
    return seq(integer(request_id), integer(status), integer(index), seq(*bindings), tag=tag)


def community_message(version, community, body):
    return seq(integer(version), octets(community), body)


def mixed_bindings(count):
    kinds = list(VALUES.values())
    return [binding(oid(1, 3, 6, 1, 2, 1, 1, k + 1, 0), kinds[k % len(kinds)])
            for k in range(count)]


# ---- SNMPv3 with user-based security parameters ------------------------------

# The engine of the snmp_parse_fuzz target's users ("noauth", "md5", "des").
REMOTE_ENGINE = bytes.fromhex("8000000101020304")


def v3_message(flags=b"\x04", model=3, max_size=1472, message_id=77, engine=REMOTE_ENGINE,
               user=b"noauth", context_engine=REMOTE_ENGINE, context=b"", body=None,
               version=3, boots=5, time=1000, auth=None, priv=b""):
    if body is None:
        body = pdu(0xA0, 0x1234, [binding(SYS_DESCR, VALUES["null"])])
    if auth is None:
        # A placeholder the target's signing bit fills in at authNoPriv.
        auth = b"\x00" * 12 if flags and flags[0] & 1 else b""
    header = seq(integer(message_id), integer(max_size), octets(flags), integer(model))
    params = octets(seq(octets(engine), integer(boots), integer(time), octets(user),
                        octets(auth), octets(priv)))
    scoped = seq(octets(context_engine), octets(context), body)
    return seq(integer(version), header, params, scoped)


USM_UNKNOWN_ENGINE = oid(1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0)


def pysnmp_messages():
    codec = os.path.join(ROOT, "tests", "data", "pdu", "pysnmp_codec.py")
    out = subprocess.run(["/usr/bin/python3", codec, "generate"], check=True,
                         capture_output=True, text=True).stdout
    return [bytes.fromhex(line.split("\t")[0]) for line in out.splitlines() if line]


def write(target, name, data):
    directory = os.path.join(HERE, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    real = pysnmp_messages()
    # pysnmp's order: v1 get, getnext, set, response, error response, trap;
    # v2c get, getnext, set, response, error response, getbulk, trap2, inform.
    v1_get, v1_set, v1_response, v1_error, v1_trap = real[0], real[2], real[3], real[4], real[5]
    v2_get, v2_response, v2_bulk, v2_trap, v2_inform = real[6], real[9], real[11], real[12], \
        real[13]
    v2_error = real[10]

    # asn1_primitives_fuzz: single elements at their boundaries, and messages.
    t = "asn1_primitives_fuzz"
    elements = {
        "length-81-7f": b"\x04\x81\x7f" + b"a" * 127,
        "length-82-0005": b"\x04\x82\x00\x05hello",
        "length-indefinite": b"\x30\x80\x00\x00",
        "length-five-octets": b"\x04\x85\x00\x00\x00\x00\x01a",
        "length-negative": b"\x04\x84\x80\x00\x00\x00",
        "tag-1f": b"\x1f\x01\x00",
        "overflow-by-one": b"\x04\x05abcd",
        "int-ff": b"\x02\x01\xff",
        "int-0080": b"\x02\x02\x00\x80",
        "int-80": b"\x02\x01\x80",
        "int-five-octets": b"\x02\x05\x00\xff\xff\xff\xff",
        "int-empty": b"\x02\x00",
        "uint-max": b"\x42\x05\x00\xff\xff\xff\xff",
        "uint-too-large": b"\x42\x05\x01\x00\x00\x00\x00",
        "uint-80": b"\x41\x01\x80",
        "seq-5": b"\x30\x82\x00\x05\x02\x01\x00\x05\x00",
        "oid-1-3-6-1": b"\x06\x03\x2b\x06\x01",
        "oid-2-0": b"\x06\x01\x50",
        "oid-empty": b"\x06\x00",
        "oid-long-subid": b"\x06\x07\x2b\x8f\xff\xff\xff\xff\x7f",
        "oid-cut-short": b"\x06\x02\x2b\x86",
        "oid-129-subids": b"\x06\x81\x81" + b"\x2b" + b"\x01" * 128,
        "string-empty": b"\x04\x00",
        "bits-empty": b"\x03\x00",
        "bits": b"\x03\x02\x07\x80",
        "counter64-0": b"\x46\x01\x00",
        "counter64-2p32": b"\x46\x05\x01\x00\x00\x00\x00",
        "counter64-max": b"\x46\x09\x00" + b"\xff" * 8,
        "counter64-ten-octets": b"\x46\x0a\x00" + b"\xff" * 9,
        "opaque-counter64-1": b"\x44\x04\x9f\x76\x01\x01",
        "opaque-i64-minus-one": b"\x44\x04\x9f\x7a\x01\xff",
        "opaque-i64-128": b"\x44\x05\x9f\x7a\x02\x00\x80",
        "opaque-u64": VALUES["opaque-u64"],
        "opaque-float-1": b"\x44\x07\x9f\x78\x04\x3f\x80\x00\x00",
        "opaque-double-1": b"\x44\x0b\x9f\x79\x08\x3f\xf0" + b"\x00" * 6,
        "opaque-inner-overflow": b"\x44\x04\x9f\x78\x09\x00",
        "opaque-plain": b"\x44\x02\xde\xad",
        "packet-31-05": b"\x31\x05",
        "packet-30-82-01": b"\x30\x82\x01",
    }
    for name, data in elements.items():
        write(t, name, data)
    write(t, "v1-trap", v1_trap)
    write(t, "v2c-response", v2_response)
    write(t, "v3-get", v3_message())

    # var_op_fuzz: one binding of each kind, bad bindings, whole messages.
    t = "var_op_fuzz"
    for name, value in VALUES.items():
        write(t, "binding-" + name, binding(SYS_UPTIME, value))
    write(t, "bad-name-tag", seq(octets(b"\x2b\x06"), VALUES["null"]))
    write(t, "bad-value-overrun", seq(SYS_DESCR, b"\x04\x05ab"))
    write(t, "binding-unknown-tag", binding(SYS_DESCR, tlv(0x48, b"\x01")))
    write(t, "binding-list", seq(*mixed_bindings(10)))
    write(t, "pdu-response", pdu(0xA2, 1, mixed_bindings(10)))
    write(t, "community-255", community_message(1, b"c" * 255, pdu(0xA0, 1, [])))
    write(t, "community-256", community_message(1, b"c" * 256, pdu(0xA0, 1, [])))
    write(t, "community-257", community_message(1, b"c" * 257, pdu(0xA0, 1, [])))
    write(t, "v1-get", v1_get)
    write(t, "v1-trap", v1_trap)
    write(t, "v2c-getbulk", v2_bulk)
    write(t, "v2c-response", v2_response)

    # snmp_parse_fuzz: a mode byte (see the target), then the message.
    t = "snmp_parse_fuzz"
    any_version, v1, v2c, v3 = 0, 1, 2, 3
    accept, reject, skip = 1 << 2, 2 << 2, 3 << 2
    sign, handle, trace = 0x20, 0x40, 0x80
    parse_seeds = {
        "v1-get": (any_version, v1_get),
        "v1-set-fixed": (v1, v1_set),
        "v1-response": (any_version, v1_response),
        "v1-error-response": (v1, v1_error),
        "v1-trap": (any_version, v1_trap),
        "v1-trap-traced": (trace, v1_trap),
        "v1-on-v2c-session": (v2c, v1_get),
        "v2c-get-accepted": (v2c | accept, v2_get),
        "v2c-get-rejected": (v2c | reject, v2_get),
        "v2c-get-skipped": (any_version | skip, community_message(
            1, b"\x02pub", b"\x00\x00" + pdu(0xA0, 5, [binding(SYS_DESCR, VALUES["null"])]))),
        "v2c-response": (any_version, v2_response),
        "v2c-response-traced": (trace, v2_response),
        "v2c-error-response": (v2c, v2_error),
        "v2c-getbulk": (any_version, v2_bulk),
        "v2c-trap2": (any_version, v2_trap),
        "v2c-inform": (v2c, v2_inform),
        "v2c-mixed-64": (any_version, community_message(1, b"public",
                                                        pdu(0xA2, 9, mixed_bindings(64)))),
        "v2c-unknown-value-tag": (any_version, community_message(1, b"public", pdu(0xA2, 9, [
            binding(SYS_DESCR, VALUES["int"]), binding(SYS_DESCR, tlv(0x48, b"\x01")),
            binding(SYS_UPTIME, VALUES["string"])]))),
        "v2c-damaged-values": (any_version, community_message(1, b"public", pdu(0xA2, 9, [
            binding(SYS_DESCR, b"\x02\x06\x00\x00\x00\x00\x00\x01"),
            binding(SYS_DESCR, b"\x46\x0a" + b"\x01" * 10),
            binding(SYS_DESCR, b"\x06\x02\x2b\xff"),
            binding(SYS_DESCR, b"\x03\x00")]))),
        "v2c-pdu-a9": (any_version, community_message(1, b"public", pdu(0xA9, 1, []))),
        "v2c-empty-community": (any_version, community_message(1, b"", pdu(0xA0, 1, []))),
        "version-2": (any_version, community_message(2, b"public", pdu(0xA0, 1, []))),
        "version-negative": (any_version, community_message(-1, b"public", pdu(0xA0, 1, []))),
        "not-a-message": (any_version, b"\x04\x03abc"),
        "v3-get": (any_version, v3_message()),
        "v3-get-fixed": (v3, v3_message()),
        "v3-get-traced": (v3 | trace, v3_message()),
        "v3-response-auth": (v3 | sign, v3_message(flags=b"\x01", user=b"md5", body=pdu(
            0xA2, 0x1234, mixed_bindings(12)))),
        "v3-response-auth-unsigned": (v3, v3_message(flags=b"\x01", user=b"md5")),
        "v3-response-auth-old": (v3 | sign, v3_message(flags=b"\x01", user=b"md5", time=700)),
        "v3-response-auth-fewer-boots": (v3 | sign, v3_message(flags=b"\x01", user=b"md5",
                                                              boots=4)),
        "v3-response-auth-clock-unknown": (v3 | (3 << 2) | sign, v3_message(
            flags=b"\x01", user=b"md5", boots=9, time=99)),
        "v3-authpriv": (v3, v3_message(flags=b"\x03", user=b"des", priv=b"\x01" * 8)),
        "v3-authpriv-signed-md5": (v3 | sign, v3_message(flags=b"\x03", user=b"md5",
                                                        priv=b"\x01" * 8)),
        "v3-authpriv-short-salt": (v3, v3_message(flags=b"\x03", user=b"des", priv=b"\x01")),
        "v3-discovery-report": (v3 | (3 << 2), v3_message(flags=b"\x00", user=b"", body=pdu(
            0xA8, 0x1234, [binding(USM_UNKNOWN_ENGINE, unsigned(3, 0x41))]))),
        "v3-authoritative-unknown-engine": (v3 | (1 << 2), v3_message(engine=b"\x80\x00\x00\x09\x09")),
        "v3-reportable-unknown-engine": (v3 | (2 << 2), v3_message(engine=b"\x80\x00\x00\x09\x09")),
        "v3-unknown-user": (v3, v3_message(user=b"zed")),
        "v3-unknown-user-reported": (v3 | handle, v3_message(user=b"zed")),
        "v3-unknown-engine-reported": (v3 | (1 << 2) | handle, v3_message(
            engine=b"\x80\x00\x00\x09\x09")),
        "v3-wrong-digest-reported": (v3 | handle, v3_message(flags=b"\x05", user=b"md5")),
        "v3-old-request-reported": (v3 | sign | handle, v3_message(flags=b"\x05", user=b"md5",
                                                                 time=700)),
        "v3-name-33": (v3, v3_message(user=b"u" * 33)),
        "v3-noauth-user-at-authnopriv": (v3 | sign, v3_message(flags=b"\x01", user=b"noauth")),
        "v3-stand-in-params": (v3, seq(integer(3), seq(integer(1), integer(1472), octets(b"\x04"),
                                                       integer(3)),
                                       octets(seq(octets(b"ENGINE"), octets(b"alice"))),
                                       seq(octets(b"ENGINE"), octets(b""), pdu(0xA0, 1, [])))),
        "v3-report-received": (any_version, v3_message(flags=b"\x00", body=pdu(
            0xA8, 0x1234, [binding(USM_UNKNOWN_ENGINE, unsigned(3, 0x41))]))),
        "v3-max-size-483": (v3, v3_message(max_size=483)),
        "v3-max-size-484": (v3, v3_message(max_size=484)),
        "v3-flags-priv-only": (v3, v3_message(flags=b"\x02")),
        "v3-flags-two-bytes": (v3, v3_message(flags=b"\x04\x00")),
        "v3-model-99": (v3, v3_message(model=99)),
        "v3-negative-msgid": (v3, v3_message(message_id=-5)),
        "v3-long-context": (v3, v3_message(context_engine=b"E" * 33, context=b"c" * 257)),
        "v3-trap-in-scoped": (v3, v3_message(body=seq(
            oid(1, 3, 6, 1, 4, 1, 8072), octets(b"\x0a\x00\x00\x01", 0x40), integer(6),
            integer(1), unsigned(5, 0x43), seq(), tag=0xA4))),
        "v3-on-v1-session": (v1, v3_message()),
        "v3-context-engine-33": (v3, v3_message(context_engine=b"E" * 33)),
        "v3-context-name-257": (v3, v3_message(context=b"c" * 257)),
        "v3-authpriv-large": (v3, v3_message(flags=b"\x07", user=b"des", body=pdu(
            0xA2, 0x1234, [binding(SYS_DESCR, octets(b"d" * 1500))]))),
    }
    # Received REPORTs of every kind the classifier knows, and one it does not.
    reports = [(11, 2, 1, k) for k in (1, 2)] + [(15, 1, 1, k) for k in range(1, 7)] + [
        (15, 1, 1, 7)]
    for parts in reports:
        name = oid(1, 3, 6, 1, 6, 3, *parts, 0)
        parse_seeds["v3-report-%d-%d" % (parts[0], parts[-1])] = (any_version, v3_message(
            flags=b"\x00", body=pdu(0xA8, 0x1234, [binding(name, unsigned(1, 0x41))])))
    for name, (mode, message) in parse_seeds.items():
        write(t, name, bytes([mode]) + message)

    # typed_value_fuzz: a letter (index into the target's list), an object
    # number of its module (bit 5 noRangeCheck, bit 6 noDisplayHint), text.
    t = "typed_value_fuzz"
    letters = "=iuct3aosxdbCUIFDnzY"
    typed = {
        "enum-label": ("=", 1, "up"), "range-out": ("i", 2, "4"),
        "unsigned-wrap": ("u", 3, "-1"), "counter": ("=", 4, "5"),
        "ticks": ("t", 6, "8640100"), "uinteger": ("=", 7, "3"),
        "address": ("a", 8, "255.255.255.255"), "objid": ("o", 9, ".1.3.6.1.4.1.32473.97.1"),
        "hint-text": ("s", 11, "hello"), "hint-quad": ("s", 12, "10.0.0.1"),
        "hint-repeat": ("s", 13, "1a:2b:3c"), "hex": ("x", 10, "0x0A FF"),
        "decimal": ("d", 10, "10.0.0.1"), "bits": ("b", 14, "zero,nine fifteen 0x10"),
        "bits-too-large": ("b", 19, "high 4294967296"), "counter64": ("C", 15, "12345678901234567890"),
        "u64": ("U", 16, "12abc"), "i64": ("I", 16, "-2"), "float": ("F", 16, "1.5"),
        "double": ("D", 16, "-2.25"), "null": ("n", 16, "x"), "unknown-letter": ("z", 1, "1"),
        "unknown-object": ("=", 25, "1"), "type-mismatch": ("s", 4, "x"),
        "hint-wide": ("s", 18, "1a-17 200"), "fixed-size": ("s", 17, "abc"),
    }
    typed.update({
        "int-beyond-32-bits": ("i", 1, "2147483648"), "unsigned-negative": ("u", 3, "-1"),
        "u64-beyond-64-bits": ("U", 16, "18446744073709551616"), "u64-hex": ("U", 16, "0x10"),
        "float-trailing": ("F", 16, "1.5junk"), "float-overflow": ("F", 16, "1e39"),
        "address-leading-zeros": ("a", 8, "010.001.001.001"), "address-three": ("a", 8, "1.2.3"),
    })
    for name, (letter, number, text) in typed.items():
        write(t, name, bytes([letters.index(letter), number]) + text.encode())

    # usm_decrypt_fuzz: a mode byte (bits 0-2 the user, bit 3 encrypt the
    # payload, bit 4 a 7-byte salt, bit 5 signed with another key, bit 7
    # traces), eight salt bytes, then the payload.
    t = "usm_decrypt_fuzz"
    users = ["des", "3des", "aes", "aes192", "aes256", "aes192c", "aes256c", "des-sha512"]
    salt = bytes(range(1, 9))
    response = seq(octets(REMOTE_ENGINE), octets(b"public"),
                   pdu(0xA2, 0x1234, [binding(SYS_DESCR, octets(b"Tavrik"))]))
    for index, user in enumerate(users):
        write(t, "encrypted-" + user, bytes([index | 0x08]) + salt + response)
    write(t, "encrypted-des-traced", bytes([0x88]) + salt + response)
    write(t, "encrypted-aes-padded", bytes([0x0A]) + salt + response + b"\x00" * 16)
    write(t, "encrypted-not-a-scoped-pdu", bytes([0x0A]) + salt + pdu(0xA2, 1, []))
    write(t, "raw-des-odd-length", bytes([0x00]) + salt + bytes(13))
    write(t, "raw-aes", bytes([0x02]) + salt + bytes(range(40)))
    write(t, "short-salt", bytes([0x18]) + salt + response)
    write(t, "another-key", bytes([0x2A]) + salt + response)

    # dispatch_match_fuzz: a mode byte (the request), then chunks: a control
    # byte, a size, the bytes (a field record when the control's low bits
    # are 2). See the target.
    t = "dispatch_match_fuzz"
    v3_get, v3_set, v3_noauth, v2c_get, v1_get, v3_context = 0, 2, 3, 4, 5, 7
    retry, forged, patched, md5_key, time_out, another = 0x08, 2, 1, 1 << 2, 0x10, 0x20

    def chunk(control, data):
        return bytes([control, len(data)]) + data

    def record(version=0, report=False, flags=1, message=0, request=0, user=0, engine=0,
               boots=0, time=0, mac=0, extra=0):
        first = version | (0x08 if report else 0) | (flags << 4)
        return bytes([first, message & 0xFF, request & 0xFF, user, engine, boots | (time << 3),
                      mac, extra])

    authentic = record()
    raw_answer = v3_message(flags=b"\x01", user=b"md5", message_id=0x7FFFFFF0,
                            body=pdu(0xA2, 0x7FFFFFF0, [binding(SYS_DESCR, octets(b"raw"))]))
    dispatch = {
        "v3-authentic-answer": (v3_get, [(forged, authentic)]),
        "v3-set-authentic-answer": (v3_set, [(forged, authentic)]),
        "v3-context-answer": (v3_context, [(forged, record(extra=0x04))]),
        "v3-noauth-request": (v3_noauth, [(forged, record(flags=0, user=2, mac=3))]),
        "v3-msgversion-1": (v3_get, [(forged, record(version=5, flags=0, mac=3))]),
        "v3-msgversion-99": (v3_set, [(forged, record(version=6, flags=0, mac=3))]),
        "v3-community-message": (v3_get, [(forged, record(version=5, extra=0x20))]),
        "v3-no-authentication": (v3_get, [(forged, record(flags=0, mac=3))]),
        "v3-other-user": (v3_get, [(forged, record(user=1))]),
        "v3-other-engine": (v3_set, [(forged, record(engine=1))]),
        "v3-wrong-msgid": (v3_get, [(forged, record(message=1))]),
        "v3-wrong-mac": (v3_get, [(forged, record(mac=2))]),
        "v3-other-context": (v3_get, [(forged, record(extra=0x04))]),
        "v3-boots-at-the-limit": (v3_get, [(forged, record(boots=4))]),
        "v3-behind-the-window": (v3_set, [(forged, record(time=3))]),
        "v3-unauthenticated-report": (v3_get, [(forged, record(report=True, flags=0, mac=3))]),
        "v3-authenticated-report": (v3_get | retry, [(forged, record(report=True))]),
        "v3-retry-then-answer": (v3_get | retry, [(forged | time_out, record(message=1)),
                                                  (forged, authentic)]),
        "v3-two-requests": (v3_get, [(forged | another, record(flags=0, mac=3)),
                                     (forged, authentic)]),
        "v3-raw-patched-signed": (v3_get, [(patched | md5_key, raw_answer)]),
        "v2c-answer": (v2c_get, [(forged, record(version=5, extra=0x20))]),
        "v2c-request-v1-answer": (v2c_get, [(forged, record(version=4, extra=0x20))]),
        "v2c-request-v3-answer": (v2c_get, [(forged, authentic)]),
        "v1-answer": (v1_get, [(forged, record(version=4, extra=0x20))]),
    }
    for name, (mode, chunks) in dispatch.items():
        write(t, name, bytes([mode]) + b"".join(chunk(c, d) for c, d in chunks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
