// SNMP messages: encoding of SNMPv1, SNMPv2c and SNMPv3 messages in both
// directions of building, decoding into PDUs, the SNMPv3 report helpers and
// the protocol statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_pdu.h"

struct agent_session;
struct session_handle;

// Room for the header, the scoped PDU and the plaintext buffer of SNMPv3
// messages; also the msgMaxSize handed to security modules.
constexpr std::size_t SNMPV3_MAX_MESSAGE_SIZE = 1472;
// Smallest msgMaxSize a peer may announce.
constexpr std::int32_t SNMP_MIN_MAX_LEN = 484;
// Slots of the reverse encoder's binding window.
constexpr std::size_t VARBIND_WINDOW_SLOTS = 50;

// ---- Encoding ------------------------------------------------------------
//
// snmp_build encodes `pdu` for `session` into the std::malloc'd buffer
// *buffer of *size bytes. The mode comes from the "reverseEncodeBER" setting:
// - reverse: the buffer may be grown (replaced); the message is the last
//   *built_length bytes of the buffer;
// - forward: the message starts at the first byte; *size and *built_length
//   are both set to its length.
// In both modes the message therefore starts at *buffer + *size - *built_length.
// The caller passes *built_length 0. Gives 0, or -1 with the session's
// `library_error` set.
[[nodiscard]] int snmp_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                             agent_session* session, pdu_record* pdu);
// The SNMPv3 branch of snmp_build; gives 0 or a library error code.
[[nodiscard]] int snmpv3_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                               agent_session* session, pdu_record* pdu);

// Reverse-encodes a PDU (tag, fields, bindings in list order); 1 or 0.
[[nodiscard]] int snmp_pdu_realloc_rbuild(unsigned char** buffer, std::size_t* size,
                                          std::size_t* used, pdu_record* pdu);
// Forward-encodes a PDU at data; the position after it, or null.
[[nodiscard]] unsigned char* pdu_body_build(pdu_record* pdu, unsigned char* data,
                                            std::size_t* remaining);

// SNMPv3 message builders (forward / reverse), with snmp_build's buffer
// conventions. They give the security module's result, or -1.
[[nodiscard]] int snmpv3_message_build(unsigned char** buffer, std::size_t* size,
                                       std::size_t* built_length, agent_session* session,
                                       pdu_record* pdu);
[[nodiscard]] int snmpv3_message_rbuild(unsigned char** buffer, std::size_t* size,
                                        std::size_t* built_length, agent_session* session,
                                        pdu_record* pdu);

// SNMPv3 message header: the message SEQUENCE (four-octet header holding the
// header's own length), msgVersion and msgGlobalData. The position after
// it, or null.
[[nodiscard]] unsigned char* snmpv3_global_header_build(unsigned char* data, std::size_t* remaining,
                                                        agent_session* session, pdu_record* pdu);
// Reverse form: msgVersion and msgGlobalData without the message SEQUENCE,
// which the security module adds. 1 or 0.
[[nodiscard]] int snmpv3_global_header_rbuild(unsigned char** buffer, std::size_t* size,
                                              std::size_t* used, int allow_realloc,
                                              agent_session* session, pdu_record* pdu);
// Scoped-PDU header with contextEngineID and contextName. The forward form
// reserves a four-octet SEQUENCE header at data, which the caller fills in
// once the PDU follows. The reverse form prepends both fields and the
// SEQUENCE covering them and the `body_length` bytes already built. 1 or 0.
[[nodiscard]] unsigned char* scoped_pdu_header_build(pdu_record* pdu, unsigned char* data,
                                                     std::size_t* remaining);
[[nodiscard]] int scoped_pdu_header_rbuild(pdu_record* pdu, unsigned char** buffer,
                                           std::size_t* size, std::size_t* used,
                                           std::size_t body_length);

