// Fuzz target for matching answers to waiting requests: a request is
// outstanding on a session and arbitrary messages arrive for it through a
// transport of the target's own. Nothing but an answer that passes every
// check of the request's own message processing model may complete it:
// for an SNMPv3 request at authNoPriv, an SNMPv3 message of the request's
// message ID whose MAC verifies with the request's user and engine, inside
// the engine's time window; for an SNMPv1 or SNMPv2c request, a message of
// the request's own version. The target checks every message handed to a
// receiver against the bytes that arrived, with a decoder and MAC check of
// its own.
//
// Input: one mode byte, then chunks.
//   mode bits 0-2  the request: SNMPv3 authNoPriv GET (0, 1), SNMPv3
//                  authNoPriv SET (2), SNMPv3 noAuthNoPriv GET (3), SNMPv2c
//                  GET (4), SNMPv1 GET (5), SNMPv2c SET (6), SNMPv3
//                  authNoPriv GET in the context "ctx" (7)
//   mode bit 3     one retry (else none)
// Each chunk is one arriving message: a control byte, a size (one byte
// below 0x80, else two bytes: 15 bits, high first) and that many bytes
// (fewer at the end of the input).
//   control bits 0-1  0: the bytes as they are; 1: the bytes with the
//                     message ID and request ID fields set to those of
//                     the newest waiting request where their lengths allow;
//                     2 and 3: a message built from the bytes as a field
//                     record (see `forge`)
//   control bits 2-3  raw bytes are signed first with the key of: none,
//                     "md5" at the agent's engine, "md5" at another engine,
//                     "other" at the agent's engine
//   control bit 4     after the message, a time-out pass that makes every
//                     request due (sent again with a new message ID while
//                     retries are left)
//   control bit 5     after the message, one more request of the same kind
//   control bit 6     the receiver declines what it is handed
//
// Users (all HMAC-MD5, localised keys 16 x one byte): "md5" of the agent's
// engine 80 00 00 01 01 02 03 04 (0x11; the session's user), "other" of
// that engine (0x44), "noauth" of that engine (none), "md5" of the engine
// 80 00 00 01 05 06 07 08 (0x55). The time cache holds both engines at
// boots 5, time 1000 at the start of every input. One session of each
// kind is opened at start-up and kept; every input leaves it with no
// request waiting.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/usm_fixture.h"
#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/lcd_time.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_dispatch_internal.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/snmpusm.h"

