"""A small SNMPv1/v2c agent for the session tests, with faults on request.

It answers GET and SET requests from a .snmprec file (the community is the
file's name) over UDP or TCP on 127.0.0.1 (with --ipv6 on ::1), and
misbehaves as its mode says.
As in the agent simulator, a data line written OID|TAG:writecache|value=TEXT
is writable; a SET of any other line is refused with notWritable, of an
unknown object with noCreation, of a value of another tag with wrongType
(SNMPv1: noSuchName, noSuchName and badValue), the first refused binding
being the error index. A SET that passes stores its values.
The BER is built and read by hand here, so that the faults are byte-exact
and the start-up is quick.

    /usr/bin/python3 responder.py --mode MODE [--transport udp|tcp] [--ipv6]
                                  [--data-dir DIR] [--dump]

Standard output, one line each, flushed at once:
    READY port=P [stranger=S]        when it listens (P for the requests)
    REQUEST seq=N time=T version=V command=C id=I community=X size=B
                                      for every message it receives; T is
                                      time.monotonic() (CLOCK_MONOTONIC)
    BAD seq=N size=B                  for a message it could not decode
    BYTES seq=N hex=H                 (with --dump) every message received,
                                      after its REQUEST or BAD line
It stops when its standard input ends or on SIGTERM. A line "MODE m" on
standard input switches to mode m and starts counting requests afresh; the
responder answers "MODE m" on standard output once it has switched.

SNMPv3 modes (v3-*) play engine V3_ENGINE with boots V3_BOOTS and a clock
that starts at V3_TIME, and know the user "tester" with the HMAC-MD5 pass
phrase "maplesyrup", and the authPriv users "destester" and "aestester"
with that and the DES or AES-128 pass phrase "privsyrup" (the context name
is the data file's name). Requests are decoded (and decrypted) with the
python3-pysnmp4 codec and its privacy modules, and logged as (a signed
request that does not decrypt, as with a wrong privacy key, is logged as
UNDECRYPTABLE and answered with an unauthenticated decryptionErrors REPORT)
    REQUEST seq=N time=T version=3 command=C id=I flags=F user=U
            boots=B etime=E size=S
A discovery probe (empty user, noAuthNoPriv) always gets the REPORT of an
unknown engine ID with the engine's clock. For the other requests:
    v3-answer         signed RESPONSEs from the data tables
    v3-report-K       a REPORT of usmStats counter K (1 unsupportedSecLevels,
                      2 notInTimeWindows (signed), 3 unknownUserNames,
                      4 unknownEngineIDs, 5 wrongDigests, 6 decryptionErrors)
    v3-time-window    request 1 gets a signed notInTimeWindow REPORT with new
                      boots and time; later requests are answered when they
                      carry that clock
    v3-unauth-clock   request 1 gets an unsigned notInTimeWindow REPORT that
                      claims boots 99 and time 99999; later requests are
                      answered when they still carry the engine's own clock
    v3-bad-digest     RESPONSEs whose MAC is wrong
    v3-other-engine   signed RESPONSEs that name another engine ID
    v3-noauth-response  RESPONSEs without authentication
    v3-priv-flags     RESPONSEs whose msgFlags ask for privacy alone
    v3-forged-K       RESPONSEs holding the value "forged" that differ from a
                      true answer in one way K: version-N (msgVersion N, no
                      authentication, another msgID; version-N-anyone: no
                      user name and another engine too),
                      community (an SNMPv2c message), noauth, user, context,
                      msgid, mac, engine, old-boots, old-time (400 s behind),
                      boots-max (boots 2147483647); all signed but noauth
    v3-mac-length     RESPONSEs signed with the whole 16 bytes of HMAC-MD5
    v3-changed        RESPONSEs changed in a value after they were signed
    v3-replay         for every request the RESPONSE, correctly signed, to
                      another one (another message and request ID)
    v3-old-clock      request 1 gets a signed notInTimeWindow REPORT with the
                      engine's clock; later ones RESPONSEs whose time is 1000
                      seconds behind it
    v3-odd-cipher     encrypted RESPONSEs whose ciphertext lost its last byte
                      (then signed)
    v3-short-salt     encrypted RESPONSEs with a salt of 7 bytes (signed)

Modes (n counts the requests received, from 1):
    answer        answer every request
    silent        never answer
    second        answer from the second request on (the retransmission)
    stranger      answer request 1 from another port (UDP), with the value
                  "stranger"; later requests normally
    unknown-id    answer request 1 with a request ID nobody asked for
    garbage       answer request 1 with bytes that are no SNMP message
    wrong-version answer request 1 as the other community version
    report-engine answer every request with a REPORT of an unknown engine ID
    report-time   answer every request with a REPORT of not-in-time-window
    trap2         answer every request with a TRAP2 carrying its request ID
    pair          (TCP) an unknown-ID response and the answer in one write
    split         (TCP) the answer in pieces: 1 byte, 1 byte, half, the rest
    broken        (TCP) bytes whose first octet is no SEQUENCE
    hangup        (TCP) close the connection when a request arrives
    drop          (TCP) close every connection as soon as it is accepted
    hostile       answer as the hostile answer named by --answer says (the
                  table HOSTILE below; --arg gives its parameter)

GETNEXT and GETBULK are answered from the data in OID order (endOfMibView
past the end; SNMPv1: noSuchName, Counter64 skipped); an answer longer than
a datagram can carry is tooBig. Their REQUEST lines end with start=OID (the
first binding's name) and, for GETBULK, nonrep=N maxrep=M. The walk modes
spoil the normal walk answers (n counts the requests, from 1):
    walk-repeat     answer 2 starts with the name it was asked to start after
                    (its other bindings move one place on, the last is dropped)
    walk-backwards  the same with the name before that one
    walk-leave      answer 1 has a name outside the data as its binding 2
    walk-end        answer 1 has endOfMibView as its binding 2
    walk-empty      answer 2 has no bindings
    walk-error      answer 2 is a genErr at index 1
    walk-toobig-K   a GETBULK with max-repetitions above K is tooBig
    endless         every walk request is answered with the next names
                    ENDLESS.n (n = 1, 2, ...), Counter32 n, for ever
With --quiet only the READY and MODE lines are written.
"""