// Bits of the msgFlags byte of an SNMPv3 message.
constexpr std::uint8_t SNMP_MSG_FLAG_AUTH = 0x01;    // authenticated
constexpr std::uint8_t SNMP_MSG_FLAG_PRIV = 0x02;    // encrypted (only with AUTH)
constexpr std::uint8_t SNMP_MSG_FLAG_REPORT = 0x04;  // a REPORT may answer it

// The msgFlags byte for a security level and a command.
[[nodiscard]] std::uint8_t snmpv3_message_flags(int security_level, int command);

// Name of a security level for trace lines ("BAD_SEC_LEVEL" when out of range).
[[nodiscard]] const char* snmpv3_level_name(int security_level);

// ---- Decoding ------------------------------------------------------------

// Decodes one received message into `pdu`. `data` is writable: a security
// module may rewrite parts of it while checking (the USM zeroes the MAC).
// `handle` is the receiving session's handle, or null. Gives 0, or non-zero
// with the session's `library_error` set.
[[nodiscard]] int snmp_parse(session_handle* handle, agent_session* session, pdu_record* pdu,
                             unsigned char* data, std::size_t length);
// The version number of a message, or -14 when it cannot be read.
[[nodiscard]] int message_version_parse(const unsigned char* data, std::size_t length);
// The SNMPv3 decoder: 0 or a library error code. *length: bytes of data in,
// bytes left out.
[[nodiscard]] int snmpv3_parse(pdu_record* pdu, unsigned char* data, std::size_t* length,
                               agent_session* session);
// Decodes the scoped-PDU header; gives the position of the PDU or null.
[[nodiscard]] const unsigned char* scopedPDU_parse(pdu_record* pdu, const unsigned char* data,
                                                   std::size_t* length);
// Decodes a PDU and its bindings; 0 or -1.
[[nodiscard]] int pdu_body_parse(pdu_record* pdu, const unsigned char* data, std::size_t* length);

// Turns a received request into the REPORT answering an SNMPv3 error; 0 or -1.
[[nodiscard]] int snmpv3_report_for(pdu_record* pdu, int error);
// The library error code a received REPORT stands for.
[[nodiscard]] int snmpv3_report_type(const pdu_record* pdu);
// Whether a library error is one that snmpv3_report_type gives for a REPORT.
[[nodiscard]] bool snmpv3_is_report_error(int error);

// Where snmpv3_report_for reads the local engine ID: a function that copies
// it into `buffer` (room `capacity`) and gives its length, 0 when there is
// none or it does not fit. The SNMPv3 layer installs its engine-ID reader
// (snmpv3_get_engineID) at start-up; without one a REPORT carries empty
// engine IDs.
using local_engine_id_fn = std::size_t (*)(unsigned char* buffer, std::size_t capacity);
void snmpv3_set_local_engine_id_source(local_engine_id_fn source);

// ---- Protocol statistics -------------------------------------------------

constexpr int STAT_SNMPUNKNOWNSECURITYMODELS = 0;
constexpr int STAT_SNMPINVALIDMSGS = 1;
constexpr int STAT_SNMPUNKNOWNPDUHANDLERS = 2;
constexpr int STAT_USMSTATSUNSUPPORTEDSECLEVELS = 3;
constexpr int STAT_USMSTATSNOTINTIMEWINDOWS = 4;
constexpr int STAT_USMSTATSUNKNOWNUSERNAMES = 5;
constexpr int STAT_USMSTATSUNKNOWNENGINEIDS = 6;
constexpr int STAT_USMSTATSWRONGDIGESTS = 7;
constexpr int STAT_USMSTATSDECRYPTIONERRORS = 8;
constexpr int STAT_SNMPINBADVERSIONS = 11;
constexpr int STAT_SNMPINASNPARSEERRS = 14;
constexpr int SNMP_STATISTICS_COUNT = 43;

// The new value, or 0 (and nothing changes) outside 0..42.
// The result is no status (nothing failed when it is dropped).
std::uint32_t snmp_statistic_increment(int index);
// The value, or 0 outside 0..42.
[[nodiscard]] std::uint32_t snmp_statistic_get(int index);
// Zeroes every counter (library start-up).
void snmp_statistics_clear();
