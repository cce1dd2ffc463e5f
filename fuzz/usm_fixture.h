// Pieces the fuzz targets that run the real user-based security model
// share: users with fixed keys, a walk over the BER elements of an SNMPv3
// message and signing it with a known key.
#ifndef TAVRIK_FUZZ_USM_FIXTURE_H
#define TAVRIK_FUZZ_USM_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "snmplib/scapi.h"
#include "snmplib/snmpusm.h"

namespace fuzz_support {

// A user of `engine` with HMAC-MD5 and the localised key 16 x auth_key (none
// when 0), and DES with 16 x priv_key (none when 0).
inline usm_user* fixed_key_user(const char* name, const unsigned char* engine,
                                std::size_t engine_length, unsigned char auth_key,
                                unsigned char priv_key) {
  usm_user* user = usm_user_new();
  FUZZ_CHECK(user != nullptr);
  user->name = strdup(name);
  user->security_name = strdup(name);
  user->engine_id = static_cast<unsigned char*>(std::malloc(engine_length));
  FUZZ_CHECK(user->engine_id != nullptr);
  std::memcpy(user->engine_id, engine, engine_length);
  user->engine_id_length = engine_length;
  if (auth_key != 0) {
    std::memcpy(user->auth_protocol, usmHMACMD5AuthProtocol, sizeof usmHMACMD5AuthProtocol);
    user->auth_key = static_cast<unsigned char*>(std::malloc(16));
    FUZZ_CHECK(user->auth_key != nullptr);
    std::memset(user->auth_key, auth_key, 16);
    user->auth_key_length = 16;
    // As the library's own users: the key's HMAC state made once.
    user->auth_protocol_length = sizeof usmHMACMD5AuthProtocol / sizeof(oid_subid);
    sc_hmac_key_prepare(&user->auth_hmac, usmHMACMD5AuthProtocol, user->auth_protocol_length,
                        user->auth_key, 16);
  }
  if (priv_key != 0) {
    std::memcpy(user->priv_protocol, usmDESPrivProtocol, sizeof usmDESPrivProtocol);
    user->priv_key = static_cast<unsigned char*>(std::malloc(16));
    FUZZ_CHECK(user->priv_key != nullptr);
    std::memset(user->priv_key, priv_key, 16);
    user->priv_key_length = 16;
  }
  return user;
}

// One BER element: where it starts, where its content starts and ends.
struct Element {
  const unsigned char* start = nullptr;
  const unsigned char* content = nullptr;
  std::size_t length = 0;
  unsigned char tag() const { return *start; }
  const unsigned char* end() const { return content + length; }
};

// The element at *p (within end), definite length of up to four octets; *p
// moves past it. False when it does not fit.
inline bool next_element(const unsigned char** p, const unsigned char* end, Element* out) {
  if (end - *p < 2) return false;
  const unsigned char* q = *p + 1;
  std::size_t n = *q++;
  if ((n & 0x80) != 0) {
    const std::size_t count = n & 0x7F;
    if (count == 0 || count > 4 || static_cast<std::size_t>(end - q) < count) return false;
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = n << 8 | *q++;
  }
  if (static_cast<std::size_t>(end - q) < n) return false;
  out->start = *p;
  out->content = q;
  out->length = n;
  *p = q + n;
  return true;
}

// The elements of an SNMPv3 message an answer is checked by (an element
// not found stays empty).
struct V3Fields {
  Element version, message_id, flags, model, engine, boots, time, user, mac, scoped;
};

// Walks message as an SNMPv3 message as far as it goes; true when it got
// to the scoped PDU.
inline bool walk_v3(const unsigned char* message, std::size_t length, V3Fields* f) {
  const unsigned char* p = message;
  Element whole;
  if (!next_element(&p, message + length, &whole)) return false;
  p = whole.content;
  const unsigned char* end = whole.end();
  Element global, params;
  if (!next_element(&p, end, &f->version) || !next_element(&p, end, &global) ||
      !next_element(&p, end, &params)) {
    return false;
  }
  const unsigned char* g = global.content;
  Element max_size;
  if (!next_element(&g, global.end(), &f->message_id) ||
      !next_element(&g, global.end(), &max_size) || !next_element(&g, global.end(), &f->flags) ||
      !next_element(&g, global.end(), &f->model)) {
    return false;
  }
  const unsigned char* s = params.content;
  Element sequence;
  if (!next_element(&s, params.end(), &sequence)) return false;
  s = sequence.content;
  const unsigned char* s_end = sequence.end();
  if (!next_element(&s, s_end, &f->engine) || !next_element(&s, s_end, &f->boots) ||
      !next_element(&s, s_end, &f->time) || !next_element(&s, s_end, &f->user) ||
      !next_element(&s, s_end, &f->mac)) {
    return false;
  }
  return next_element(&p, end, &f->scoped);
}

// The authentication parameters of an SNMPv3 message, found by the layout
// alone: the fifth element of the security parameters, whatever the header
// holds.
inline bool locate_mac(const unsigned char* message, std::size_t length, Element* mac) {
  const unsigned char* p = message;
  Element e;
  if (!next_element(&p, message + length, &e)) return false;
  p = e.content;
  const unsigned char* end = e.end();
  for (int skip = 0; skip < 3; ++skip) {
    if (!next_element(&p, end, &e)) return false;
  }
  p = e.content;
  if (!next_element(&p, e.end(), &e)) return false;
  p = e.content;
  end = e.end();
  for (int skip = 0; skip < 5; ++skip) {
    if (!next_element(&p, end, mac)) return false;
  }
  return true;
}

// The HMAC-MD5-96 of message with the key 16 x key_byte, its MAC field
// (12 bytes at mac_at) taken as zeros.
inline bool mac_of(const unsigned char* message, std::size_t length, std::size_t mac_at,
                   unsigned char key_byte, unsigned char* mac) {
  ExactBlock copy(message, length);
  std::memset(copy.get() + mac_at, 0, 12);
  unsigned char key[16];
  std::memset(key, key_byte, sizeof key);
  // Each key's HMAC state is made once.
  static sc_hmac_key prepared[256];
  static bool ready[256];
  if (!ready[key_byte]) {
    sc_hmac_key_prepare(&prepared[key_byte], usmHMACMD5AuthProtocol,
                        sizeof usmHMACMD5AuthProtocol / sizeof(oid_subid), key, sizeof key);
    ready[key_byte] = true;
  }
  unsigned char digest[16];
  std::size_t digest_length = 12;
  if (sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, sizeof key, copy.get(), length, digest,
                    &digest_length, &prepared[key_byte]) != 0) {
    return false;
  }
  std::memcpy(mac, digest, 12);
  return true;
}

// Writes the MAC of HMAC-MD5 with the key 16 x key_byte into an SNMPv3
// message whose authentication parameters have 12 bytes; other messages
// stay as they are.
inline void sign_v3_message(unsigned char* message, std::size_t length, unsigned char key_byte) {
  Element mac;
  if (!locate_mac(message, length, &mac) || mac.length != 12) return;
  const auto at = static_cast<std::size_t>(mac.content - message);
  unsigned char digest[12];
  if (mac_of(message, length, at, key_byte, digest)) std::memcpy(message + at, digest, 12);
}

}  // namespace fuzz_support

#endif  // TAVRIK_FUZZ_USM_FIXTURE_H