import argparse
import bisect
import functools
import hashlib
import hmac
import os
import selectors
import signal
import socket
import sys
import time

# ---- BER ------------------------------------------------------------------

SEQUENCE = 0x30
INTEGER = 0x02
OCTET_STRING = 0x04
NULL = 0x05
OBJECT_ID = 0x06
GET, GETNEXT, RESPONSE, SET, GETBULK, TRAP2, REPORT = 0xA0, 0xA1, 0xA2, 0xA3, 0xA5, 0xA7, 0xA8
COUNTER32, COUNTER64 = 0x41, 0x46
NO_SUCH_INSTANCE = 0x81
END_OF_MIB_VIEW = 0x82
TOO_BIG = 1
NO_SUCH_NAME = 2
GEN_ERR = 5
BAD_VALUE = 3
WRONG_TYPE = 7
NO_CREATION = 11
NOT_WRITABLE = 17

USM_NOT_IN_TIME_WINDOWS = "1.3.6.1.6.3.15.1.1.2.0"
USM_UNKNOWN_ENGINE_IDS = "1.3.6.1.6.3.15.1.1.4.0"


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, content):
    return bytes([tag]) + encode_length(len(content)) + content


def encode_integer(value, tag=INTEGER):
    size = max(1, (value.bit_length() + 8) // 8)
    return tlv(tag, value.to_bytes(size, "big", signed=True))


def encode_unsigned(value, tag):
    size = max(1, (value.bit_length() + 8) // 8)  # room for a clear top bit
    return tlv(tag, value.to_bytes(size, "big", signed=False))


def encode_oid(text):
    parts = [int(x) for x in text.strip(".").split(".")]
    body = bytearray([parts[0] * 40 + parts[1]])
    for sub in parts[2:]:
        chunk = [sub & 0x7F]
        sub >>= 7
        while sub:
            chunk.append(0x80 | (sub & 0x7F))
            sub >>= 7
        body.extend(reversed(chunk))
    return tlv(OBJECT_ID, bytes(body))


def read_tlv(data, pos):
    """(tag, content start, content end) of the element at pos."""
    if pos + 2 > len(data):
        raise ValueError("truncated header")
    tag, first = data[pos], data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        length = first
    if pos + length > len(data):
        raise ValueError("truncated content")
    return tag, pos, pos + length


def read_integer(data, pos, tag=INTEGER):
    got, start, end = read_tlv(data, pos)
    if got != tag:
        raise ValueError("expected tag %02x, got %02x" % (tag, got))
    return int.from_bytes(data[start:end], "big", signed=True), end


def oid_text(content):
    if not content:
        return ""
    parts = [content[0] // 40, content[0] % 40]
    value = 0
    for byte in content[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(str(p) for p in parts)


def message_length(data):
    """Total length of the message at the start of data, or None when more
    bytes are needed."""
    try:
        _, _, end = read_tlv(data, 0)
    except ValueError:
        return None
    return end


def parse_message(data):
    """A community message as a dict; ValueError when it is none."""
    tag, start, end = read_tlv(data, 0)
    if tag != SEQUENCE or end != len(data):
        raise ValueError("no message")
    version, pos = read_integer(data, start)
    tag, cstart, pos = read_tlv(data, pos)
    if tag != OCTET_STRING:
        raise ValueError("no community")
    community = bytes(data[cstart:pos])
    command, pos, pdu_end = read_tlv(data, pos)
    request_id, pos = read_integer(data, pos)
    error_status, pos = read_integer(data, pos)
    error_index, pos = read_integer(data, pos)
    tag, pos, list_end = read_tlv(data, pos)
    if tag != SEQUENCE:
        raise ValueError("no binding list")
    bindings = []
    while pos < list_end:
        tag, vb_start, vb_end = read_tlv(data, pos)
        ntag, nstart, nend = read_tlv(data, vb_start)
        if tag != SEQUENCE or ntag != OBJECT_ID:
            raise ValueError("bad binding")
        bindings.append((oid_text(data[nstart:nend]), bytes(data[nend:vb_end])))
        pos = vb_end
    if pos != pdu_end:
        raise ValueError("trailing bytes in the PDU")
    return {"version": version, "community": community, "command": command,
            "request_id": request_id, "error_status": error_status,
            "error_index": error_index, "bindings": bindings}


@functools.lru_cache(maxsize=65536)
def encode_varbind(name, value):
    """One binding: the name's text and the encoded value. Kept, as a walk
    sends the same bindings over and over."""
    return tlv(SEQUENCE, encode_oid(name) + value)


def build_message(version, community, command, request_id, error_status, error_index, bindings):
    """bindings: (oid text, encoded value) pairs."""
    varbinds = b"".join(encode_varbind(name, value) for name, value in bindings)
    pdu = (encode_integer(request_id) + encode_integer(error_status) +
           encode_integer(error_index) + tlv(SEQUENCE, varbinds))
    return tlv(SEQUENCE, encode_integer(version) + tlv(OCTET_STRING, community) +
               tlv(command, pdu))


def build_get(version, community, request_id, names):
    return build_message(version, community, GET, request_id, 0, 0,
                         [(name, tlv(NULL, b"")) for name in names])


# ---- Data -------------------------------------------------------------------

def snmprec_value(tag, text):
    if tag == "2":
        return encode_integer(int(text))
    if tag == "4":
        return tlv(OCTET_STRING, text.encode())
    if tag == "4x":
        return tlv(OCTET_STRING, bytes.fromhex(text))
    if tag == "5":
        return tlv(NULL, b"")
    if tag == "6":
        return encode_oid(text)
    if tag == "64":
        return tlv(0x40, socket.inet_aton(text))
    if tag in ("65", "66", "67", "70", "71"):
        return encode_unsigned(int(text), int(tag))
    if tag == "68x":
        return tlv(0x44, bytes.fromhex(text))
    raise ValueError("tag %s is not supported here" % tag)


def load_data(directory):
    """{community bytes: {oid text: encoded value}} from DIR/*.snmprec; the
    names of the writable lines are kept in the table's set WRITABLE."""
    tables = {}
    if not directory:
        return tables
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".snmprec"):
            continue
        table = {WRITABLE: set()}
        with open(os.path.join(directory, name), encoding="utf-8") as handle:
            for line in handle:
                line = line.rstrip("\n")
                if line and not line.startswith("#"):
                    oid, tag, value = line.split("|", 2)
                    if tag.endswith(":writecache"):
                        tag = tag[:-len(":writecache")]
                        value = value[len("value="):] if value.startswith("value=") else value
                        table[WRITABLE].add(oid)
                    table[oid] = snmprec_value(tag, value)
        names = sorted((n for n in table if n != WRITABLE), key=oid_key)
        table[ORDER] = ([oid_key(n) for n in names], names)
        tables[name[:-len(".snmprec")].encode()] = table
    return tables


WRITABLE = "writable"  # the key of a table's writable names
ORDER = "order"  # the key of its names in OID order: (keys, names)


def oid_key(text):
    return tuple(int(x) for x in text.strip(".").split("."))


# ---- Answers ----------------------------------------------------------------

def answer(request, tables, tamper=False):
    """The RESPONSE to a request; None for a community that has no data."""
    table = tables.get(request["community"])
    if table is None:
        return None
    if request["command"] == SET:
        return answer_set(request, table)
    if request["command"] in (GETNEXT, GETBULK):
        return walk_message(request, *walk_bindings(request, table))
    status, index, bindings = 0, 0, []
    for position, (name, value) in enumerate(request["bindings"], 1):
        if tamper:
            bindings.append((name, tlv(OCTET_STRING, b"stranger")))
        elif name in table:
            bindings.append((name, table[name]))
        elif request["version"] == 0:
            if status == 0:
                status, index = NO_SUCH_NAME, position
            bindings.append((name, value))
        else:
            bindings.append((name, tlv(NO_SUCH_INSTANCE, b"")))
    if status:
        bindings = request["bindings"]  # SNMPv1 answers an error with the request's bindings
    return build_message(request["version"], request["community"], RESPONSE,
                         request["request_id"], status, index, bindings)


def answer_set(request, table):
    """The RESPONSE to a SET: stores every value when all may be written,
    else names the first binding refused."""
    v1 = request["version"] == 0
    status, index = 0, 0
    for position, (name, value) in enumerate(request["bindings"], 1):
        if name not in table:
            status = NO_SUCH_NAME if v1 else NO_CREATION
        elif name not in table.get(WRITABLE, ()):
            status = NO_SUCH_NAME if v1 else NOT_WRITABLE
        elif value[:1] != table[name][:1]:
            status = BAD_VALUE if v1 else WRONG_TYPE
        if status:
            index = position
            break
    if not status:
        for name, value in request["bindings"]:
            table[name] = value
    return build_message(request["version"], request["community"], RESPONSE,
                         request["request_id"], status, index, request["bindings"])


def successor(table, position, v1):
    """The position of the first name of the table at or after position
    (SNMPv1: whose value it can carry), or None past the end."""
    names = table[ORDER][1]
    if not v1:
        return position if position < len(names) else None
    while position < len(names):
        if table[names[position]][0] != COUNTER64:
            return position
        position += 1
    return None


def walk_bindings(request, table):
    """(status, index, bindings) of the answer to a GETNEXT or GETBULK."""
    v1 = request["version"] == 0
    keys, names = table[ORDER]
    names_asked = [name for name, _ in request["bindings"]]
    if request["command"] == GETNEXT:
        non_repeaters, repetitions = len(names_asked), 0
    else:
        non_repeaters = max(0, min(request["error_status"], len(names_asked)))
        repetitions = max(0, request["error_index"])

    def next_after(name):
        return successor(table, bisect.bisect_right(keys, oid_key(name)), v1)

    out = []
    for position, name in enumerate(names_asked[:non_repeaters], 1):
        found = next_after(name)
        if found is None:
            if v1:
                return NO_SUCH_NAME, position, request["bindings"]
            out.append((name, tlv(END_OF_MIB_VIEW, b"")))
        else:
            out.append((names[found], table[names[found]]))
    # Each repeater as (its last name, the position after it or None).
    current = [(name, next_after(name)) for name in names_asked[non_repeaters:]]
    for _ in range(repetitions if current else 0):
        row = []
        for name, found in current:
            if found is None:
                row.append(((name, tlv(END_OF_MIB_VIEW, b"")), None))
            else:
                row.append(((names[found], table[names[found]]),
                            successor(table, found + 1, v1)))
        out += [binding for binding, _ in row]
        if all(binding[1][0] == END_OF_MIB_VIEW for binding, _ in row):
            break
        current = [(binding[0], after) for binding, after in row]
    return 0, 0, out


def walk_message(request, status, index, bindings):
    """The RESPONSE with these bindings; tooBig when it would not fit in a
    datagram."""
    message = build_message(request["version"], request["community"], RESPONSE,
                            request["request_id"], status, index, bindings)
    if len(message) > MAX_DATAGRAM:
        message = build_message(request["version"], request["community"], RESPONSE,
                                request["request_id"], TOO_BIG, 0, request["bindings"])
    return message


MAX_DATAGRAM = 65507
ENDLESS = "1.3.6.1.4.1.32473.77"  # the names of the endless mode lie below


def endless_answer(request):
    """The next names below ENDLESS after the request's (one per
    repetition), each a Counter32 of its number."""
    start = oid_key(request["bindings"][0][0]) if request["bindings"] else ()
    prefix = oid_key(ENDLESS)
    n = start[len(prefix)] + 1 if start[:len(prefix)] == prefix and len(start) > len(prefix) \
        else 1
    rows = max(1, request["error_index"]) if request["command"] == GETBULK else 1
    bindings = [("%s.%d" % (ENDLESS, k), encode_unsigned(k & 0xFFFFFFFF, COUNTER32))
                for k in range(n, n + rows)]
    return walk_message(request, 0, 0, bindings)


def faulty_walk(mode, count, request, table):
    """The answer of a walk mode to the count-th request, a GETNEXT or a
    GETBULK."""
    if mode == "endless":
        return endless_answer(request)
    status, index, bindings = walk_bindings(request, table)
    start = request["bindings"][0][0] if request["bindings"] else None
    if status == 0 and bindings and start is not None:
        if mode == "walk-repeat" and count == 2:
            bindings = [(start, table.get(start, bindings[0][1]))] + bindings[:-1]
        elif mode == "walk-backwards" and count == 2:
            keys, names = table[ORDER]
            earlier = names[max(0, bisect.bisect_left(keys, oid_key(start)) - 1)]
            bindings = [(earlier, table[earlier])] + bindings[:-1]
        elif mode == "walk-leave" and count == 1 and len(bindings) > 2:
            bindings[1] = ("1.3.6.1.6.3.99.1.0", encode_integer(99))
        elif mode == "walk-end" and count == 1 and len(bindings) > 2:
            bindings[1] = (bindings[1][0], tlv(END_OF_MIB_VIEW, b""))
        elif mode == "walk-empty" and count == 2:
            bindings = []
        elif mode == "walk-error" and count == 2:
            status, index = GEN_ERR, 1
    if mode.startswith("walk-toobig-") and request["command"] == GETBULK and \
            request["error_index"] > int(mode[len("walk-toobig-"):]):
        status, index, bindings = TOO_BIG, 0, request["bindings"]
    return walk_message(request, status, index, bindings)


def report(request, oid):
    return build_message(request["version"], request["community"], REPORT,
                         request["request_id"], 0, 0, [(oid, encode_unsigned(1, 0x41))])



# ---- SNMPv3 -------------------------------------------------------------------

V3_ENGINE = bytes.fromhex("800000000a0b0c0d0e")
V3_OTHER_ENGINE = bytes.fromhex("800000000a0b0c0d0f")
V3_BOOTS = 7
V3_TIME = 500
V3_USER = b"tester"
V3_PASSPHRASE = b"maplesyrup"
V3_NEW_BOOTS = 8
V3_NEW_TIME = 3000
V3_REPORT_OIDS = {k: "1.3.6.1.6.3.15.1.1.%d.0" % k for k in range(1, 7)}
FORGED = tlv(OCTET_STRING, b"forged")  # the value every forged answer carries
V3_PRIV_PASSPHRASE = b"privsyrup"
# The users with privacy, and the pysnmp privacy module of each.
V3_PRIV_USERS = {b"destester": "DES", b"aestester": "AES"}


def privacy_module(name):
    # The service module first: the privacy modules import each other through it.
    from pysnmp.proto.secmod.rfc3414 import service  # noqa: F401
    from pysnmp.proto.secmod.rfc3414.priv import des
    from pysnmp.proto.secmod.rfc3826.priv import aes
    return des.Des() if name == "DES" else aes.Aes()


def password_to_key(passphrase):
    """RFC 3414 A.2.1 with MD5."""
    digest = hashlib.md5()
    stream = (passphrase * (1048576 // len(passphrase) + 1))[:1048576]
    digest.update(stream)
    return digest.digest()


def localized_key(passphrase, engine):
    ku = password_to_key(passphrase)
    return hashlib.md5(ku + engine + ku).digest()


class Undecryptable(ValueError):
    """An SNMPv3 message whose scoped PDU does not decrypt with its user's
    key; `request` holds what its header and security parameters say."""

    def __init__(self, request):
        super().__init__("the scoped PDU does not decrypt")
        self.request = request


def parse_v3(data, priv_keys=None):
    """An SNMPv3 message as a dict, decoded with pysnmp (an encrypted one
    decrypted with priv_keys()[user]: (module, key)); ValueError when it is
    none, Undecryptable when it does not decrypt."""
    from pyasn1.codec.ber import decoder
    from pyasn1.error import PyAsn1Error
    from pysnmp.proto import api
    from pyasn1.type import univ
    from pysnmp.proto.mpmod.rfc3412 import ScopedPDU, SNMPv3Message
    from pysnmp.proto.secmod.rfc3414.service import UsmSecurityParameters
    from pysnmp.error import PySnmpError
    try:
        message, rest = decoder.decode(bytes(data), asn1Spec=SNMPv3Message())
        if rest or int(message["msgVersion"]) != 3:
            raise ValueError("no SNMPv3 message")
        header = message["msgGlobalData"]
        params, _ = decoder.decode(bytes(message["msgSecurityParameters"]),
                                   asn1Spec=UsmSecurityParameters())
        request = {
            "message_id": int(header["msgID"]),
            "flags": bytes(header["msgFlags"])[0],
            "engine": bytes(params["msgAuthoritativeEngineId"]),
            "boots": int(params["msgAuthoritativeEngineBoots"]),
            "time": int(params["msgAuthoritativeEngineTime"]),
            "user": bytes(params["msgUserName"]),
            "mac": bytes(params["msgAuthenticationParameters"]),
            "context": b"", "command": 0, "request_id": 0, "names": [],
        }
        if request["flags"] & 0x02:
            if priv_keys is None:
                raise ValueError("an encrypted message")
            module, key = priv_keys()[request["user"]]
            try:
                plain = module.decryptData(univ.OctetString(key),
                                           (params["msgAuthoritativeEngineBoots"],
                                            params["msgAuthoritativeEngineTime"],
                                            params["msgPrivacyParameters"]),
                                           message["msgData"]["encryptedPDU"])
                scoped, _ = decoder.decode(bytes(plain), asn1Spec=ScopedPDU())
            except (PyAsn1Error, PySnmpError):
                raise Undecryptable(request)
        else:
            scoped = message["msgData"]["plaintext"]
        pdu = scoped["data"].getComponent()
        v2c = api.protoModules[api.protoVersion2c]
        bindings = [(str(name), value) for name, value in v2c.apiPDU.getVarBinds(pdu)]
        request.update(context=bytes(scoped["contextName"]), command=0xA0 | pdu.tagSet[0].tagId,
                       request_id=int(v2c.apiPDU.getRequestID(pdu)),
                       names=[name for name, _ in bindings])
        return request
    except (PyAsn1Error, PySnmpError, KeyError, IndexError, TypeError) as error:
        raise ValueError(str(error))


def mac_is_good(data, mac, key):
    """Whether the 12-byte MAC of a received message is HMAC-MD5-96 over it
    with the MAC zeroed."""
    if len(mac) != 12:
        return False
    at = bytes(data).find(mac)
    if at < 0:
        return False
    zeroed = bytes(data[:at]) + b"\x00" * 12 + bytes(data[at + 12:])
    return hmac.compare_digest(hmac.new(key, zeroed, hashlib.md5).digest()[:12], mac)


def build_v3(message_id, flags, engine, boots, etime, user, scoped, key=None, spoil=False,
             version=3, privacy=None, mac_length=12, after=None):
    """A whole SNMPv3 message; with a key it is signed (spoil: wrongly).
    version: what its msgVersion field claims. privacy: (module, key)
    encrypts the scoped PDU; after(ciphertext, salt) may change both before
    the message is signed. mac_length: the bytes of HMAC-MD5 sent."""
    signed = key is not None
    priv = b""
    if privacy is not None:
        from pyasn1.type import univ
        module, priv_key = privacy
        cipher, salt = module.encryptData(univ.OctetString(priv_key), (boots, etime, None),
                                          scoped)
        cipher, priv = bytes(cipher), bytes(salt)
        if after is not None:
            cipher, priv = after(cipher, priv)
        scoped = tlv(OCTET_STRING, cipher)

    def assemble(mac):
        params = tlv(OCTET_STRING, tlv(SEQUENCE, tlv(OCTET_STRING, engine) +
                                       encode_integer(boots) + encode_integer(etime) +
                                       tlv(OCTET_STRING, user) + tlv(OCTET_STRING, mac) +
                                       tlv(OCTET_STRING, priv)))
        header = tlv(SEQUENCE, encode_integer(message_id) + encode_integer(65507) +
                     tlv(OCTET_STRING, bytes([flags])) + encode_integer(3))
        return tlv(SEQUENCE, encode_integer(version) + header + params + scoped)

    if not signed:
        return assemble(b"")
    zeroed = assemble(b"\x00" * mac_length)
    marked = assemble(b"\xa5" * mac_length)
    at = next(i for i in range(len(marked)) if marked[i:i + mac_length] == b"\xa5" * mac_length)
    mac = hmac.new(key, zeroed, hashlib.md5).digest()[:mac_length]
    if spoil:
        mac = bytes([mac[0] ^ 1]) + mac[1:]
    return zeroed[:at] + mac + zeroed[at + mac_length:]


def scoped_pdu(engine, context, command, request_id, bindings, status=0, index=0):
    varbinds = b"".join(tlv(SEQUENCE, encode_oid(name) + value) for name, value in bindings)
    pdu = (encode_integer(request_id) + encode_integer(status) + encode_integer(index) +
           tlv(SEQUENCE, varbinds))
    return tlv(SEQUENCE, tlv(OCTET_STRING, engine) + tlv(OCTET_STRING, context) +
               tlv(command, pdu))


class V3Engine:
    """The agent side of the SNMPv3 modes."""

    def __init__(self, tables):
        self.tables = tables
        self.key = localized_key(V3_PASSPHRASE, V3_ENGINE)
        self.privacy = {}  # user: (module, key), made when first needed
        self.restart()

    def priv_keys(self):
        """The privacy module and localised key of every authPriv user."""
        if not self.privacy:
            from pyasn1.type import univ
            md5 = (1, 3, 6, 1, 6, 3, 10, 1, 1, 2)
            engine = univ.OctetString(V3_ENGINE)
            for user, name in V3_PRIV_USERS.items():
                module = privacy_module(name)
                ku = module.hashPassphrase(md5, V3_PRIV_PASSPHRASE)
                self.privacy[user] = (module, bytes(module.localizeKey(md5, ku, engine)))
        return self.privacy

    def restart(self):
        self.served = 0  # requests other than discovery probes
        self.started = time.monotonic()
        self.boots = V3_BOOTS
        self.base = V3_TIME

    def clock(self):
        return self.boots, self.base + int(time.monotonic() - self.started)

    def rebooted(self):
        self.boots, self.base, self.started = V3_NEW_BOOTS, V3_NEW_TIME, time.monotonic()

    def report(self, request, kind, signed, boots=None, etime=None):
        own_boots, own_time = self.clock()
        flags = 0x01 if signed else 0x00
        scoped = scoped_pdu(V3_ENGINE, request["context"], REPORT, request["request_id"],
                            [(V3_REPORT_OIDS[kind], encode_unsigned(1, 0x41))])
        return build_v3(request["message_id"], flags, V3_ENGINE,
                        own_boots if boots is None else boots,
                        own_time if etime is None else etime, request["user"], scoped,
                        self.key if signed else None)

    def response(self, request, flags=0x01, engine=V3_ENGINE, spoil=False, **kind):
        """The answer from the data tables, encrypted when the request was;
        `kind` may replace its user, context, msgID, boots, time or
        msgVersion, or its values by FORGED, and passes mac_length, after,
        clock (boots, time) and other_ids (answer another message and request
        ID) on."""
        table = self.tables.get(request["context"], {})
        bindings = [(name, FORGED if kind.get("values") else
                     table.get(name, tlv(NO_SUCH_INSTANCE, b"")))
                    for name in request["names"]]
        boots, etime = kind.get("clock") or self.clock()
        boots = kind.get("boots", boots)
        etime = kind.get("etime", etime)
        message_id, request_id = request["message_id"], request["request_id"]
        if kind.get("other_ids"):
            message_id, request_id = message_id ^ 0x5A5A, request_id ^ 0x5A5A
        scoped = scoped_pdu(V3_ENGINE, kind.get("context", request["context"]), RESPONSE,
                            request_id, bindings)
        key = self.key if flags & 0x01 else None
        privacy = None
        if request["flags"] & 0x02 and flags & 0x01:
            flags |= 0x02
            privacy = self.priv_keys()[request["user"]]
        return build_v3(kind.get("message_id", message_id), flags, engine, boots, etime,
                        kind.get("user", request["user"]), scoped, key, spoil,
                        kind.get("version", 3), privacy, kind.get("mac_length", 12),
                        kind.get("after"))

    def forgery(self, mode, request):
        """The answers of the v3-forged-* modes: each differs from the true
        answer in one way that must keep it from ending the request."""
        kind = mode[len("v3-forged-"):]
        boots, etime = self.clock()
        if kind.startswith("version-"):
            # What anyone who saw the request can send without the key: another
            # msgVersion, no authentication, another msgID, and the request's
            # own user and engine (both go in clear) or anyone's.
            version = int(kind.split("-")[1])
            anyone = kind.endswith("-anyone")
            return self.response(request, flags=0x00, values=True, version=version,
                                 engine=V3_OTHER_ENGINE if anyone else V3_ENGINE,
                                 user=b"" if anyone else request["user"],
                                 message_id=request["message_id"] + 1)
        if kind == "community":
            return build_message(1, b"public", RESPONSE, request["request_id"], 0, 0,
                                 [(name, FORGED) for name in request["names"]])
        changes = {
            "noauth": dict(flags=0x00),
            "user": dict(user=b"intruder"),
            "context": dict(context=b"other"),
            "msgid": dict(message_id=request["message_id"] + 1),
            "mac": dict(spoil=True),
            "engine": dict(engine=V3_OTHER_ENGINE),
            "old-boots": dict(boots=boots - 1),
            "old-time": dict(etime=etime - 400),
            "boots-max": dict(boots=2147483647),
        }[kind]
        return self.response(request, values=True, **changes)

    def hostile(self, mode, request, first):
        """The answers of the modes that attack the security checks, or None."""
        if mode == "v3-mac-length":
            return [self.response(request, mac_length=16)]
        if mode == "v3-changed":
            good = self.response(request)
            return [good[:-1] + bytes([good[-1] ^ 0x01])]
        if mode == "v3-replay":
            return [self.response(request, other_ids=True)]
        if mode == "v3-old-clock":
            if first:
                return [self.report(request, 2, True)]
            boots, etime = self.clock()
            return [self.response(request, clock=(boots, etime - 1000))]
        if mode == "v3-odd-cipher":
            return [self.response(request, after=lambda cipher, salt: (cipher[:-1], salt))]
        if mode == "v3-short-salt":
            return [self.response(request, after=lambda cipher, salt: (cipher, salt[:7]))]
        return None

    def replies(self, mode, data, request):
        """What goes back for a request (a list of messages)."""
        if request["user"] == b"" and request["engine"] == b"":
            return [self.report(request, 4, False)]
        self.served += 1
        first = self.served == 1
        known = request["user"] == V3_USER or request["user"] in V3_PRIV_USERS
        if request["flags"] & 0x01 and not (known and mac_is_good(data, request["mac"], self.key)):
            return [self.report(request, 5, False)]
        attack = self.hostile(mode, request, first)
        if attack is not None:
            return attack
        if mode.startswith("v3-report-"):
            kind = int(mode[len("v3-report-"):])
            return [self.report(request, kind, kind == 2)]
        boots, etime = self.clock()
        in_window = request["boots"] == boots and abs(request["time"] - etime) <= 150
        if mode == "v3-time-window":
            if first:
                self.rebooted()
                return [self.report(request, 2, True)]
            return [self.response(request)] if in_window else [self.report(request, 2, True)]
        if mode == "v3-unauth-clock":
            if first:
                return [self.report(request, 2, False, boots=99, etime=99999)]
            return [self.response(request)] if in_window else []
        if mode == "v3-bad-digest":
            return [self.response(request, spoil=True)]
        if mode == "v3-other-engine":
            return [self.response(request, engine=V3_OTHER_ENGINE)]
        if mode == "v3-noauth-response":
            return [self.response(request, flags=0x00)]
        if mode == "v3-priv-flags":
            return [self.response(request, flags=0x02)]
        if mode.startswith("v3-forged-"):
            return [self.forgery(mode, request)]
        return [self.response(request)]


# ---- Hostile answers --------------------------------------------------------
#
# Each takes the request, the normal answer (or None) and --arg, and gives
# the (bytes, delay) pieces to send; None closes a stream. They model agents
# that are broken or mean harm; the tools must fail cleanly and quickly.

def long_header(tag, length):
    """A header announcing length with four length octets, whatever follows."""
    return bytes([tag, 0x84]) + length.to_bytes(4, "big")


def with_values(request, elements):
    """The answer whose bindings carry the given value elements in order
    (hexadecimal, separated by ","); the request's names are kept."""
    values = [bytes.fromhex(e) for e in elements.split(",")]
    bindings = [(name, values[i % len(values)]) for i, (name, _) in enumerate(request["bindings"])]
    return build_message(request["version"], request["community"], RESPONSE,
                         request["request_id"], 0, 0, bindings)


def error_with_more_bindings(request):
    """genErr at index 1, with more bindings than were asked."""
    extra = [("1.3.6.1.2.1.1.%d.0" % n, tlv(NULL, b"")) for n in range(1, 4)]
    return build_message(request["version"], request["community"], RESPONSE,
                         request["request_id"], 5, 1, request["bindings"] + extra)


def nested(depth):
    """depth SEQUENCEs one inside the other, each with a two-octet length."""
    data = b""
    for _ in range(depth):
        data = bytes([SEQUENCE, 0x82]) + len(data).to_bytes(2, "big") + data
        if len(data) > 0xFFF0:
            break
    return data


def announce(request, good, arg):
    """A message header announcing int(arg) bytes, then up to 64 MiB of
    its content in 64 KiB writes, as long as the peer reads."""
    announced = int(arg, 0)
    pieces = [(long_header(SEQUENCE, announced), 0)]
    chunk = b"\x00" * 65536
    left = min(announced, 64 * 1024 * 1024)
    while left > 0:
        pieces.append((chunk[:left], 0))
        left -= len(chunk)
    return pieces


def wrong_ids(request, good, arg):
    """int(arg) answers with request IDs nobody asked for, then nothing."""
    message = dict(request)
    out = []
    for n in range(int(arg)):
        message["request_id"] = (request["request_id"] + 1 + n) & 0x7FFFFFFF
        out.append((answer(message, TABLES) or b"", 0))
    return out


HOSTILE = {
    # the damaged values of --arg, in the order of the request's bindings
    "values": lambda request, good, arg: [(with_values(request, arg), 0)],
    "error-more-bindings": lambda request, good, arg: [(error_with_more_bindings(request), 0)],
    # bytes given in hexadecimal, sent for every request
    "raw": lambda request, good, arg: [(bytes.fromhex(arg), 0)],
    "deep": lambda request, good, arg: [(nested(int(arg)), 0)],
    "announce": announce,
    "wrong-ids": wrong_ids,
    "garbage-flood": lambda request, good, arg: [(b"\x30\x03\x02\x01", 0)] * int(arg),
    "version": lambda request, good, arg: [(build_message(
        int(arg), request["community"], RESPONSE, request["request_id"], 0, 0,
        request["bindings"]), 0)],
    "pdu-type": lambda request, good, arg: [(build_message(
        request["version"], request["community"], int(arg, 0), request["request_id"], 0, 0,
        request["bindings"]), 0)],
    # (TCP) the normal answer one byte a write
    "trickle": lambda request, good, arg: [(good[i:i + 1], 0.001) for i in range(len(good))],
    # (TCP) half the normal answer, then the connection closes
    "cut": lambda request, good, arg: [(good[:len(good) // 2], 0), (None, 0)],
}

# The data tables of the running responder (for answers built above).
TABLES = {}


class Responder:
    def __init__(self, mode, transport, tables, dump=False, answer_name=None, arg="",
                 ipv6=False, quiet=False):
        self.mode = mode
        self.dump = dump
        self.quiet = quiet
        self.answer_name = answer_name
        self.arg = arg
        self.transport = transport
        self.tables = tables
        self.count = 0
        self.selector = selectors.DefaultSelector()
        self.buffers = {}
        self.stranger = None
        family, host = (socket.AF_INET6, "::1") if ipv6 else (socket.AF_INET, "127.0.0.1")
        if transport == "udp":
            self.main = socket.socket(family, socket.SOCK_DGRAM)
            self.main.bind((host, 0))
            self.selector.register(self.main, selectors.EVENT_READ, self.on_datagram)
            if mode == "stranger":
                self.stranger = socket.socket(family, socket.SOCK_DGRAM)
                self.stranger.bind((host, 0))
        else:
            self.main = socket.socket(family, socket.SOCK_STREAM)
            self.main.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.main.bind((host, 0))
            self.main.listen(8)
            self.selector.register(self.main, selectors.EVENT_READ, self.on_accept)
        self.selector.register(sys.stdin, selectors.EVENT_READ, self.on_stdin)
        self.running = True
        self.stdin_held = b""
        self.v3 = V3Engine(tables)

    def ready_line(self):
        line = "READY port=%d" % self.main.getsockname()[1]
        if self.stranger is not None:
            line += " stranger=%d" % self.stranger.getsockname()[1]
        return line

    def serve(self):
        while self.running:
            for key, _ in self.selector.select(timeout=1.0):
                key.data(key.fileobj)

    def on_stdin(self, stream):
        data = os.read(stream.fileno(), 4096)
        if not data:
            self.running = False
            return
        self.stdin_held += data
        while b"\n" in self.stdin_held:
            line, self.stdin_held = self.stdin_held.split(b"\n", 1)
            words = line.decode("ascii", "replace").split()
            if len(words) == 2 and words[0] == "MODE":
                self.mode = words[1]
                self.count = 0
                self.v3.restart()
                say("MODE " + self.mode)

    # One received message: log it and work out what goes back, as a list of
    # (bytes, delay before them in seconds) pieces; None closes a stream.
    def replies(self, data):
        self.count += 1
        if self.mode.startswith("v3-"):
            return self.replies_v3(data)
        try:
            request = parse_message(data)
        except ValueError:
            self.note("BAD seq=%d size=%d" % (self.count, len(data)))
            self.dump_bytes(data)
            return []
        line = "REQUEST seq=%d time=%.6f version=%d command=%02x id=%d community=%s size=%d" % (
            self.count, time.monotonic(), request["version"], request["command"],
            request["request_id"], request["community"].decode("latin-1"), len(data))
        if request["command"] in (GETNEXT, GETBULK):
            line += " start=%s" % (request["bindings"][0][0] if request["bindings"] else "-")
        if request["command"] == GETBULK:
            line += " nonrep=%d maxrep=%d" % (request["error_status"], request["error_index"])
        self.note(line)
        self.dump_bytes(data)
        first = self.count == 1
        mode = self.mode
        if mode == "silent" or (mode == "second" and first):
            return []
        if mode == "hangup":
            return None
        if mode == "report-engine":
            return [(report(request, USM_UNKNOWN_ENGINE_IDS), 0)]
        if mode == "report-time":
            return [(report(request, USM_NOT_IN_TIME_WINDOWS), 0)]
        if mode == "trap2":
            return [(build_message(request["version"], request["community"], TRAP2,
                                   request["request_id"], 0, 0, []), 0)]
        if mode == "broken":
            return [(b"\x31\x05\x02\x01\x00\x04\x00", 0)]
        table = self.tables.get(request["community"])
        if (mode == "endless" or mode.startswith("walk-")) and table is not None and \
                request["command"] in (GETNEXT, GETBULK):
            return [(faulty_walk(mode, self.count, request, table), 0)]
        good = answer(request, self.tables)
        if mode == "hostile":
            return HOSTILE[self.answer_name](request, good, self.arg)
        if good is None:
            return []
        if mode == "pair":
            return [(self.unknown_id(request) + good, 0)]
        if mode == "split":
            half = len(good) // 2
            return [(good[:1], 0), (good[1:2], 0.02), (good[2:half], 0.02), (good[half:], 0.02)]
        if first and mode == "unknown-id":
            return [(self.unknown_id(request), 0)]
        if first and mode == "garbage":
            return [(b"\x30\x03\x02\x01", 0)]
        if first and mode == "wrong-version":
            other = dict(request, version=1 - request["version"])
            return [(answer(other, self.tables), 0)]
        return [(good, 0)]

    def note(self, line):
        if not self.quiet:
            say(line)

    def dump_bytes(self, data):
        if self.dump:
            say("BYTES seq=%d hex=%s" % (self.count, data.hex()))

    def replies_v3(self, data):
        try:
            request = parse_v3(data, self.v3.priv_keys)
        except Undecryptable as refused:
            # A wrong privacy key: the unauthenticated decryptionErrors
            # REPORT of RFC 3414 3.2 step 8 (once the MAC checks out).
            self.note("UNDECRYPTABLE seq=%d size=%d" % (self.count, len(data)))
            request = refused.request
            if mac_is_good(data, request["mac"], self.v3.key):
                return [(self.v3.report(request, 6, False), 0)]
            return []
        except ValueError:
            self.note("BAD seq=%d size=%d" % (self.count, len(data)))
            self.dump_bytes(data)
            return []
        self.note("REQUEST seq=%d time=%.6f version=3 command=%02x id=%d flags=%02x user=%s "
                  "boots=%d etime=%d size=%d" %
                  (self.count, time.monotonic(), request["command"], request["request_id"],
                   request["flags"], request["user"].decode("latin-1"), request["boots"],
                   request["time"], len(data)))
        self.dump_bytes(data)
        return [(reply, 0) for reply in self.v3.replies(self.mode, data, request)]

    def unknown_id(self, request):
        other = dict(request, request_id=(request["request_id"] + 7777) & 0x7FFFFFFF)
        return answer(other, self.tables)

    def on_datagram(self, sock):
        data, peer = sock.recvfrom(65536)
        pieces = self.replies(data) or []
        sender = self.stranger if self.mode == "stranger" and self.count == 1 else sock
        if sender is self.stranger and pieces:
            request = parse_message(data)
            pieces = [(answer(request, self.tables, tamper=True), 0)]
        for piece, delay in pieces:
            if delay:
                time.sleep(delay)
            if piece is not None:
                sender.sendto(piece, peer)

    def on_accept(self, sock):
        connection, _ = sock.accept()
        if self.mode == "drop":
            connection.close()
            return
        self.buffers[connection] = b""
        self.selector.register(connection, selectors.EVENT_READ, self.on_stream)

    def close(self, connection):
        self.selector.unregister(connection)
        del self.buffers[connection]
        connection.close()

    def on_stream(self, connection):
        try:
            data = connection.recv(65536)
        except ConnectionError:
            data = b""
        if not data:
            self.close(connection)
            return
        held = self.buffers[connection] + data
        while True:
            length = message_length(held)
            if length is None:
                break
            message, held = held[:length], held[length:]
            pieces = self.replies(message)
            if pieces is None:
                self.close(connection)
                return
            try:
                for piece, delay in pieces:
                    if delay:
                        time.sleep(delay)
                    if piece is None:
                        self.close(connection)
                        return
                    connection.sendall(piece)
            except OSError:
                self.close(connection)
                return
        self.buffers[connection] = held


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="answer")
    parser.add_argument("--transport", choices=("udp", "tcp"), default="udp")
    parser.add_argument("--data-dir", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "agent"))
    parser.add_argument("--dump", action="store_true")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1")
    parser.add_argument("--answer", choices=sorted(HOSTILE), help="the hostile answer")
    parser.add_argument("--arg", default="", help="its parameter")
    parser.add_argument("--quiet", action="store_true", help="no REQUEST or BAD lines")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    TABLES.update(load_data(args.data_dir))
    responder = Responder(args.mode, args.transport, TABLES, args.dump, args.answer, args.arg,
                          args.ipv6, args.quiet)
    say(responder.ready_line())
    responder.serve()


if __name__ == "__main__":
    main()