namespace {

using fuzz_support::Bytes;
using fuzz_support::Element;
using fuzz_support::next_element;

const unsigned char kEngine[] = {0x80, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
const unsigned char kOtherEngine[] = {0x80, 0x00, 0x00, 0x01, 0x05, 0x06, 0x07, 0x08};
constexpr unsigned char kUserKey = 0x11;
constexpr unsigned char kOtherUserKey = 0x44;
constexpr unsigned char kOtherEngineKey = 0x55;
constexpr std::uint32_t kBoots = 5;
constexpr std::uint32_t kTime = 1000;
constexpr std::uint32_t kLastBoots = 2147483647;
constexpr std::int32_t kTimeout = 1000000000;  // microseconds: never due by itself
constexpr int kMaxRequests = 16;

const oid_subid kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const oid_subid kSysContact[] = {1, 3, 6, 1, 2, 1, 1, 4, 0};

enum Kind : unsigned {
  kV3Get = 0,
  kV3GetToo = 1,
  kV3Set = 2,
  kV3NoAuth = 3,
  kV2cGet = 4,
  kV1Get = 5,
  kV2cSet = 6,
  kV3Context = 7,
};

bool is_v3(unsigned kind) {
  return kind <= kV3NoAuth || kind == kV3Context;
}
bool authenticated(unsigned kind) {
  return is_v3(kind) && kind != kV3NoAuth;
}

// ---- The transport ------------------------------------------------------------

int g_pipe[2] = {-1, -1};
// The message the next receive hands out.
Bytes g_arriving;
bool g_pending = false;

int fuzz_receive(transport_endpoint*, void* buffer, std::size_t size, void** opaque,
                 std::uint32_t* opaque_length) {
  *opaque = nullptr;
  *opaque_length = 0;
  if (!g_pending) {
    errno = EAGAIN;
    return -1;
  }
  g_pending = false;
  const std::size_t length = std::min(size, g_arriving.size());
  if (length > 0) std::memcpy(buffer, g_arriving.data(), length);
  return static_cast<int>(length);
}

int fuzz_send(transport_endpoint*, const void* bytes, std::size_t length, const void*,
              std::uint32_t) {
  FUZZ_CHECK(bytes != nullptr && length > 0);
  return static_cast<int>(length);
}

int fuzz_close(transport_endpoint* transport) {
  transport->sock = -1;
  return 0;
}

transport_endpoint* make_transport() {
  transport_endpoint* t = tavrik_transport_new();
  FUZZ_CHECK(t != nullptr);
  t->sock = g_pipe[0];
  t->msg_max_size = 65535;
  t->receive = fuzz_receive;
  t->send = fuzz_send;
  t->close = fuzz_close;
  return t;
}

// ---- Sessions -----------------------------------------------------------------

session_handle* g_sessions[8] = {};

session_handle* open_session(unsigned kind) {
  agent_session in;
  snmp_session_init(&in);
  in.timeout = kTimeout;
  static unsigned char community[] = "public";
  static char md5[] = "md5";
  static char noauth[] = "noauth";
  static char context[] = "ctx";
  static unsigned char engine[sizeof kEngine];
  static oid_subid md5_protocol[USM_LENGTH_OID_TRANSFORM];
  static unsigned char key[16];
  std::memcpy(engine, kEngine, sizeof engine);
  std::memcpy(md5_protocol, usmHMACMD5AuthProtocol, sizeof md5_protocol);
  std::memset(key, kUserKey, sizeof key);
  if (is_v3(kind)) {
    in.version = SNMP_VERSION_3;
    in.flags |= SNMP_FLAGS_DONT_PROBE;
    in.security_model = SNMP_SEC_MODEL_USM;
    in.security_engine_id = engine;
    in.security_engine_id_length = sizeof engine;
    in.context_engine_id = engine;
    in.context_engine_id_length = sizeof engine;
    if (kind == kV3Context) {
      in.context_name = context;
      in.context_name_length = 3;
    }
    if (kind == kV3NoAuth) {
      in.security_name = noauth;
      in.security_name_length = 6;
      in.security_level = SNMP_SEC_LEVEL_NOAUTH;
    } else {
      in.security_name = md5;
      in.security_name_length = 3;
      in.security_level = SNMP_SEC_LEVEL_AUTHNOPRIV;
      in.auth_protocol = md5_protocol;
      in.auth_protocol_length = USM_LENGTH_OID_TRANSFORM;
      in.auth_local_key = key;
      in.auth_local_key_length = sizeof key;
    }
  } else {
    in.version = kind == kV1Get ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    in.community = community;
    in.community_length = 6;
  }
  session_handle* handle = snmp_sess_add(&in, make_transport(), nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
  FUZZ_CHECK(handle != nullptr);
  return handle;
}

// ---- What the target knows of its requests -----------------------------------

struct Request {
  std::int32_t request_id = 0;
  std::vector<std::int32_t> message_ids;  // every one it went out with
  bool finished = false;
  // A REPORT was taken: the request is sent again or ends without a
  // time-out.
  bool reported = false;
};

struct Run {
  unsigned kind = kV3Get;
  session_handle* handle = nullptr;
  std::vector<Request> requests;
  bool decline = false;
  // The latest clock of the agent's engine an answer was accepted with.
  std::uint32_t boots = kBoots;
  std::uint32_t time = kTime;
};
Run g_run;

int fuzz_callback(int operation, agent_session*, int request_id, pdu_record* pdu, void* tag);

// Takes the library's request list in: the message ID each waiting request
// went out with last; a request no longer listed ended with a REPORT, and
// nothing else leaves the list without its receiver being told.
void note_requests() {
  for (Request& r : g_run.requests) {
    if (r.finished) continue;
    bool listed = false;
    for (const request_record* rp = g_run.handle->private_part->requests; rp != nullptr;
         rp = rp->next) {
      if (rp->request_id != r.request_id) continue;
      listed = true;
      if (std::find(r.message_ids.begin(), r.message_ids.end(), rp->message_id) ==
          r.message_ids.end()) {
        r.message_ids.push_back(rp->message_id);
      }
    }
    if (!listed) {
      FUZZ_CHECK(r.reported);
      r.finished = true;
    }
    r.reported = false;
  }
}

void send_request() {
  if (g_run.requests.size() >= kMaxRequests) return;
  const bool set = g_run.kind == kV3Set || g_run.kind == kV2cSet;
  pdu_record* pdu = snmp_pdu_new(set ? SNMP_MSG_SET : SNMP_MSG_GET);
  FUZZ_CHECK(pdu != nullptr);
  if (set) {
    static const char kValue[] = "written";
    FUZZ_CHECK(snmp_pdu_append_value(pdu, kSysContact, 9, ASN_OCTET_STR, kValue,
                                     sizeof kValue - 1) != nullptr);
  } else {
    FUZZ_CHECK(snmp_pdu_append_null(pdu, kSysDescr, 9) != nullptr);
  }
  // The receiver is told which request by its callback data: a REPORT is
  // matched by message ID alone and may carry another request ID.
  auto* tag = reinterpret_cast<void*>(static_cast<std::uintptr_t>(g_run.requests.size() + 1));
  const std::int32_t id = snmp_sess_send_with_callback(g_run.handle, pdu, fuzz_callback, tag);
  FUZZ_CHECK(id != 0);
  Request r;
  r.request_id = id;
  g_run.requests.push_back(r);
  note_requests();
}

void time_out_pass() {
  for (request_record* rp = g_run.handle->private_part->requests; rp != nullptr; rp = rp->next) {
    rp->expires = time_value{0, 0};
  }
  snmp_sess_check_timeouts(g_run.handle);
  note_requests();
}

// ---- The check of what a receiver is handed ------------------------------------

// The fields are checked by their values, whatever their tags say: the
// decoder reads the header and the security parameters by their places,
// and the MAC covers the tags.

// The number an element of up to five content bytes holds, or false.
bool integer_of(const Element& e, std::int64_t* value) {
  if (e.start == nullptr || e.length == 0 || e.length > 5) return false;
  std::int64_t v = (e.content[0] & 0x80) != 0 ? -1 : 0;
  for (std::size_t i = 0; i < e.length; ++i) v = v * 256 + e.content[i];
  *value = v;
  return true;
}

bool bytes_are(const Element& e, const void* bytes, std::size_t length) {
  return e.start != nullptr && e.length == length &&
         (length == 0 || std::memcmp(e.content, bytes, length) == 0);
}

// The version field of a community or SNMPv3 message, or -1.
std::int64_t message_version(const Bytes& message) {
  const unsigned char* p = message.data();
  Element whole, version;
  if (!next_element(&p, message.data() + message.size(), &whole)) return -1;
  p = whole.content;
  std::int64_t value = -1;
  if (!next_element(&p, whole.end(), &version) || !integer_of(version, &value)) return -1;
  return value;
}

// An SNMPv3 answer (or REPORT) to an authNoPriv request, checked on the
// bytes that arrived: the request's message ID, authentication asked for and
// given by the session's user at the agent's engine, and for an answer
// inside the time window.
void check_authentic(const Request& request, const pdu_record* pdu) {
  const Bytes& m = g_arriving;
  fuzz_support::V3Fields f;
  FUZZ_CHECK(fuzz_support::walk_v3(m.data(), m.size(), &f));
  std::int64_t version = 0, message_id = 0, model = 0, boots = 0, time = 0;
  FUZZ_CHECK(integer_of(f.version, &version) && version == SNMP_VERSION_3);
  FUZZ_CHECK(integer_of(f.message_id, &message_id));
  FUZZ_CHECK(std::find(request.message_ids.begin(), request.message_ids.end(), message_id) !=
             request.message_ids.end());
  FUZZ_CHECK(integer_of(f.model, &model) && model == SNMP_SEC_MODEL_USM);
  FUZZ_CHECK(f.flags.length == 1 && (f.flags.content[0] & 0x01) != 0);
  FUZZ_CHECK(bytes_are(f.engine, kEngine, sizeof kEngine));
  FUZZ_CHECK(bytes_are(f.user, "md5", 3));
  FUZZ_CHECK(f.mac.length == 12);
  unsigned char mac[12];
  FUZZ_CHECK(fuzz_support::mac_of(
      m.data(), m.size(), static_cast<std::size_t>(f.mac.content - m.data()), kUserKey, mac));
  FUZZ_CHECK(std::memcmp(mac, f.mac.content, 12) == 0);
  // An authenticated REPORT (the agent refused the request) carries the
  // agent's clock as it is; it gives no value.
  if (pdu->command == SNMP_MSG_REPORT) return;
  FUZZ_CHECK(integer_of(f.boots, &boots) && integer_of(f.time, &time));
  // RFC 3414 3.2.7: never at the last boots value, never behind the clock
  // an earlier answer was accepted with (by more than 150 seconds).
  FUZZ_CHECK(boots >= 0 && boots < kLastBoots && time >= 0 && time <= 2147483647);
  FUZZ_CHECK(boots >= g_run.boots);
  if (boots == g_run.boots) FUZZ_CHECK(time + 150 >= g_run.time);
  if (boots > g_run.boots || time > g_run.time) {
    g_run.boots = static_cast<std::uint32_t>(boots);
    g_run.time = static_cast<std::uint32_t>(time);
  }
}

int fuzz_callback(int operation, agent_session*, int request_id, pdu_record* pdu, void* tag) {
  const auto index = reinterpret_cast<std::uintptr_t>(tag);
  FUZZ_CHECK(index >= 1 && index <= g_run.requests.size());
  Request* request = &g_run.requests[index - 1];
  FUZZ_CHECK(!request->finished);
  if (operation == SNMP_CALLBACK_OP_TIMED_OUT) {
    request->finished = true;
    return 1;
  }
  FUZZ_CHECK(operation == SNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr);
  FUZZ_CHECK(pdu->request_id == request_id);
  FUZZ_CHECK(pdu->command == SNMP_MSG_RESPONSE || pdu->command == SNMP_MSG_REPORT);
  if (pdu->command == SNMP_MSG_RESPONSE) FUZZ_CHECK(request_id == request->request_id);
  if (is_v3(g_run.kind)) {
    // An SNMPv3 request hears from SNMPv3 messages only.
    FUZZ_CHECK(pdu->version == SNMP_VERSION_3 && message_version(g_arriving) == SNMP_VERSION_3);
    if (authenticated(g_run.kind)) check_authentic(*request, pdu);
  } else {
    const int version = g_run.kind == kV1Get ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    FUZZ_CHECK(pdu->version == version && message_version(g_arriving) == version);
  }
  if (g_run.decline) return 0;
  if (pdu->command == SNMP_MSG_REPORT) {
    request->reported = true;
  } else {
    request->finished = true;
  }
  return 1;
}

// ---- Messages -----------------------------------------------------------------

// BER written back to front into a fixed buffer: the content first, then
// its element's length and tag in front of it.
class Writer {
 public:
  std::size_t mark() const { return used_; }
  void put(const void* bytes, std::size_t n) {
    FUZZ_CHECK(n <= sizeof buffer_ - used_);
    used_ += n;
    if (n > 0) std::memcpy(buffer_ + sizeof buffer_ - used_, bytes, n);
  }
  void byte(unsigned char b) { put(&b, 1); }
  // The element of the given tag around what was written since `mark`.
  void wrap(unsigned char tag, std::size_t mark) {
    const std::size_t n = used_ - mark;
    byte(static_cast<unsigned char>(n));
    if (n >= 0x100) byte(static_cast<unsigned char>(n >> 8));
    if (n >= 0x80) byte(n >= 0x100 ? 0x82 : 0x81);
    byte(tag);
  }
  void integer(std::int64_t value, unsigned char tag = ASN_INTEGER) {
    const std::size_t m = mark();
    for (;;) {
      const auto low = static_cast<unsigned char>(value & 0xFF);
      byte(low);
      value >>= 8;
      if ((value == 0 && (low & 0x80) == 0) || (value == -1 && (low & 0x80) != 0)) break;
    }
    wrap(tag, m);
  }
  void octets(const void* bytes, std::size_t n) {
    const std::size_t m = mark();
    put(bytes, n);
    wrap(ASN_OCTET_STR, m);
  }
  void take(Bytes* out) const {
    out->assign(buffer_ + sizeof buffer_ - used_, buffer_ + sizeof buffer_);
  }

 private:
  unsigned char buffer_[1024];
  std::size_t used_ = 0;
};

const Request* newest_waiting() {
  for (auto r = g_run.requests.rbegin(); r != g_run.requests.rend(); ++r) {
    if (!r->finished) return &*r;
  }
  return nullptr;
}

// A message from a field record, each byte one choice (missing ones 0):
//   0  bits 0-2 the version field (3, 3, 3, 3, 0, 1, 99, 2); bit 3 a REPORT
//      (else a RESPONSE); bits 4-6 msgFlags; bit 7 security model 1 (else 3)
//   1  message ID: the newest request's, plus the byte as a signed number
//   2  request ID: the same
//   3  user: "md5", "other", "noauth", "", "md5x", "md5" (by the byte mod 6)
//   4  engine: the agent's, the other, none, the agent's with a byte changed
//   5  bits 0-2 boots (5, 6, 4, 0, 2147483647, 2147483646, 5, 5); bits 3-5
//      time (1000, 1150, 850, 849, 1151, 0, 2147483647, 1000)
//   6  MAC: by the user's own key at that engine, by "md5" at the agent's,
//      zeros, none (empty), bytes 8-19 of the record
//   7  bit 0 the context engine is the other; bit 1 none; bit 2 the context
//      "ctx"; bit 3 the community "private"; bit 4 an error status; bit 5
//      a community message (version, community, PDU), else the SNMPv3 layout
//      whatever the version field says
void forge(const unsigned char* record, std::size_t size, Bytes* out) {
  unsigned char f[20] = {};
  std::memcpy(f, record, std::min(size, sizeof f));
  static const int kVersions[] = {3, 3, 3, 3, 0, 1, 99, 2};
  const int version = kVersions[f[0] & 7];
  const bool report = (f[0] & 0x08) != 0;
  const Request* waiting = newest_waiting();
  const std::int32_t base_message =
      waiting != nullptr && !waiting->message_ids.empty() ? waiting->message_ids.back() : 1;
  const std::int32_t base_request = waiting != nullptr ? waiting->request_id : 1;

  static Writer w;
  w = Writer{};
  const std::size_t message = w.mark();
  const std::size_t scoped = w.mark();
  {
    // The PDU: request ID, error status and index, one binding.
    static const oid_subid kNotInTime[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
    const std::size_t pdu = w.mark();
    const std::size_t list = w.mark();
    const std::size_t binding = w.mark();
    if (report) {
      w.integer(1, ASN_COUNTER);
    } else {
      w.octets("forged", 6);
    }
    unsigned char room[64];
    std::size_t left = sizeof room;
    const unsigned char* end = asn_build_objid(room, &left, ASN_OBJECT_ID,
                                               report ? kNotInTime : kSysDescr, report ? 11 : 9);
    FUZZ_CHECK(end != nullptr);
    w.put(room, static_cast<std::size_t>(end - room));
    w.wrap(ASN_SEQUENCE, binding);
    w.wrap(ASN_SEQUENCE, list);
    w.integer(0);
    w.integer((f[7] & 0x10) != 0 ? 5 : 0);
    w.integer(std::int64_t{base_request} + static_cast<std::int8_t>(f[2]));
    w.wrap(report ? SNMP_MSG_REPORT : SNMP_MSG_RESPONSE, pdu);
  }
  if ((f[7] & 0x20) != 0) {
    const char* community = (f[7] & 0x08) != 0 ? "private" : "public";
    w.octets(community, std::strlen(community));
    w.integer(version);
    w.wrap(ASN_SEQUENCE, message);
    w.take(out);
    return;
  }
  const char* context = (f[7] & 4) != 0 ? "ctx" : "";
  w.octets(context, std::strlen(context));
  w.octets((f[7] & 1) != 0 ? kOtherEngine : kEngine, (f[7] & 2) != 0 ? 0 : sizeof kEngine);
  w.wrap(ASN_SEQUENCE, scoped);

  static const char* const kUsers[] = {"md5", "other", "noauth", "", "md5x", "md5"};
  const char* user = kUsers[f[3] % 6];
  unsigned char engine[sizeof kEngine];
  std::memcpy(engine, f[4] % 4 == 1 ? kOtherEngine : kEngine, sizeof engine);
  if (f[4] % 4 == 3) engine[7] ^= 1;
  static const std::int64_t kBootsChoice[] = {5, 6, 4, 0, 2147483647, 2147483646, 5, 5};
  static const std::int64_t kTimeChoice[] = {1000, 1150, 850, 849, 1151, 0, 2147483647, 1000};
  const unsigned mac_choice = f[6] % 5;
  unsigned char mac[12] = {};
  if (mac_choice == 4) std::memcpy(mac, f + 8, sizeof mac);
  const std::size_t wrapped = w.mark();
  const std::size_t params = w.mark();
  w.octets("", 0);
  w.octets(mac, mac_choice == 3 ? 0 : sizeof mac);
  w.octets(user, std::strlen(user));
  w.integer(kTimeChoice[(f[5] >> 3) & 7]);
  w.integer(kBootsChoice[f[5] & 7]);
  w.octets(engine, f[4] % 4 == 2 ? 0 : sizeof engine);
  w.wrap(ASN_SEQUENCE, params);
  w.wrap(ASN_OCTET_STR, wrapped);

  const std::size_t global = w.mark();
  const auto flags = static_cast<unsigned char>((f[0] >> 4) & 7);
  w.integer((f[0] & 0x80) != 0 ? 1 : 3);
  w.octets(&flags, 1);
  w.integer(65507);
  w.integer(std::int64_t{base_message} + static_cast<std::int8_t>(f[1]));
  w.wrap(ASN_SEQUENCE, global);
  w.integer(version);
  w.wrap(ASN_SEQUENCE, message);
  w.take(out);
  if (mac_choice <= 1) {
    unsigned char key = kUserKey;
    if (mac_choice == 0 && std::strcmp(user, "other") == 0) key = kOtherUserKey;
    if (mac_choice == 0 && f[4] % 4 == 1) key = kOtherEngineKey;
    fuzz_support::sign_v3_message(out->data(), out->size(), key);
  }
}

// Writes value into an INTEGER element's content when it fits its length.
void patch_integer(unsigned char* content, std::size_t length, std::int32_t value) {
  if (length == 0 || length > 5) return;
  const std::int64_t wide = value;
  if (length < 5) {
    const std::int64_t low = -(std::int64_t{1} << (8 * length - 1));
    if (wide < low || wide >= -low) return;
  }
  for (std::size_t i = length; i-- > 0;)
    content[length - 1 - i] = static_cast<unsigned char>(wide >> (8 * i));
}

// The message ID and request ID of the newest waiting request written into
// the message's own fields, where they are and have room.
void patch_ids(Bytes* message) {
  const Request* waiting = newest_waiting();
  if (waiting == nullptr) return;
  unsigned char* base = message->data();
  const auto writable = [base](const Element& e) { return base + (e.content - base); };
  fuzz_support::V3Fields f;
  const unsigned char* pdu_start = nullptr;
  const unsigned char* pdu_end = nullptr;
  if (fuzz_support::walk_v3(message->data(), message->size(), &f)) {
    if (f.message_id.tag() == ASN_INTEGER && !waiting->message_ids.empty()) {
      patch_integer(writable(f.message_id), f.message_id.length, waiting->message_ids.back());
    }
    const unsigned char* p = f.scoped.content;
    Element engine, context, pdu;
    if (next_element(&p, f.scoped.end(), &engine) && next_element(&p, f.scoped.end(), &context) &&
        next_element(&p, f.scoped.end(), &pdu)) {
      pdu_start = pdu.content;
      pdu_end = pdu.end();
    }
  } else {
    const unsigned char* p = message->data();
    Element whole, version, community, pdu;
    if (next_element(&p, message->data() + message->size(), &whole)) {
      p = whole.content;
      if (next_element(&p, whole.end(), &version) && next_element(&p, whole.end(), &community) &&
          next_element(&p, whole.end(), &pdu)) {
        pdu_start = pdu.content;
        pdu_end = pdu.end();
      }
    }
  }
  Element request_id;
  if (pdu_start != nullptr && next_element(&pdu_start, pdu_end, &request_id) &&
      request_id.tag() == ASN_INTEGER) {
    patch_integer(writable(request_id), request_id.length, waiting->request_id);
  }
}

void deliver() {
  g_pending = true;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(g_pipe[0], &readable);
  // A message that does not decode is one of the outcomes the target drives.
  (void)sess_read(g_run.handle, &readable);
  g_pending = false;
  note_requests();
}

// ---- Start-up and the driver --------------------------------------------------

int setup() {
  for (const char* name : {"SNMPCONFPATH", "MIBDIRS", "SNMP_PERSISTENT_DIR", "HOME"}) {
    setenv(name, "/nonexistent-fuzz-dir", 1);
  }
  setenv("MIBS", "", 1);
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  snmp_library_init("fuzz");
  FUZZ_CHECK(find_security_module(SNMP_SEC_MODEL_USM) != nullptr);
  usm_user_insert(fuzz_support::fixed_key_user("other", kEngine, sizeof kEngine, kOtherUserKey, 0));
  usm_user_insert(fuzz_support::fixed_key_user("noauth", kEngine, sizeof kEngine, 0, 0));
  usm_user_insert(
      fuzz_support::fixed_key_user("md5", kOtherEngine, sizeof kOtherEngine, kOtherEngineKey, 0));
  // A pipe with a byte in it stands in for the socket.
  FUZZ_CHECK(pipe(g_pipe) == 0);
  FUZZ_CHECK(write(g_pipe[1], "x", 1) == 1);
  return 0;
}

std::size_t chunk_length(const std::uint8_t* data, std::size_t size, std::size_t* position) {
  if (*position >= size) return 0;
  std::size_t length = data[(*position)++];
  if ((length & 0x80) != 0) {
    length = (length & 0x7F) << 8;
    if (*position < size) length |= data[(*position)++];
  }
  return std::min(length, size - *position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 1) return 0;
  g_run = Run{};
  g_run.kind = data[0] & 7;
  lcd_clear_enginetime_for_tests();
  FUZZ_CHECK(lcd_set_enginetime(kEngine, sizeof kEngine, kBoots, kTime, 1) == 0);
  FUZZ_CHECK(lcd_set_enginetime(kOtherEngine, sizeof kOtherEngine, kBoots, kTime, 1) == 0);
  session_handle*& handle = g_sessions[g_run.kind];
  if (handle == nullptr) handle = open_session(g_run.kind);
  g_run.handle = handle;
  handle->session->retries = (data[0] & 0x08) != 0 ? 1 : 0;
  send_request();

  std::size_t position = 1;
  while (position < size) {
    const unsigned control = data[position++];
    const std::size_t length = chunk_length(data, size, &position);
    const unsigned char* bytes = data + position;
    position += length;
    if ((control & 3) >= 2) {
      forge(bytes, length, &g_arriving);
    } else {
      g_arriving.assign(bytes, bytes + length);
      if ((control & 3) == 1) patch_ids(&g_arriving);
      static const unsigned char kKeys[] = {0, kUserKey, kOtherEngineKey, kOtherUserKey};
      const unsigned char key = kKeys[(control >> 2) & 3];
      if (key != 0) fuzz_support::sign_v3_message(g_arriving.data(), g_arriving.size(), key);
    }
    g_run.decline = (control & 0x40) != 0;
    deliver();
    if ((control & 0x10) != 0) time_out_pass();
    if ((control & 0x20) != 0) send_request();
  }

  // Whatever still waits times out now, and the session is left empty for
  // the next input.
  g_run.decline = false;
  for (int pass = 0; pass < 8 && handle->private_part->requests != nullptr; ++pass) {
    time_out_pass();
  }
  FUZZ_CHECK(handle->private_part->requests == nullptr);
  for (const Request& r : g_run.requests) FUZZ_CHECK(r.finished);
  return 0;
}
