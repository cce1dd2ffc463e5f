// Library error codes, their message texts, the one-shot detail text and the
// process-wide library error of operations that have no session.
#pragma once

#include <cstddef>

// 0 is success; every failure is one of the negative codes below.
constexpr int SNMPERR_SUCCESS = 0;
constexpr int SNMPERR_GENERR = -1;
constexpr int SNMPERR_BAD_LOCPORT = -2;
constexpr int SNMPERR_BAD_ADDRESS = -3;
constexpr int SNMPERR_BAD_SESSION = -4;
constexpr int SNMPERR_TOO_LONG = -5;
constexpr int SNMPERR_NO_SOCKET = -6;
constexpr int SNMPERR_V2_IN_V1 = -7;
constexpr int SNMPERR_V1_IN_V2 = -8;
constexpr int SNMPERR_BAD_REPEATERS = -9;
constexpr int SNMPERR_BAD_REPETITIONS = -10;
constexpr int SNMPERR_BAD_ASN1_BUILD = -11;
constexpr int SNMPERR_BAD_SENDTO = -12;
constexpr int SNMPERR_BAD_PARSE = -13;
constexpr int SNMPERR_BAD_VERSION = -14;
constexpr int SNMPERR_BAD_SRC_PARTY = -15;
constexpr int SNMPERR_BAD_DST_PARTY = -16;
constexpr int SNMPERR_BAD_CONTEXT = -17;
constexpr int SNMPERR_BAD_COMMUNITY = -18;
constexpr int SNMPERR_NOAUTH_DESPRIV = -19;
constexpr int SNMPERR_BAD_ACL = -20;
constexpr int SNMPERR_BAD_PARTY = -21;
constexpr int SNMPERR_ABORT = -22;
constexpr int SNMPERR_UNKNOWN_PDU = -23;
constexpr int SNMPERR_TIMEOUT = -24;
constexpr int SNMPERR_BAD_RECVFROM = -25;
constexpr int SNMPERR_BAD_ENG_ID = -26;
constexpr int SNMPERR_BAD_SEC_NAME = -27;
constexpr int SNMPERR_BAD_SEC_LEVEL = -28;
constexpr int SNMPERR_ASN_PARSE_ERR = -29;
constexpr int SNMPERR_UNKNOWN_SEC_MODEL = -30;
constexpr int SNMPERR_INVALID_MSG = -31;
constexpr int SNMPERR_UNKNOWN_ENG_ID = -32;
constexpr int SNMPERR_UNKNOWN_USER_NAME = -33;
constexpr int SNMPERR_UNSUPPORTED_SEC_LEVEL = -34;
constexpr int SNMPERR_AUTHENTICATION_FAILURE = -35;
constexpr int SNMPERR_NOT_IN_TIME_WINDOW = -36;
constexpr int SNMPERR_DECRYPTION_ERR = -37;
constexpr int SNMPERR_SC_GENERAL_FAILURE = -38;
constexpr int SNMPERR_SC_NOT_CONFIGURED = -39;
constexpr int SNMPERR_KT_NOT_AVAILABLE = -40;
constexpr int SNMPERR_UNKNOWN_REPORT = -41;
constexpr int SNMPERR_USM_GENERICERROR = -42;
constexpr int SNMPERR_USM_UNKNOWNSECURITYNAME = -43;
constexpr int SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL = -44;
constexpr int SNMPERR_USM_ENCRYPTIONERROR = -45;
constexpr int SNMPERR_USM_AUTHENTICATIONFAILURE = -46;
constexpr int SNMPERR_USM_PARSEERROR = -47;
constexpr int SNMPERR_USM_UNKNOWNENGINEID = -48;
constexpr int SNMPERR_USM_NOTINTIMEWINDOW = -49;
constexpr int SNMPERR_USM_DECRYPTIONERROR = -50;
constexpr int SNMPERR_NOMIB = -51;
constexpr int SNMPERR_RANGE = -52;
constexpr int SNMPERR_MAX_SUBID = -53;
constexpr int SNMPERR_BAD_SUBID = -54;
constexpr int SNMPERR_LONG_OID = -55;
constexpr int SNMPERR_BAD_NAME = -56;
constexpr int SNMPERR_VALUE = -57;
constexpr int SNMPERR_UNKNOWN_OBJID = -58;
constexpr int SNMPERR_NULL_PDU = -59;
constexpr int SNMPERR_NO_VARS = -60;
constexpr int SNMPERR_VAR_TYPE = -61;
constexpr int SNMPERR_MALLOC = -62;
constexpr int SNMPERR_KRB5 = -63;
constexpr int SNMPERR_PROTOCOL = -64;
constexpr int SNMPERR_OID_NONINCREASING = -65;
// The lowest code; codes run without gaps from -1 down to this one.
constexpr int SNMPERR_MAX = -65;

// Longest detail text kept; longer details are cut.
constexpr std::size_t SNMP_DETAIL_SIZE = 192;
// Size of the shared message buffer behind snmp_error_text.
constexpr std::size_t SNMP_ERROR_TEXT_SIZE = 2560;

// Attaches a detail to the next error message (at most 191 characters are
// kept); a null text does nothing.
void snmp_set_error_detail(const char* text);

// The message for a code, in a shared buffer that the next call overwrites.
// Consumes a pending detail for codes -65..0.
[[nodiscard]] const char* snmp_error_text(int code);

// Logs "<prefix>: <text of the global library error>" at LOG_ERR.
void snmp_report_error(const char* prefix);

// The process-wide library error of operations without a session.
void snmp_set_library_error(int code);
[[nodiscard]] int snmp_get_library_error();

// The message text of a (system error, library error) pair as a session
// reports it; a new allocation to be released with free(). Null only when
// memory is short. Consumes a pending detail.
[[nodiscard]] char* snmp_error_info_text(int system_error, int library_error);
