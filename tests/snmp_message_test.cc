// Message encoding and decoding: community and SNMPv3 layouts in both
// directions of building, the per-command checks, decoding with its
// statistics, the report helpers, hostile input and an independent codec.
#include "snmplib/snmp_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_secmod.h"
#include "tests/secmod_standin.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using test_support::from_hex;
using test_support::hex_digits;
using ::testing::HasSubstr;

// ---- Hand-built BER --------------------------------------------------------

using test_support::ber::binding;
using test_support::ber::cat;
using test_support::ber::community_message;
using test_support::ber::integer;
using test_support::ber::object_id;
using test_support::ber::octets;
using test_support::ber::pdu_body;
using test_support::ber::tlv;

// Nine sub-identifiers. Many tests pass the literal 9 as the name length instead of size(), so a
// change of length here has to be carried to those calls. On the wire the name takes eight octets,
// since 1.3 folds into the single octet 40 * 1 + 3 = 0x2B.
const std::vector<oid_subid> kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};

// ---- Element structure of an encoded message -----------------------------

struct LengthForms {
  // Both flags start true and Structure only clears them, so each message needs a fresh
  // LengthForms; reusing one would carry an earlier verdict over.
  bool constructed_all_four_octet = true;  // 30/Ax 82 HH LL everywhere
  // Cleared when a long-form length spends more or fewer octets than the value needs, for example
  // 82 00 50, where 80 fits the short form. Short-form lengths leave it alone.
  bool all_minimal = true;
};

// Covers SEQUENCE and the tags A0 to A8. Another constructed tag such as 0x31 is not descended
// into; Structure prints its content as plain hex.
bool IsConstructed(unsigned char tag) {
  return tag == 0x30 || (tag >= 0xA0 && tag <= 0xA8);
}

// "tag{children}" for constructed elements, "tag:content" for the others;
// empty on a malformed encoding.
std::string Structure(const unsigned char* p, std::size_t n, LengthForms* forms) {
  // Walks sibling elements and recurses into constructed ones. For example 30 05 02 01 05 05 00
  // gives "30{02:05 05: }". Length octets are left out of the text, so two encodings that differ
  // just in their length forms compare equal. Zero input bytes also give an empty string, so
  // callers check for emptiness before they compare two results.
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    if (n - i < 2) return "";
    const unsigned char tag = p[i];
    std::size_t length = p[i + 1];
    std::size_t header = 2;
    if (length & 0x80) {
      // The low seven bits count the length octets that follow. With 82 01 2C there are two, the
      // loop gives (0x01 << 8) | 0x2C = 300, and the header grows from 2 to 4. A count of 0 is the
      // indefinite form and is refused, as are more than three octets.
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 3 || n - i < 2 + octets) return "";
      length = 0;
      for (std::size_t k = 0; k < octets; ++k) length = (length << 8) | p[i + 2 + k];
      header += octets;
      // Number of extra length octets the shortest form needs: 0 below 128, where the length fits
      // the first octet, 1 up to 255, and 2 from 256 on, which covers elements below 65536 bytes.
      const std::size_t minimal = length < 0x80 ? 0 : length < 0x100 ? 1 : 2;
      if (octets != minimal) forms->all_minimal = false;
      if (IsConstructed(tag) && octets != 2) forms->constructed_all_four_octet = false;
    } else if (IsConstructed(tag)) {
      // A short-form length on a constructed element is enough to show that the four-octet header
      // was not used throughout.
      forms->constructed_all_four_octet = false;
    }
    // The checks above guarantee that n - i is at least header, so the unsigned subtraction cannot
    // wrap. Written as i + header + length > n, the test would depend on the sum not overflowing.
    if (n - i - header < length) return "";
    char tag_text[8];
    std::snprintf(tag_text, sizeof tag_text, "%02x", tag);
    out += tag_text;
    if (IsConstructed(tag)) {
      std::string inner = Structure(p + i + header, length, forms);
      // An empty inner text means either no children or malformed ones, and the length tells them
      // apart: 30 00 becomes "30{}", while 30 01 05 makes the whole result empty.
      if (inner.empty() && length > 0) return "";
      out += "{" + inner + "}";
    } else {
      // The trailing space separates neighbouring primitive elements, so that 02:01 followed by
      // another element cannot run into its tag.
      out += ":" + hex_digits(p + i + header, length) + " ";
    }
    i += header + length;
  }
  return out;
}

// ---- Log capture ---------------------------------------------------------

std::vector<std::pair<int, std::string>> g_logs;

// Receives log messages through the callback registered in SetUpTestSuite. The text is stored as a
// std::string of its own, so an entry in g_logs stays valid after the callback has returned.
int capture_log(int, int, void* server_arg, void*) {
  const auto* message = static_cast<const log_callback_message*>(server_arg);
  g_logs.emplace_back(message->priority, message->text);
  return 0;
}

// Compares whole messages, not parts. A message logged with a trailing newline has to be looked up
// with that newline, as in "Bad PDU type received: 0xa9\n".
bool Logged(const std::string& text) {
  for (const auto& entry : g_logs) {
    if (entry.second == text) return true;
  }
  return false;
}

// ---- The stand-in security model (number 3): tests/secmod_standin.h ------

using test_support::standin;
using test_support::standin_params;

// A model without encoders.
security_module g_mute_ops{};

// Supplies the local engine ID in place of a real one. The report test expects exactly these eight
// bytes, printed as 80001f88046c6f63, as both security and context engine ID. A buffer that is too
// small gives 0 and is left untouched.
std::size_t fake_engine_id(unsigned char* buffer, std::size_t capacity) {
  static const unsigned char id[] = {0x80, 0x00, 0x1F, 0x88, 0x04, 'l', 'o', 'c'};
  if (capacity < sizeof id) return 0;
  std::memcpy(buffer, id, sizeof id);
  return sizeof id;
}

// ---- Fixture --------------------------------------------------------------

class MessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Derived suites run this again; the process-wide set-up happens once.
    static bool done = false;
    // Running the registrations a second time would add capture_log and the security models again,
    // so later suites return here and share what the first one installed.
    if (done) return;
    done = true;
    callback_init();
    // Two registrations are needed for capture: this one names the function to call, and the log
    // handler of the callback kind just below feeds it messages down to LOG_DEBUG. Without either,
    // g_logs would stay empty and each Logged check would fail.
    EXPECT_EQ(callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_log, nullptr),
              0);
    EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
    snmp_api_init();
    test_support::standin_install();
    // Model 9 is known to the registry but its operation table is all zero. Tests use it beside
    // model 55, which this suite does not register, to tell "has no such operation" from "does not
    // exist".
    ASSERT_EQ(register_security_module(9, "mute", &g_mute_ops), 0);
    snmpv3_set_local_engine_id_source(fake_engine_id);
  }

  void SetUp() override {
    g_logs.clear();
    standin() = test_support::standin_state{};
    snmp_statistics_clear();
    SetReverse(true);
    session_ = agent_session{};
    session_.version = SNMP_VERSION_2c;
    session_.security_model = -1;
    // Later tests depend on this number: it is the msgMaxSize they expect to read back from their
    // own SNMPv3 messages, and the forward SNMPv3 build is expected to refuse a message that goes
    // beyond it.
    session_.receive_max_size = 1472;
    session_.community = community_;
    // The lengths set here leave out the terminating zero of the arrays: "public" occupies seven
    // bytes but counts as 6, and likewise 5 for "alice" and 6 for "ENGINE".
    session_.community_length = 6;
    session_.context_name = context_;
    session_.context_name_length = 0;
    session_.security_name = user_;
    session_.security_name_length = 5;
    session_.security_engine_id = engine_;
    session_.security_engine_id_length = 6;
    session_.security_level = SNMP_SEC_LEVEL_AUTHNOPRIV;
  }

  // The direction lives in the library's default store, not in the session or PDU, so it affects
  // each later build until changed. Tests may end with it off because SetUp turns it on again.
  static void SetReverse(bool on) {
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, on ? 1 : 0);
  }

  // Gives request_id and message_id fixed, recognisable values that decoding tests look for
  // (0x1234 and 77). Error fields, community and security fields are left as snmp_pdu_new made
  // them, so tests can see what the build fills in. The caller releases the PDU.
  pdu_record* NewPdu(int command, int version) {
    pdu_record* pdu = snmp_pdu_new(command);
    pdu->version = version;
    pdu->request_id = 0x1234;
    pdu->message_id = 77;
    return pdu;
  }

  // Encodes; gives the message bytes, or nothing with *result -1.
  Bytes Encode(pdu_record* pdu, int* result = nullptr, std::size_t buffer_size = 2048) {
    // snmp_build gets the addresses of both the buffer pointer and the size, so it can exchange
    // the block for a larger one. That is why the buffer comes from malloc, and why the slice and
    // the free below use the updated variables and not the original values.
    std::size_t size = buffer_size;
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    std::size_t built = 0;
    const int rc = snmp_build(&buffer, &size, &built, &session_, pdu);
    if (result != nullptr) *result = rc;
    Bytes out;
    // The message ends at the end of the buffer, not at its start. With size 2048 and 41 bytes
    // built, it begins at offset 2007.
    if (rc == 0) out.assign(buffer + size - built, buffer + size);
    std::free(buffer);
    return out;
  }

  // Decodes from an exactly sized heap copy, so that any read past the
  // message is caught by the address sanitizer.
  int Decode(const Bytes& message, pdu_record** out, session_handle* handle = nullptr) {
    // An empty message gets one byte, since message.empty() adds 1 to the size, so the pointer
    // passed on refers to a real block. Other messages get exactly their own size.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[message.size() + (message.empty())]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!message.empty()) std::memcpy(copy.get(), message.data(), message.size());
    pdu_record* pdu = snmp_pdu_new(0);
    // The result code does not decide who owns the PDU. A caller that passes out receives it after
    // a failure too and has to release it, which lets tests inspect partly decoded messages.
    // Without out it is released here.
    const int rc = snmp_parse(handle, &session_, pdu, copy.get(), message.size());
    if (out != nullptr) {
      *out = pdu;
    } else {
      snmp_pdu_release(pdu);
    }
    return rc;
  }

  // Turns the session's last error into text. Some texts carry a detail in brackets that the bare
  // number cannot supply, so read it right after the call that failed, before another library call
  // can put a different detail in place.
  std::string ErrorText() { return snmp_error_text(session_.library_error); }

  // SetUp points this session at the arrays below, so those arrays have to live as long as the
  // session is used. Being members of the same fixture gives them that lifetime.
  agent_session session_{};
  unsigned char community_[7] = "public";
  char context_[1] = "";
  char user_[6] = "alice";
  unsigned char engine_[7] = "ENGINE";
};

// Reads each binding as an integer whatever its type, so the position in the result equals the
// position in the list. For lists with other types, only the entries known to be integers mean
// anything.
std::vector<std::int32_t> IntValues(const pdu_record* pdu) {
  std::vector<std::int32_t> out;
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
    out.push_back(varbind_int_value(v));
  }
  return out;
}

// Gives each binding the same name and the values 0 to count - 1. Since only the value tells
// bindings apart, comparing IntValues with a counting sequence shows a lost, doubled or swapped
// binding.
void AppendInts(pdu_record* pdu, int count) {
  for (std::int32_t i = 0; i < count; ++i) {
    EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), kSysDescr.size(), 0x02, &i, 4), nullptr);
  }
}

// ---- Community messages -----------------------------------------------------

TEST_F(MessageTest, CommunityGetHasTheExpectedBytesInBothDirections) {
  // The lengths add up from the inside: the PDU holds 4 + 3 + 3 + 16 = 26 bytes (0x1a), and the
  // message holds 3 for the version, 8 for the community and 28 for the PDU, which makes 39
  // (0x27). The request ID 0x1234 is the one set by NewPdu.
  const Bytes expected_reverse = from_hex(
      "302702010004067075626c6963a01a0202123402010002010030"
      "0e300c06082b060102010101000500");
  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    session_.version = SNMP_VERSION_1;
    pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_1);
    EXPECT_NE(snmp_pdu_append_null(pdu, kSysDescr.data(), kSysDescr.size()), nullptr);
    int rc = -1;
    Bytes message = Encode(pdu, &rc);
    ASSERT_EQ(rc, 0);
    // The build writes its defaults back into the PDU. NewPdu sets neither the error fields nor
    // the community, so the zeros and the "public" checked here come from the encoder and the
    // session.
    EXPECT_EQ(pdu->error_status, 0);
    EXPECT_EQ(pdu->error_index, 0);
    ASSERT_NE(pdu->community, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pdu->community), pdu->community_length),
              "public");
    LengthForms forms;
    const std::string structure = Structure(message.data(), message.size(), &forms);
    LengthForms reference_forms;
    EXPECT_EQ(structure,
              Structure(expected_reverse.data(), expected_reverse.size(), &reference_forms));
    // Only the reverse direction is compared byte for byte. The forward direction reserves
    // four-octet headers for constructed elements, so its bytes differ, and it is held to the same
    // structure and to the 82 length form instead.
    if (reverse) {
      EXPECT_EQ(hex_digits(message), hex_digits(expected_reverse));
    } else {
      EXPECT_TRUE(forms.constructed_all_four_octet);
      EXPECT_EQ(message[1], 0x82);
    }
    snmp_pdu_release(pdu);
  }
}

TEST_F(MessageTest, ForwardAndReverseGiveTheSameStructure) {
  const std::uint32_t counter = 4000000000u;
  const counter64 big{0x12345678, 0x9ABCDEF0};
  const oid_subid objid[] = {1, 3, 6, 1, 4, 1, 8072, 3, 2, 10, 99, 100};
  const float single = 1.0f;
  // 300 bytes need a length of two octets (82 01 2C), so this value also exercises long-form
  // lengths on a primitive element.
  const std::string long_text(300, 's');
  for (int command : {SNMP_MSG_GET, SNMP_MSG_SET, SNMP_MSG_RESPONSE, SNMP_MSG_GETBULK}) {
    // 0 covers an empty binding list and 60 runs ten times through the six value kinds below. A
    // count of 3 reaches only the first three kinds.
    for (int count : {0, 1, 3, 60}) {
      pdu_record* pdu = NewPdu(command, SNMP_VERSION_2c);
      // GETBULK reuses these two fields: error_status carries the non-repeaters and error_index
      // the maximum repetitions. The build refuses negative values in them, so they are set
      // explicitly.
      if (command == SNMP_MSG_GETBULK) {
        pdu->error_status = 1;
        pdu->error_index = 10;
      }
      for (int i = 0; i < count; ++i) {
        switch (i % 6) {
          case 0:
            EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x41, &counter, 4), nullptr);
            break;
          case 1:
            EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x46, &big, 8), nullptr);
            break;
          case 2:
            EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x06, objid, sizeof objid),
                      nullptr);
            break;
          case 3:
            EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x78, &single, 4), nullptr);
            break;
          case 4:
            EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x04, long_text.data(),
                                            long_text.size()),
                      nullptr);
            break;
          default:
            EXPECT_NE(snmp_pdu_append_null(pdu, kSysDescr.data(), 9), nullptr);
        }
      }
      SetReverse(true);
      // The default buffer of 2048 bytes is kept on purpose. With 60 bindings the ten long strings
      // alone take 3000 bytes, so the reverse build succeeds only by enlarging the buffer. The
      // forward build below gets 65536 bytes up front instead.
      Bytes reverse = Encode(pdu);
      SetReverse(false);
      Bytes forward = Encode(pdu, nullptr, 65536);
      ASSERT_FALSE(reverse.empty());
      ASSERT_FALSE(forward.empty());
      LengthForms reverse_forms, forward_forms;
      const std::string a = Structure(reverse.data(), reverse.size(), &reverse_forms);
      const std::string b = Structure(forward.data(), forward.size(), &forward_forms);
      // Needed before the comparison means anything: two malformed messages would both give an
      // empty text and compare equal.
      EXPECT_FALSE(a.empty());
      EXPECT_EQ(a, b) << "command " << command << " with " << count;
      EXPECT_TRUE(reverse_forms.all_minimal);
      EXPECT_TRUE(forward_forms.constructed_all_four_octet);
      snmp_pdu_release(pdu);
    }
  }
}

TEST_F(MessageTest, ReverseEncodingKeepsListOrderThroughTheWindow) {
  // The counts lie one below, at and one above 50 and 100, with 1 and 250 further out, so an order
  // mistake that appears only where the encoder moves on to another stretch of fifty bindings is
  // caught.
  for (int count : {1, 49, 50, 51, 99, 100, 101, 120, 250}) {
    pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_2c);
    AppendInts(pdu, count);
    g_logs.clear();
    Bytes message = Encode(pdu);
    ASSERT_FALSE(message.empty()) << count;
    pdu_record* decoded = nullptr;
    ASSERT_EQ(Decode(message, &decoded), 0) << count;
    // AppendInts stored 0 to count - 1, so the decoded values have to count upwards. A list built
    // backwards would start with count - 1.
    std::vector<std::int32_t> expected(count);
    for (int i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(IntValues(decoded), expected) << count;
    snmp_pdu_release(decoded);
    snmp_pdu_release(pdu);
  }
}

TEST_F(MessageTest, PerCommandChecksRefuseWhatTheVersionCannotCarry) {
  // In this table -1 stands for a field that was not set. The first GETBULK row with both fields
  // at -1 expects the repetitions error, which pins the order of the checks; once the repetitions
  // are valid, as with 5, the non-repeaters are reported.
  struct Case {
    const char* what;
    int version;
    int command;
    int error_status;
    int error_index;
    int library_error;
  } cases[] = {
      {"bulk in v1", SNMP_VERSION_1, SNMP_MSG_GETBULK, 0, 10, SNMPERR_V2_IN_V1},
      {"bulk repetitions first", SNMP_VERSION_2c, SNMP_MSG_GETBULK, -1, -1,
       SNMPERR_BAD_REPETITIONS},
      {"bulk non-repeaters", SNMP_VERSION_2c, SNMP_MSG_GETBULK, -1, 5, SNMPERR_BAD_REPEATERS},
      {"inform in v1", SNMP_VERSION_1, SNMP_MSG_INFORM, -1, -1, SNMPERR_V2_IN_V1},
      {"trap2 in v1", SNMP_VERSION_1, SNMP_MSG_TRAP2, -1, -1, SNMPERR_V2_IN_V1},
      {"v1 trap in v2c", SNMP_VERSION_2c, SNMP_MSG_TRAP, 0, 0, SNMPERR_V1_IN_V2},
      {"report", SNMP_VERSION_2c, SNMP_MSG_REPORT, 0, 0, SNMPERR_UNKNOWN_PDU},
      {"unknown type", SNMP_VERSION_2c, 0xA9, 0, 0, SNMPERR_UNKNOWN_PDU},
      {"bad version", 2, SNMP_MSG_GET, -1, -1, SNMPERR_BAD_VERSION},
      {"unset version", -1, SNMP_MSG_GET, -1, -1, SNMPERR_BAD_VERSION},
  };
  for (const Case& c : cases) {
    pdu_record* pdu = NewPdu(c.command, c.version);
    pdu->error_status = c.error_status;
    pdu->error_index = c.error_index;
    // Starts at the opposite of the expected result, so a build that left it unwritten would not
    // pass as a refusal.
    int rc = 0;
    EXPECT_TRUE(Encode(pdu, &rc).empty());
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(session_.library_error, c.library_error) << c.what;
    snmp_pdu_release(pdu);
  }
}

TEST_F(MessageTest, AcceptedCommandsEncodeInBothCommunityVersions) {
  struct Case {
    int version;
    int command;
  } cases[] = {
      {SNMP_VERSION_1, SNMP_MSG_GET},      {SNMP_VERSION_1, SNMP_MSG_GETNEXT},
      {SNMP_VERSION_1, SNMP_MSG_SET},      {SNMP_VERSION_1, SNMP_MSG_RESPONSE},
      {SNMP_VERSION_2c, SNMP_MSG_INFORM},  {SNMP_VERSION_2c, SNMP_MSG_TRAP2},
      {SNMP_VERSION_2c, SNMP_MSG_GETBULK},
  };
  for (const Case& c : cases) {
    pdu_record* pdu = NewPdu(c.command, c.version);
    // Zero is accepted for both fields, while the -1 of the refusing test is not. The assignment
    // sets non-repeaters and repetitions in one go.
    if (c.command == SNMP_MSG_GETBULK) pdu->error_status = pdu->error_index = 0;
    EXPECT_NE(snmp_pdu_append_null(pdu, kSysDescr.data(), 9), nullptr);
    int rc = -1;
    Bytes message = Encode(pdu, &rc);
    EXPECT_EQ(rc, 0) << c.command;
    pdu_record* decoded = nullptr;
    // -1 lets the session accept either community version. It stays in force for the later rows,
    // which works because the build goes by the version of the PDU.
    session_.version = -1;
    ASSERT_EQ(Decode(message, &decoded), 0);
    EXPECT_EQ(decoded->command, c.command);
    EXPECT_EQ(decoded->version, c.version);
    EXPECT_EQ(decoded->request_id, 0x1234);
    // Masks out one flag and expects it for RESPONSE alone, so both a missing mark on responses
    // and a stray one on requests are noticed.
    EXPECT_EQ(decoded->flags & PDU_FLAG_RESPONSE_PDU,
              c.command == SNMP_MSG_RESPONSE ? PDU_FLAG_RESPONSE_PDU : 0u);
    snmp_pdu_release(decoded);
    snmp_pdu_release(pdu);
  }
}

TEST_F(MessageTest, V1TrapGetsRequestIdOneAndTheDefaultEnterprise) {
  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    pdu_record* pdu = NewPdu(SNMP_MSG_TRAP, SNMP_VERSION_1);
    // A v1 trap is not answered, so the build has to take this flag away again; the check after
    // encoding looks for exactly that.
    pdu->flags |= PDU_FLAG_EXPECT_RESPONSE;
    pdu->trap_type = 6;
    pdu->specific_type = 17;
    // Above 2147483647, so a time tick value handled as a signed 32-bit number anywhere on the way
    // would come back wrong.
    pdu->time = 4000000000u;
    const unsigned char address[4] = {192, 168, 0, 1};
    std::memcpy(pdu->agent_address, address, 4);
    EXPECT_NE(snmp_pdu_append_null(pdu, kSysDescr.data(), 9), nullptr);
    int rc = -1;
    Bytes message = Encode(pdu, &rc);
    ASSERT_EQ(rc, 0);
    // A v1 trap has no request ID on the wire, so this can be checked only on the PDU that was
    // encoded. The 0x1234 from NewPdu has to be replaced by 1.
    EXPECT_EQ(pdu->request_id, 1);
    EXPECT_EQ(pdu->flags & PDU_FLAG_EXPECT_RESPONSE, 0u);
    ASSERT_EQ(pdu->enterprise_length, 9u);
    const oid_subid expected[] = {1, 3, 6, 1, 4, 1, 3, 1, 1};
    // snmp_oid_equal answers 0 for equal names, in the manner of memcmp, so the comparison is
    // against 0 and not against true.
    EXPECT_EQ(snmp_oid_equal(pdu->enterprise, 9, expected, 9), 0);

    pdu_record* decoded = nullptr;
    session_.version = SNMP_VERSION_1;
    ASSERT_EQ(Decode(message, &decoded), 0);
    EXPECT_EQ(decoded->command, SNMP_MSG_TRAP);
    EXPECT_EQ(snmp_oid_equal(decoded->enterprise, decoded->enterprise_length, expected, 9), 0);
    EXPECT_EQ(std::memcmp(decoded->agent_address, address, 4), 0);
    EXPECT_EQ(decoded->trap_type, 6);
    EXPECT_EQ(decoded->specific_type, 17);
    EXPECT_EQ(decoded->time, 4000000000u);
    ASSERT_NE(decoded->variables, nullptr);
    snmp_pdu_release(decoded);
    snmp_pdu_release(pdu);
  }
}

TEST_F(MessageTest, CommunityComesFromTheSessionExceptForResponses) {
  // Neither NewPdu nor this test gives the response a community. The session has "public", so an
  // empty community in the message shows that the session's one was not borrowed.
  pdu_record* pdu = NewPdu(SNMP_MSG_RESPONSE, SNMP_VERSION_2c);
  pdu->flags |= PDU_FLAG_EXPECT_RESPONSE;
  Bytes message = Encode(pdu);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(pdu->community, nullptr);
  // An empty community on the wire, and the assertion about the flag.
  EXPECT_EQ(message[5], 0x04);
  // The short message starts 30 LL 02 01 01, which places the community element at offset 5, and
  // 04 00 there is a string of no bytes. These offsets hold for a one-octet outer length, as the
  // reverse direction writes it.
  EXPECT_EQ(message[6], 0x00);
  ASSERT_FALSE(g_logs.empty());
  EXPECT_THAT(g_logs[0].second, HasSubstr("tavrik_assert x failed "));
  snmp_pdu_release(pdu);

  // A request does take its community from the session. With a length of 0 the pointer in the PDU
  // has to stay null instead of referring to an empty copy.
  session_.community_length = 0;
  pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_2c);
  message = Encode(pdu);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(pdu->community, nullptr);
  EXPECT_EQ(pdu->community_length, 0u);
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, RunningOutOfRoomIsAnUnknownBuildFailure) {
  SetReverse(false);
  pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_2c);
  AppendInts(pdu, 10);
  int rc = 0;
  // Ten bindings take 17 bytes each in the forward form (4 header, 10 name, 3 value), so 170 bytes
  // cannot fit into 40. Forward building is expected to fail here, where a reverse build would
  // enlarge its buffer.
  EXPECT_TRUE(Encode(pdu, &rc, 40).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(session_.library_error, SNMPERR_BAD_ASN1_BUILD);
  EXPECT_TRUE(Logged("snmp_build: unknown failure"));
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, EveryValueKindSurvivesARoundTrip) {
  struct Value {
    std::uint8_t type;
    Bytes bytes;
  };
  // Takes the bytes of a value as they lie in memory, because that is how a binding stores
  // numbers. The expectation is therefore in host byte order, not in the order used on the wire.
  auto raw = [](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return Bytes(b, b + n);
  };
  // Written as -2147483647 - 1 because 2147483648 does not fit into an int, so its negation would
  // not be an int constant.
  const std::int32_t ints[] = {-5, 2147483647, -2147483647 - 1, 0};
  // 128 is here because its top bit is set within one octet: as a BER integer it needs the content
  // 00 80 to stay positive. 4294967295 needs five content octets for the same reason.
  const std::uint32_t uints[] = {4294967295u, 0, 128, 123456};
  const counter64 wide[] = {{0, 0}, {1, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 1}};
  const float single = -1.5f;
  const double dbl = 1e300;
  const oid_subid small_oid[] = {1, 3, 6, 1, 4, 1, 8072};
  // Forty sub-identifiers, nearly all above 4000000000, so each of those takes five octets on the
  // wire. In memory they take 160 bytes, more than fits inside the binding. The first two are set
  // to 1 and 3 afterwards, since they share one octet.
  std::vector<oid_subid> big_oid(40);
  for (std::size_t i = 0; i < big_oid.size(); ++i) {
    big_oid[i] = i < 2 ? 1 : static_cast<oid_subid>(4000000000u + i);
  }
  big_oid[0] = 1;
  big_oid[1] = 3;
  std::vector<Value> values;
  for (std::int32_t v : ints) values.push_back({0x02, raw(&v, 4)});
  for (std::uint8_t t : std::initializer_list<std::uint8_t>{0x41, 0x42, 0x43, 0x47}) {
    for (std::uint32_t v : uints) values.push_back({t, raw(&v, 4)});
  }
  for (std::uint8_t t : std::initializer_list<std::uint8_t>{0x46, 0x76, 0x7A, 0x7B}) {
    for (const counter64& v : wide) values.push_back({t, raw(&v, 8)});
  }
  values.push_back({0x78, raw(&single, 4)});
  values.push_back({0x79, raw(&dbl, 8)});
  // 39 and 40 bytes lie on the two sides of the size up to which the decoder keeps a value inside
  // the binding, and 300 needs a length of two octets.
  for (std::size_t length : {0u, 5u, 39u, 40u, 300u}) {
    for (std::uint8_t t : std::initializer_list<std::uint8_t>{0x04, 0x44, 0x45}) {
      values.push_back({t, Bytes(length, static_cast<unsigned char>('a' + t % 7))});
    }
  }
  values.push_back({0x40, {10, 0, 0, 1}});
  values.push_back({0x03, {0x04, 0xF0}});
  values.push_back({0x06, raw(small_oid, sizeof small_oid)});
  values.push_back({0x06, raw(big_oid.data(), big_oid.size() * 4)});
  for (std::uint8_t t : std::initializer_list<std::uint8_t>{0x05, 0x80, 0x81, 0x82}) {
    values.push_back({t, {}});
  }

  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    pdu_record* pdu = NewPdu(SNMP_MSG_RESPONSE, SNMP_VERSION_2c);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The last sub-identifier is the index into values, so each decoded binding can be matched
      // with its source and a shifted list is noticed at once.
      oid_subid name[] = {1, 3, 6, 1, 4, 1, 99, static_cast<oid_subid>(i)};
      varbind* v = snmp_pdu_append_value(pdu, name, 8, values[i].type, nullptr, 0);
      ASSERT_NE(v, nullptr);
      // Store the wire form directly: the 64-bit kinds not covered by the
      // assignment rules (0x76) included.
      if (!values[i].bytes.empty()) {
        // Only values larger than the built-in buffer get a block of their own. Smaller ones rely
        // on the append call having left v->value pointing at usable room, so the copy below must
        // not run for kinds whose pointer is null.
        if (values[i].bytes.size() > VARBIND_VALUE_BUFFER_SIZE) {
          v->value = static_cast<unsigned char*>(std::malloc(values[i].bytes.size()));
        }
        std::memcpy(v->value, values[i].bytes.data(), values[i].bytes.size());
        v->value_length = static_cast<std::uint32_t>(values[i].bytes.size());
      } else if (values[i].type == 0x05 || values[i].type >= 0x80) {
        // The kinds without content (NULL and the three exception values) get a null value
        // pointer. Strings of length zero keep the pointer they were given, so both ways of being
        // empty pass through the encoder.
        v->value = nullptr;
      }
    }
    Bytes message = Encode(pdu, nullptr, 65536);
    ASSERT_FALSE(message.empty()) << snmp_error_text(session_.library_error);
    pdu_record* decoded = nullptr;
    ASSERT_EQ(Decode(message, &decoded), 0) << ErrorText();
    std::size_t i = 0;
    for (const varbind* v = decoded->variables; v != nullptr; v = v->next, ++i) {
      ASSERT_LT(i, values.size());
      EXPECT_EQ(v->type, values[i].type) << i;
      EXPECT_EQ(v->name_length, 8u);
      EXPECT_EQ(v->name[7], i);
      // Has to stop the test on a mismatch, because the hex comparison after it reads value_length
      // bytes from the decoded value.
      ASSERT_EQ(v->value_length, values[i].bytes.size()) << i << " type " << int{v->type};
      if (!values[i].bytes.empty()) {
        EXPECT_EQ(hex_digits(v->value, v->value_length), hex_digits(values[i].bytes)) << i;
      }
    }
    // The loop ends at the shorter list without complaint, so the final count has to be compared
    // to notice missing bindings.
    EXPECT_EQ(i, values.size());
    snmp_pdu_release(decoded);
    snmp_pdu_release(pdu);
  }
}

// ---- Community decoding -----------------------------------------------------

TEST_F(MessageTest, SessionVersionMustMatchTheMessage) {
  const Bytes message = community_message(
      1, "public", pdu_body(0xA2, 5, 0, 0, binding(object_id(kSysDescr), tlv(0x05, {}))));
  // The message carries version number 1, which is SNMPv2c, while the session is fixed to SNMPv1.
  // The decoder has to refuse the mismatch although the message itself is well formed.
  session_.version = SNMP_VERSION_1;
  EXPECT_NE(Decode(message, nullptr), 0);
  EXPECT_EQ(session_.library_error, SNMPERR_BAD_VERSION);
  session_.version = -1;
  pdu_record* pdu = nullptr;
  // With the session version at -1 the same bytes are accepted, and the version found in the
  // message decides the security model stored in the PDU.
  EXPECT_EQ(Decode(message, &pdu), 0);
  EXPECT_EQ(pdu->version, SNMP_VERSION_2c);
  EXPECT_EQ(pdu->security_model, SNMP_SEC_MODEL_SNMPv2c);
  EXPECT_EQ(pdu->security_level, SNMP_SEC_LEVEL_NOAUTH);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pdu->community), pdu->community_length), "public");
  EXPECT_NE(pdu->transaction_id, 0);
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, UnreadableAndUnsupportedVersions) {
  session_.version = -1;
  const std::uint32_t parse_errors = snmp_statistic_get(STAT_SNMPINASNPARSEERRS);
  // The outer tag is 31 instead of 30, so the version cannot be read at all. That counts as a
  // parse error and not as an unsupported version.
  EXPECT_NE(Decode(from_hex("31030201 00"), nullptr), 0);
  EXPECT_EQ(session_.library_error, SNMPERR_BAD_VERSION);
  EXPECT_EQ(ErrorText(), "Bad version specified (error parsing snmp message version)");
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINASNPARSEERRS), parse_errors + 1);

  // Version 2 can be read but is not supported, so only the bad-version counter moves. The parse
  // error counter is checked again to show that it stays at its former value.
  EXPECT_NE(Decode(community_message(2, "x", pdu_body(0xA2, 1, 0, 0, {})), nullptr), 0);
  EXPECT_EQ(ErrorText(), "Bad version specified (unsupported snmp message version)");
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINBADVERSIONS), 1u);
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINASNPARSEERRS), parse_errors + 1);

  // A negative version moves both counters, unlike the readable but unsupported 2 above.
  EXPECT_NE(Decode(community_message(-7, "x", pdu_body(0xA2, 1, 0, 0, {})), nullptr), 0);
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINBADVERSIONS), 2u);
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINASNPARSEERRS), parse_errors + 2);
}

TEST_F(MessageTest, MessageVersionIsReadFromTheHeader) {
  // The pairs mark what the peek at the header depends on: a version alone is enough, as {3}
  // shows, but the outer tag has to be 30, the version an integer, and the outer length covered by
  // the data. In 30 05 02 01 01 five bytes are claimed and three follow.
  const std::pair<Bytes, int> cases[] = {
      {community_message(0, "p", {}), 0},
      {community_message(1, "p", {}), 1},
      {tlv(0x30, integer(3)), 3},
      {tlv(0x30, octets("3")), SNMPERR_BAD_VERSION},
      {tlv(0x31, integer(1)), SNMPERR_BAD_VERSION},
      {from_hex("3005020101"), SNMPERR_BAD_VERSION},
      {{}, SNMPERR_BAD_VERSION},
  };
  for (const auto& [message, version] : cases) {
    // The spare byte keeps the allocation non-empty for the empty message. The length passed on is
    // still the true one.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[message.size() + 1]);
    if (!message.empty()) std::memcpy(copy.get(), message.data(), message.size());
    EXPECT_EQ(message_version_parse(copy.get(), message.size()), version) << hex_digits(message);
  }
}

TEST_F(MessageTest, AuthenticatorHookCanRefuseTheCommunity) {
  // The hook is a lambda without captures, so it can reach this string only if it has static
  // storage.
  static std::string seen;
  session_.version = -1;
  session_.authenticator = [](unsigned char* data, std::size_t*, unsigned char* community,
                              std::size_t length) -> unsigned char* {
    seen.assign(reinterpret_cast<char*>(community), length);
    // Returning null refuses the message, and returning a data pointer lets decoding go on from
    // there.
    return seen == "secret" ? data : nullptr;
  };
  const Bytes bindings = binding(object_id(kSysDescr), tlv(0x05, {}));
  EXPECT_EQ(Decode(community_message(1, "secret", pdu_body(0xA2, 1, 0, 0, bindings)), nullptr), 0);
  EXPECT_NE(Decode(community_message(1, "guess", pdu_body(0xA2, 1, 0, 0, bindings)), nullptr), 0);
  EXPECT_EQ(seen, "guess");
  EXPECT_EQ(session_.library_error, SNMPERR_AUTHENTICATION_FAILURE);
}

TEST_F(MessageTest, AuthenticatorHookThatSkipsUncountedBytesStaysInsideTheMessage) {
  session_.version = -1;
  // The hook steps over a three-byte header of its own but leaves the count.
  session_.authenticator = [](unsigned char* data, std::size_t*, unsigned char*,
                              std::size_t) -> unsigned char* { return data + 3; };
  // Behind those bytes a PDU whose elements each claim three bytes more
  // than the message holds; only the uncounted bytes would make them fit.
  auto claim_more = [](unsigned char tag, const Bytes& content) {
    // Writes a length three greater than the content that follows. All levels do this, so the
    // elements agree with one another and only the end of the message gives them away.
    return cat({{tag, static_cast<unsigned char>(content.size() + 3)}, content});
  };
  const Bytes binding = claim_more(0x30, cat({object_id(kSysDescr), {0x04, 0x03}}));
  // The PDU occupies 27 bytes but claims 28 of content after its 2 header bytes, 30 in all. Once
  // the hook has skipped three uncounted bytes, a stale count of 30 would make that fit exactly,
  // so the decoder has to measure against the real end of the message.
  const Bytes pdu =
      claim_more(0xA0, cat({integer(5), integer(0), integer(0), claim_more(0x30, binding)}));
  EXPECT_NE(Decode(tlv(0x30, cat({integer(1), octets("p"), {0, 0, 0}, pdu})), nullptr), 0);
}

TEST_F(MessageTest, BadPduTypeIsLoggedAndCounted) {
  session_.version = -1;
  // A9 lies just past the range of PDU tags handled here. The bindings are empty and the rest is
  // well formed, so the tag is the only reason to refuse.
  EXPECT_NE(Decode(community_message(1, "p", pdu_body(0xA9, 1, 0, 0, {})), nullptr), 0);
  EXPECT_EQ(session_.library_error, SNMPERR_BAD_PARSE);
  EXPECT_TRUE(Logged("Bad PDU type received: 0xa9\n"));
  EXPECT_GE(snmp_statistic_get(STAT_SNMPINASNPARSEERRS), 1u);
}

TEST_F(MessageTest, ByteValuesBelowFortyStayInTheBinding) {
  session_.version = -1;
  const Bytes bindings = cat({binding(object_id(kSysDescr), octets(std::string(39, 'a'))),
                              binding(object_id(kSysDescr), octets(std::string(40, 'b')))});
  pdu_record* pdu = nullptr;
  ASSERT_EQ(Decode(community_message(1, "p", pdu_body(0xA2, 1, 0, 0, bindings)), &pdu), 0);
  const varbind* first = pdu->variables;
  const varbind* second = first->next;
  // The two strings differ by one byte and show the limit: 39 bytes stay in value_buffer, 40 go
  // into a separate block. Code that moves the limit has to move this test as well.
  EXPECT_EQ(first->value, first->value_buffer);
  EXPECT_EQ(first->value_length, 39u);
  EXPECT_NE(second->value, second->value_buffer);
  EXPECT_EQ(second->value_length, 40u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second->value), 40), std::string(40, 'b'));
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, UnknownValueTagDoesNotStopTheList) {
  session_.version = -1;
  const Bytes bindings = cat({binding(object_id(kSysDescr), integer(1)),
                              binding(object_id(kSysDescr), tlv(0x48, {1, 2, 3})),
                              binding(object_id(kSysDescr), integer(3))});
  pdu_record* pdu = nullptr;
  // Decoding reports a failure and still delivers all three bindings, so the PDU is examined after
  // a nonzero result. The log prints the tag in hexadecimal, hence 48.
  EXPECT_NE(Decode(community_message(1, "p", pdu_body(0xA2, 1, 0, 0, bindings)), &pdu), 0);
  EXPECT_TRUE(Logged("bad type returned (48)\n"));
  // IntValues reads the middle binding as an integer too, although its type is unknown, so only
  // the size and the last entry are checked.
  ASSERT_EQ(IntValues(pdu).size(), 3u);
  EXPECT_EQ(IntValues(pdu)[2], 3);
  EXPECT_EQ(pdu->variables->next->type, 0x48);
  EXPECT_EQ(pdu->variables->next->value_length, 3u);
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, DamagedValuesKeepTagLengthAndReceivedBytes) {
  session_.version = -1;
  // Each: the value element, whether it is damaged. The list goes on past
  // every damaged one.
  const struct {
    // The object identifier rows turn on seven bits per octet. 90 80 80 80 00 gives 16 << 28 =
    // 2^32, one too many for 32 bits, while 8F FF FF FF 7F gives 2^32 - 1. The row of 129 octets
    // yields 130 sub-identifiers because the first octet stands for two.
    Bytes element;
    bool damaged;
  } cases[] = {
      {tlv(0x02, {1, 2, 3, 4, 5, 6}), true},  // INTEGER of 6 octets
      {tlv(0x41, {}), true},                  // Counter32 without content
      {tlv(0x41, {0x80}), false},             // unusual but decodable
      {tlv(0x03, {}), true},                  // BIT STRING without its first octet
      {tlv(0x04, {}), false},                 // empty OCTET STRING
      {tlv(0x46, Bytes(60, 1)), true},        // Counter64 of 60 octets
      {tlv(0x40, {1, 2, 3, 4, 5}), true},     // IpAddress of 5 octets
      {tlv(0x40, {1, 2, 3}), true},           // and of 3
      {tlv(0x40, {10, 0, 0, 1}), false},      // a true address
      {tlv(0x06, {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}), true},   // sub-identifier of 33 bits
      {tlv(0x06, {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), false},  // 2^32 - 1 still fits
      {tlv(0x06, {0x2B, 0x06, 0x81}), true},  // cut short inside a sub-identifier
      {tlv(0x06, Bytes(129, 0x01)), true},    // 130 sub-identifiers
      {tlv(0x06, {0x00}), false},             // 0.0
  };
  Bytes list;
  // Puts all cases into one message, so a damaged value that threw the decoder off its position
  // would spoil the rows after it.
  for (const auto& c : cases) list = cat({list, binding(object_id(kSysDescr), c.element)});
  pdu_record* pdu = nullptr;
  // Unlike an unknown tag, a damaged value does not make decoding fail. The mark on the binding is
  // the only sign of it.
  EXPECT_EQ(Decode(community_message(1, "p", pdu_body(0xA2, 1, 0, 0, list)), &pdu), 0);
  std::size_t i = 0;
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next, ++i) {
    ASSERT_LT(i, std::size(cases));
    const Bytes& element = cases[i].element;
    EXPECT_EQ(v->type, element[0]) << i;
    EXPECT_EQ(v->damaged != 0, cases[i].damaged) << i;
    if (!cases[i].damaged) continue;
    // The content as received, whatever its size.
    const std::size_t header = element[1] < 0x80 ? 2 : 2 + (element[1] & 0x7F);
    ASSERT_EQ(v->value_length, element.size() - header) << i;
    ASSERT_NE(v->value, nullptr);
    EXPECT_EQ(Bytes(v->value, v->value + v->value_length),
              Bytes(element.begin() + static_cast<long>(header), element.end()))
        << i;
  }
  // Shows that the list did not end early at a damaged value.
  EXPECT_EQ(i, std::size(cases));
  // A copy keeps the mark; a new value clears it.
  pdu_record* copy = snmp_pdu_copy(pdu);
  ASSERT_NE(copy, nullptr);
  // The first binding comes from the six-octet INTEGER, so it is marked damaged. Assigning a
  // regular 4-byte integer to the copy has to clear the mark, which makes the value usable again.
  EXPECT_NE(copy->variables->damaged, 0);
  const std::int32_t one = 1;
  EXPECT_EQ(snmp_varbind_assign(copy->variables, &one, sizeof one), 0);
  EXPECT_EQ(copy->variables->damaged, 0);
  snmp_pdu_release(copy);
  snmp_pdu_release(pdu);
}

// ---- Hostile input -------------------------------------------------------------

TEST_F(MessageTest, EveryTruncationFailsInsideTheBuffer) {
  pdu_record* pdu = NewPdu(SNMP_MSG_RESPONSE, SNMP_VERSION_2c);
  AppendInts(pdu, 3);
  const std::string text(50, 't');
  EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x04, text.data(), text.size()),
            nullptr);
  const Bytes message = Encode(pdu);
  snmp_pdu_release(pdu);
  ASSERT_FALSE(message.empty());
  // Runs the cuts with a session that accepts either version and with one fixed to SNMPv2c, since
  // the version setting changes how decoding begins.
  for (int version : {-1, 1}) {
    session_.version = version;
    // Stops one short of the full size, so each prefix from empty to one byte missing is tried and
    // the complete message is not.
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
      EXPECT_NE(Decode(Bytes(message.begin(), message.begin() + cut), nullptr), 0) << cut;
      EXPECT_NE(session_.library_error, 0);
    }
  }
}

TEST_F(MessageTest, HostileHeadersGiveTheirDetails) {
  struct Case {
    const char* what;
    Bytes message;
    int version;
    int library_error;
    // Null where only the error number is checked. In the first row the data is eight bytes long
    // and claims 0x7f = 127 bytes after a 2-byte header, which explains the numbers in its text.
    const char* detail;
  } cases[] = {
      {"outer length past the data", from_hex("307f020101040170"), 1, SNMPERR_BAD_PARSE,
       "message overflow: 127 len + 2 delta > 8 len"},
      {"five length octets", from_hex("30850000000010020101"), 1, SNMPERR_BAD_PARSE,
       "data length 5 > 4 not supported"},
      {"indefinite length", from_hex("3080020101"), 1, SNMPERR_BAD_PARSE,
       "indefinite length not supported"},
      {"wrong outer tag", tlv(0x31, cat({integer(1), octets("p"), pdu_body(0xA0, 1, 0, 0, {})})), 1,
       SNMPERR_BAD_PARSE, "header type 31: s/b 30"},
      {"wrong binding list tag",
       community_message(1, "p",
                         tlv(0xA2, cat({integer(1), integer(0), integer(0), tlv(0x31, {})}))),
       1, SNMPERR_BAD_PARSE, "header type 31: s/b 30"},
      {"binding name not an identifier",
       community_message(1, "p", pdu_body(0xA2, 1, 0, 0, binding(octets("x"), integer(1)))), 1,
       SNMPERR_BAD_PARSE, nullptr},
      {"value past its binding",
       community_message(
           1, "p",
           pdu_body(0xA2, 1, 0, 0, tlv(0x30, cat({object_id(kSysDescr), from_hex("0405aa")})))),
       1, SNMPERR_BAD_PARSE, "No header for value"},
      {"multi-octet tag", from_hex("3f0100"), 1, SNMPERR_BAD_PARSE, "can't process ID >= 30"},
  };
  for (const Case& c : cases) {
    session_.version = c.version;
    EXPECT_NE(Decode(c.message, nullptr), 0) << c.what;
    EXPECT_EQ(session_.library_error, c.library_error) << c.what;
    if (c.detail != nullptr) {
      EXPECT_THAT(ErrorText(), HasSubstr(c.detail)) << c.what;
    }
  }
}

TEST_F(MessageTest, TenThousandBindingsDecodeInOrder) {
  Bytes bindings;
  for (int i = 0; i < 10000; ++i) {
    // Name and value both carry i, and the growing numbers make the encoded bindings differ in
    // length, so the decoder cannot rely on a constant step.
    const Bytes b = binding(object_id({1, 3, static_cast<oid_subid>(i)}), integer(i));
    // Appends in place. Rebuilding the list with cat for each binding would copy everything
    // gathered so far ten thousand times.
    bindings.insert(bindings.end(), b.begin(), b.end());
  }
  session_.version = -1;
  pdu_record* pdu = nullptr;
  ASSERT_EQ(Decode(community_message(1, "p", pdu_body(0xA2, 1, 0, 0, bindings)), &pdu), 0);
  std::vector<std::int32_t> values = IntValues(pdu);
  ASSERT_EQ(values.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(values[i], i);
  // The reverse encoder carries them back in the same order.
  pdu->command = SNMP_MSG_GET;
  // The decoded response is turned into a request so that the build takes the community from the
  // session. The bindings are reused as they are.
  pdu->version = SNMP_VERSION_2c;
  // Starts with the default 2048 bytes, so this also needs the reverse build to enlarge its buffer
  // many times over without losing the order.
  Bytes again = Encode(pdu);
  // The pointer is about to be overwritten by the next Decode, so the first PDU has to be released
  // before that.
  snmp_pdu_release(pdu);
  ASSERT_FALSE(again.empty());
  ASSERT_EQ(Decode(again, &pdu), 0);
  EXPECT_EQ(IntValues(pdu), values);
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, LargestDatagramDecodesAndOneByteLessFails) {
  // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 bytes of UDP header.
  constexpr std::size_t kDatagram = 65507;
  Bytes message;
  // Approaches the wanted size from below. In this range each further payload byte lengthens the
  // message by exactly one, because the length fields keep their width, so the loop cannot step
  // over the target.
  for (std::size_t payload = kDatagram - 100; message.size() != kDatagram; ++payload) {
    message = community_message(
        1, "p",
        pdu_body(0xA2, 1, 0, 0, binding(object_id(kSysDescr), octets(std::string(payload, 'z')))));
    // Ends the loop if the size ever passed the target, since the loop condition alone tests only
    // for inequality and would go on.
    ASSERT_LE(message.size(), kDatagram);
  }
  session_.version = -1;
  pdu_record* pdu = nullptr;
  ASSERT_EQ(Decode(message, &pdu), 0);
  ASSERT_NE(pdu->variables, nullptr);
  EXPECT_GT(pdu->variables->value_length, 65000u);
  EXPECT_EQ(pdu->variables->value[pdu->variables->value_length - 1], 'z');
  snmp_pdu_release(pdu);
  // The length fields stay as they were, so the outer element now claims one byte more than there
  // is.
  message.pop_back();
  session_.version = SNMP_VERSION_2c;
  EXPECT_NE(Decode(message, nullptr), 0);
  EXPECT_THAT(ErrorText(), HasSubstr("message overflow"));
}

// ---- SNMPv3 through the stand-in model ---------------------------------------

Bytes V3Message(long long message_id, long long max_size, const Bytes& flags, long long model,
                const Bytes& params, const Bytes& scoped) {
  // Lays out version, header sequence, security parameters and scoped PDU. Flags are given as raw
  // bytes, so a test can send two of them, and params and scoped arrive already encoded. Nothing
  // is checked here, which lets the tests build headers the encoder would refuse.
  return tlv(0x30, cat({integer(3),
                        tlv(0x30, cat({integer(message_id), integer(max_size), tlv(0x04, flags),
                                       integer(model)})),
                        params, scoped}));
}

// Wraps a PDU with its context engine ID and context name in the plain, unencrypted form. An empty
// pdu produces a scoped PDU that ends after the context name.
Bytes Scoped(const std::string& context_engine, const std::string& context, const Bytes& pdu) {
  return tlv(0x30, cat({octets(context_engine), octets(context), pdu}));
}

class V3Test : public MessageTest {
 protected:
  void SetUp() override {
    // Has to come first: the base version rebuilds the session and would put the version back to
    // SNMPv2c.
    MessageTest::SetUp();
    session_.version = SNMP_VERSION_3;
  }
  // Builds a valid response that the header tests bend one field at a time. The default flags 05
  // combine authentication (01) with reportable (04), and the single value 42 shows that decoding
  // reached the bindings.
  Bytes GoodMessage(long long max_size = 1472, Bytes flags = {0x05}, long long model = 3) {
    return V3Message(99, max_size, flags, model, standin_params("ENGINE", "alice"),
                     Scoped("ENGINE", "ctx",
                            pdu_body(0xA2, 5, 0, 0, binding(object_id(kSysDescr), integer(42)))));
  }
};

TEST_F(V3Test, RequestRoundTripsInBothDirections) {
  // Indexed by the loop variable: entry 0 holds the forward structure, entry 1 the reverse one.
  // They are compared after the loop, once both exist.
  std::string structures[2];
  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
    AppendInts(pdu, 60);
    int rc = -1;
    Bytes message = Encode(pdu, &rc);
    ASSERT_EQ(rc, 0) << ErrorText();
    EXPECT_EQ(pdu->security_model, 3);
    EXPECT_EQ(pdu->security_level, SNMP_SEC_LEVEL_AUTHNOPRIV);
    LengthForms forms;
    structures[reverse] = Structure(message.data(), message.size(), &forms);
    EXPECT_FALSE(structures[reverse].empty());

    pdu_record* decoded = nullptr;
    ASSERT_EQ(Decode(message, &decoded), 0) << ErrorText();
    EXPECT_EQ(decoded->version, 3);
    EXPECT_EQ(decoded->command, SNMP_MSG_GET);
    EXPECT_EQ(decoded->message_id, 77);
    EXPECT_EQ(decoded->request_id, 0x1234);
    EXPECT_EQ(decoded->security_level, SNMP_SEC_LEVEL_AUTHNOPRIV);
    EXPECT_EQ(decoded->flags & PDU_FLAG_REPORTABLE, PDU_FLAG_REPORTABLE);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(decoded->security_name), decoded->security_name_length),
        "alice");
    // The session sets no context engine ID, so the security engine ID "ENGINE" has to appear in
    // its place.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded->context_engine_id),
                          decoded->context_engine_id_length),
              "ENGINE");
    EXPECT_EQ(decoded->context_name_length, 0u);
    // Decoding stores the sender's msgMaxSize as the limit for later replies. Here the session
    // reads its own message, so the value is its own receive_max_size.
    EXPECT_EQ(session_.send_max_size, 1472u);
    std::vector<std::int32_t> expected(60);
    for (int i = 0; i < 60; ++i) expected[i] = i;
    EXPECT_EQ(IntValues(decoded), expected);
    snmp_pdu_release(decoded);
    snmp_pdu_release(pdu);
  }
  EXPECT_EQ(structures[0], structures[1]);
}

TEST_F(V3Test, MessageFlagsFollowLevelAndCommand) {
  struct Case {
    // Level 1 sets no security bits, level 2 sets 01 and level 3 sets 01 and 02. Commands that
    // expect an answer add 04, so level 3 with INFORM gives 07. Levels outside 1 to 3, such as 0
    // and 7, are treated like level 1.
    int level, command;
    std::uint8_t flags;
  } cases[] = {
      {2, SNMP_MSG_GET, 0x05},     {3, SNMP_MSG_RESPONSE, 0x03}, {1, SNMP_MSG_REPORT, 0x00},
      {1, SNMP_MSG_GETBULK, 0x04}, {3, SNMP_MSG_INFORM, 0x07},   {2, SNMP_MSG_TRAP2, 0x01},
      {0, SNMP_MSG_SET, 0x04},     {7, SNMP_MSG_GETNEXT, 0x04},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snmpv3_message_flags(c.level, c.command), c.flags) << c.level << " " << c.command;
  }
  // And on the wire.
  pdu_record* pdu = NewPdu(SNMP_MSG_RESPONSE, SNMP_VERSION_3);
  // The PDU's own level has to win over the session's, which is authentication without privacy.
  pdu->security_level = 3;
  Bytes message = Encode(pdu);
  // The flags string 04 01 03 is followed directly by the integer 02 01 03 for model 3. Looking
  // for both together avoids a chance match elsewhere in the message.
  EXPECT_THAT(hex_digits(message), HasSubstr("040103"
                                             "020103"));
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, SessionFillsWhatThePduLacks) {
  // Already null after SetUp; repeated here because the result below depends on it.
  session_.context_engine_id = nullptr;
  pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
  ASSERT_FALSE(Encode(pdu).empty());
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(pdu->security_engine_id), pdu->security_engine_id_length),
      "ENGINE");
  // Without a context engine ID in the session, the security engine ID serves.
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(pdu->context_engine_id), pdu->context_engine_id_length),
      "ENGINE");
  // An empty context name is still a name: the pointer has to be set even though the length is 0.
  // A session without any context name pointer is refused in the next test.
  EXPECT_NE(pdu->context_name, nullptr);
  EXPECT_EQ(pdu->context_name_length, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pdu->security_name), pdu->security_name_length),
            "alice");
  EXPECT_EQ(pdu->error_status, 0);
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, MissingSessionFieldsAreRefused) {
  struct Case {
    const char* what;
    // Damages one session field per row. The last two rows leave the session alone, because there
    // the command itself is the reason for refusal.
    void (*spoil)(agent_session*);
    int command;
    int library_error;
  } cases[] = {
      {"no context", [](agent_session* s) { s->context_name = nullptr; }, SNMP_MSG_GET,
       SNMPERR_BAD_CONTEXT},
      {"no user", [](agent_session* s) { s->security_name_length = 0; }, SNMP_MSG_GET,
       SNMPERR_BAD_SEC_NAME},
      {"no level", [](agent_session* s) { s->security_level = 0; }, SNMP_MSG_GET,
       SNMPERR_BAD_SEC_LEVEL},
      {"v1 trap", [](agent_session*) {}, SNMP_MSG_TRAP, SNMPERR_V1_IN_V2},
      {"unknown type", [](agent_session*) {}, 0xB0, SNMPERR_UNKNOWN_PDU},
  };
  for (const Case& c : cases) {
    // Builds a fresh session for each row. Otherwise the damage done by an earlier row would
    // remain and hide the error this row is about.
    SetUp();
    c.spoil(&session_);
    pdu_record* pdu = NewPdu(c.command, SNMP_VERSION_3);
    int rc = 0;
    EXPECT_TRUE(Encode(pdu, &rc).empty());
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(session_.library_error, c.library_error) << c.what;
    snmp_pdu_release(pdu);
  }
}

TEST_F(V3Test, ReportIsEncodedInV3) {
  // The same command is refused for SNMPv2c in the per-command checks. In SNMPv3 it is valid, but
  // must not be marked reportable, or a report could call forth another one.
  pdu_record* pdu = NewPdu(SNMP_MSG_REPORT, SNMP_VERSION_3);
  int rc = -1;
  Bytes message = Encode(pdu, &rc);
  EXPECT_EQ(rc, 0);
  pdu_record* decoded = nullptr;
  ASSERT_EQ(Decode(message, &decoded), 0);
  EXPECT_EQ(decoded->command, SNMP_MSG_REPORT);
  EXPECT_EQ(decoded->flags & PDU_FLAG_REPORTABLE, 0u);
  EXPECT_EQ(decoded->error_status, 0);
  snmp_pdu_release(decoded);
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, ModelsWithoutEncodersAreReported) {
  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    for (int model : {9, 55}) {
      g_logs.clear();
      pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
      pdu->security_model = model;
      int rc = 0;
      EXPECT_TRUE(Encode(pdu, &rc).empty());
      EXPECT_EQ(session_.library_error, SNMPERR_BAD_ASN1_BUILD);
      // For the unregistered 55 the lookup fails before the direction matters, so both directions
      // log the same text. Model 9 is found, and the text names the encoder it lacks.
      const std::string expected =
          model == 55 ? "no such security service available: 55\n"
          : reverse   ? "security service 9 doesn't support reverse encoding.\n"
                      : "security service 9 doesn't support forward out encoding.\n";
      EXPECT_TRUE(Logged(expected)) << expected;
      snmp_pdu_release(pdu);
    }
  }
}

TEST_F(V3Test, ForwardMessageNeverExceedsTheMessageSize) {
  SetReverse(false);
  // 1400 bytes of text stay below 1472, but headers and security parameters push the message
  // beyond it. The buffer of 4096 bytes would have room, so the failure comes from the size limit
  // and not from the buffer.
  const std::string text(1400, 'w');
  pdu_record* pdu = NewPdu(SNMP_MSG_SET, SNMP_VERSION_3);
  EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x04, text.data(), text.size()),
            nullptr);
  int rc = 0;
  Bytes message = Encode(pdu, &rc, 4096);
  EXPECT_EQ(rc, -1);
  snmp_pdu_release(pdu);

  // The same value fits a reverse-built message, which has no such limit.
  SetReverse(true);
  pdu = NewPdu(SNMP_MSG_SET, SNMP_VERSION_3);
  EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x04, text.data(), text.size()),
            nullptr);
  message = Encode(pdu, &rc);
  // rc still holds -1 from the forward build, so a zero here can only come from the second one.
  EXPECT_EQ(rc, 0);
  EXPECT_GT(message.size(), 1472u);
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, HeaderFieldsAreChecked) {
  struct Case {
    const char* what;
    Bytes message;
    // Expected both as the return value of the decoder and as the session's error, which the loop
    // checks separately.
    int result;
    const char* detail;
    const char* log;
    // The statistic that must stand at exactly 1 afterwards. The rows distinguish unparsable
    // fields, illegal flag combinations, unknown models and unsupported versions, each with its
    // own counter.
    int counter;
  } cases[] = {
      {"max size 483", GoodMessage(483), SNMPERR_ASN_PARSE_ERR, nullptr,
       "Received bad msgMaxSize (483 < 484).\n", STAT_SNMPINASNPARSEERRS},
      {"privacy without authentication", GoodMessage(1472, {0x02}), SNMPERR_INVALID_MSG,
       "invalid message, illegal msgFlags", nullptr, STAT_SNMPINVALIDMSGS},
      {"two flag bytes", GoodMessage(1472, {0x04, 0x00}), SNMPERR_ASN_PARSE_ERR,
       "error parsing msgFlags", nullptr, STAT_SNMPINASNPARSEERRS},
      {"unknown model", GoodMessage(1472, {0x04}, 99), SNMPERR_UNKNOWN_SEC_MODEL, nullptr,
       "unknown security model: 99\n", STAT_SNMPUNKNOWNSECURITYMODELS},
      {"model zero", GoodMessage(1472, {0x04}, 0), SNMPERR_ASN_PARSE_ERR,
       "error parsing msgSecurityModel", nullptr, STAT_SNMPINASNPARSEERRS},
      {"negative message ID",
       V3Message(-4, 1472, {0x04}, 3, standin_params("E", "u"), Scoped("E", "", {})),
       SNMPERR_ASN_PARSE_ERR, nullptr, "Received bad msgID (-4 < 0).\n", STAT_SNMPINASNPARSEERRS},
      {"message ID as a string",
       tlv(0x30, cat({integer(3),
                      tlv(0x30, cat({octets("1"), integer(1472), octets("\x04"), integer(3)}))})),
       SNMPERR_ASN_PARSE_ERR, "error parsing msgID", nullptr, STAT_SNMPINASNPARSEERRS},
      {"version as a string",
       tlv(0x30, cat({octets("\x03"),
                      tlv(0x30, cat({integer(1), integer(1472), octets("\x04"), integer(3)}))})),
       SNMPERR_ASN_PARSE_ERR, "bad parse of version", nullptr, STAT_SNMPINASNPARSEERRS},
      {"an SNMPv3 layout claiming version 0",
       tlv(0x30, cat({integer(0),
                      tlv(0x30, cat({integer(1), integer(1472), octets("\x04"), integer(3)}))})),
       SNMPERR_BAD_VERSION, "unsupported snmp message version", nullptr, STAT_SNMPINBADVERSIONS},
      {"max size as a string",
       tlv(0x30, cat({integer(3),
                      tlv(0x30, cat({integer(1), octets("1472"), octets("\x04"), integer(3)}))})),
       SNMPERR_ASN_PARSE_ERR, "error parsing msgMaxSize", nullptr, STAT_SNMPINASNPARSEERRS},
      {"model as a string",
       tlv(0x30, cat({integer(3),
                      tlv(0x30, cat({integer(1), integer(1472), octets("\x04"), octets("3")}))})),
       SNMPERR_ASN_PARSE_ERR, "error parsing msgSecurityModel", nullptr, STAT_SNMPINASNPARSEERRS},
      {"broken PDU",
       V3Message(1, 1472, {0x04}, 3, standin_params("E", "u"),
                 Scoped("E", "", tlv(0xA2, cat({integer(1), integer(0)})))),
       SNMPERR_ASN_PARSE_ERR, "error parsing PDU", nullptr, STAT_SNMPINASNPARSEERRS},
      {"no PDU after the context name",
       V3Message(1, 1472, {0x04}, 3, standin_params("E", "u"), Scoped("E", "", {})),
       SNMPERR_ASN_PARSE_ERR, "error parsing PDU", nullptr, STAT_SNMPINASNPARSEERRS},
  };
  for (const Case& c : cases) {
    g_logs.clear();
    // Clearing per row is what makes the exact count of 1 meaningful, since several rows share the
    // same counter.
    snmp_statistics_clear();
    pdu_record* pdu = nullptr;
    // Decode hands over the PDU after a failure too, so each row releases it at the end.
    EXPECT_EQ(Decode(c.message, &pdu), c.result) << c.what;
    EXPECT_EQ(session_.library_error, c.result) << c.what;
    if (c.detail != nullptr) {
      EXPECT_THAT(ErrorText(), HasSubstr(c.detail)) << c.what;
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.what;
    }
    EXPECT_EQ(snmp_statistic_get(c.counter), 1u) << c.what;
    snmp_pdu_release(pdu);
  }
}

TEST_F(V3Test, SmallestMaxSizeIsAcceptedAndRemembered) {
  pdu_record* pdu = nullptr;
  // 484 is the smallest size accepted; the header test sends 483 and expects a refusal. Together
  // they fix the limit from both sides.
  ASSERT_EQ(Decode(GoodMessage(484), &pdu), 0) << ErrorText();
  EXPECT_EQ(session_.send_max_size, 484u);
  EXPECT_EQ(IntValues(pdu), std::vector<std::int32_t>{42});
  EXPECT_EQ(pdu->flags & PDU_FLAG_RESPONSE_PDU, PDU_FLAG_RESPONSE_PDU);
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, FailedSecurityCheckStillDecodesTheRequestForAReport) {
  standin().decode_result = SNMPERR_USM_UNKNOWNENGINEID;
  standin().make_state = true;
  const Bytes message = V3Message(
      5, 1472, {0x04}, 3, standin_params("X", "bob"),
      Scoped("X", "", pdu_body(0xA0, 321, 0, 0, binding(object_id(kSysDescr), tlv(0x05, {})))));
  pdu_record* pdu = nullptr;
  // The error is returned, yet command and request ID are filled in. A report needs them to be
  // matched with the request that caused it.
  EXPECT_EQ(Decode(message, &pdu), SNMPERR_USM_UNKNOWNENGINEID);
  EXPECT_EQ(session_.library_error, SNMPERR_USM_UNKNOWNENGINEID);
  EXPECT_EQ(pdu->command, SNMP_MSG_GET);
  EXPECT_EQ(pdu->request_id, 321);
  // The decoder gives the state reference back to the model exactly once and clears the pointer,
  // so releasing the PDU later cannot free it again.
  EXPECT_EQ(standin().state_frees, 1);
  EXPECT_EQ(pdu->security_state_ref, nullptr);
  snmp_pdu_release(pdu);

  // With a session handle the model answers through its report operation.
  int handle_stand_in = 0;
  // Just an address to recognise. It refers to an int and not to a session, so it may be passed
  // along and compared but must not be read through.
  auto* handle = reinterpret_cast<session_handle*>(&handle_stand_in);
  session_.library_error = 0;
  EXPECT_NE(Decode(message, &pdu, handle), 0);
  EXPECT_EQ(standin().reports, 1);
  EXPECT_EQ(standin().report_handle, handle);
  EXPECT_EQ(standin().report_result, SNMPERR_USM_UNKNOWNENGINEID);
  // With a handle the session ends up with the general parse error, while the specific cause goes
  // to the model's report operation. library_error was set to 0 before the call so that this value
  // is known to be new.
  EXPECT_EQ(session_.library_error, SNMPERR_BAD_PARSE);
  // The counter runs on from the first decoding, so 2 means one further release.
  EXPECT_EQ(standin().state_frees, 2);
  snmp_pdu_release(pdu);

  // A model that gives no scoped PDU leaves the command unset.
  standin().decode_gives_scoped = false;
  EXPECT_EQ(Decode(message, &pdu), SNMPERR_USM_UNKNOWNENGINEID);
  // 0 is the command Decode gives the new PDU, so finding it unchanged shows that no PDU was
  // parsed.
  EXPECT_EQ(pdu->command, 0);
  snmp_pdu_release(pdu);
}

TEST_F(V3Test, TruncatedV3MessagesFailInsideTheBuffer) {
  const Bytes message = GoodMessage();
  // Cuts through header, security parameters and scoped PDU in turn. The last cut lacks one byte,
  // so the full message is not among them.
  for (std::size_t cut = 0; cut < message.size(); ++cut) {
    pdu_record* pdu = nullptr;
    EXPECT_NE(Decode(Bytes(message.begin(), message.begin() + cut), &pdu), 0) << cut;
    snmp_pdu_release(pdu);
  }
}

// ---- Reports ---------------------------------------------------------------------

TEST_F(MessageTest, ReportForAnswersUsmErrors) {
  struct Case {
    int error;
    // Serves twice: as the index of the statistic and as the number of times it is raised.
    // Statistic 5 therefore reads 5, and a report that picked the wrong counter would show the
    // wrong number.
    int counter;
    oid_subid last;
    // Only the time window error is reported with authentication (level 2). The other reports go
    // out at level 1, whatever the request used.
    int level;
  } cases[] = {
      {SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL, 3, 1, 1}, {SNMPERR_USM_NOTINTIMEWINDOW, 4, 2, 2},
      {SNMPERR_USM_UNKNOWNSECURITYNAME, 5, 3, 1},      {SNMPERR_USM_UNKNOWNENGINEID, 6, 4, 1},
      {SNMPERR_USM_AUTHENTICATIONFAILURE, 7, 5, 1},    {SNMPERR_USM_DECRYPTIONERROR, 8, 6, 1},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.counter; ++i) snmp_statistic_increment(c.counter);
    pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
    pdu->security_model = 3;
    pdu->security_level = 3;
    pdu->error_status = 5;
    pdu->security_state_ref = std::malloc(4);
    AppendInts(pdu, 3);
    ASSERT_EQ(snmpv3_report_for(pdu, c.error), 0);
    EXPECT_EQ(pdu->command, SNMP_MSG_REPORT);
    EXPECT_EQ(pdu->error_status, 0);
    EXPECT_EQ(pdu->error_index, 0);
    EXPECT_EQ(pdu->security_level, c.level);
    EXPECT_EQ(pdu->security_state_ref, nullptr);
    EXPECT_EQ(pdu->context_name_length, 0u);
    ASSERT_NE(pdu->context_name, nullptr);
    // The report speaks for the local engine, so these are the bytes of fake_engine_id and not
    // anything from the request.
    EXPECT_EQ(hex_digits(pdu->security_engine_id, pdu->security_engine_id_length),
              "80001f88046c6f63");
    EXPECT_EQ(hex_digits(pdu->context_engine_id, pdu->context_engine_id_length),
              "80001f88046c6f63");
    ASSERT_NE(pdu->variables, nullptr);
    // The three bindings of the request are replaced by the single counter.
    EXPECT_EQ(pdu->variables->next, nullptr);
    const oid_subid expected[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, c.last, 0};
    EXPECT_EQ(snmp_oid_equal(pdu->variables->name, pdu->variables->name_length, expected, 11), 0);
    EXPECT_EQ(pdu->variables->type, 0x41);
    EXPECT_EQ(varbind_uint_value(pdu->variables), static_cast<std::uint32_t>(c.counter));
    EXPECT_EQ(snmpv3_report_type(pdu), snmpv3_report_type(pdu));
    snmp_pdu_release(pdu);
  }
  EXPECT_EQ(standin().state_frees, 6);

  pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
  AppendInts(pdu, 1);
  // An error with no matching report gives -1 and has to leave the PDU as it was, with its command
  // and bindings intact.
  EXPECT_EQ(snmpv3_report_for(pdu, SNMPERR_TIMEOUT), -1);
  EXPECT_EQ(pdu->command, SNMP_MSG_GET);
  EXPECT_NE(pdu->variables, nullptr);
  // State references of unknown models are only reported.
  pdu->security_model = 55;
  int state = 0;
  // The address of a local variable can stand in here because models 55 and 9 have no operation to
  // free it: the reference is logged and dropped, not released.
  pdu->security_state_ref = &state;
  EXPECT_EQ(snmpv3_report_for(pdu, SNMPERR_USM_UNKNOWNENGINEID), 0);
  EXPECT_TRUE(Logged("Can't find security model to free ptr: 55\n"));
  EXPECT_EQ(pdu->security_state_ref, nullptr);
  pdu->security_model = 9;
  pdu->security_state_ref = &state;
  EXPECT_EQ(snmpv3_report_for(pdu, SNMPERR_USM_UNKNOWNENGINEID), 0);
  EXPECT_TRUE(Logged("Security Model 9 can't free state references\n"));
  snmp_pdu_release(pdu);
}

TEST_F(MessageTest, ReportTypeClassifiesTheFirstBinding) {
  struct Case {
    // The whole name has to match, including its length. Dropping the final 0, adding another one
    // or changing the group from 1.1 to 1.2 each turns a known counter into an unknown report.
    std::vector<oid_subid> name;
    int type;
  } cases[] = {
      {{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0}, SNMPERR_UNKNOWN_SEC_MODEL},
      {{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0}, SNMPERR_INVALID_MSG},
      {{1, 3, 6, 1, 6, 3, 11, 2, 1, 3, 0}, SNMPERR_UNKNOWN_REPORT},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0}, SNMPERR_UNSUPPORTED_SEC_LEVEL},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}, SNMPERR_NOT_IN_TIME_WINDOW},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0}, SNMPERR_UNKNOWN_USER_NAME},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, SNMPERR_UNKNOWN_ENG_ID},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0}, SNMPERR_AUTHENTICATION_FAILURE},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0}, SNMPERR_DECRYPTION_ERR},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 7, 0}, SNMPERR_UNKNOWN_REPORT},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0, 0}, SNMPERR_UNKNOWN_REPORT},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 4}, SNMPERR_UNKNOWN_REPORT},
      {{1, 3, 6, 1, 6, 3, 15, 1, 2, 4, 0}, SNMPERR_UNKNOWN_REPORT},
  };
  for (const Case& c : cases) {
    pdu_record* pdu = NewPdu(SNMP_MSG_REPORT, SNMP_VERSION_3);
    // A null value is enough, because the classification looks at the name of the first binding
    // only.
    EXPECT_NE(snmp_pdu_append_null(pdu, c.name.data(), c.name.size()), nullptr);
    EXPECT_EQ(snmpv3_report_type(pdu), c.type);
    snmp_pdu_release(pdu);
  }
  pdu_record* empty = NewPdu(SNMP_MSG_REPORT, SNMP_VERSION_3);
  // An empty binding list and a null PDU both count as unknown reports and must not be read
  // through.
  EXPECT_EQ(snmpv3_report_type(empty), SNMPERR_UNKNOWN_REPORT);
  EXPECT_EQ(snmpv3_report_type(nullptr), SNMPERR_UNKNOWN_REPORT);
  snmp_pdu_release(empty);
}

TEST_F(MessageTest, StatisticsStayInsideTheirRange) {
  EXPECT_EQ(snmp_statistic_increment(14), 1u);
  EXPECT_EQ(snmp_statistic_increment(14), 2u);
  // 42 is the last valid index. From 43 on, and below 0, raising a counter returns 0 and changes
  // nothing; for valid indexes the new value is returned.
  EXPECT_EQ(snmp_statistic_increment(42), 1u);
  EXPECT_EQ(snmp_statistic_increment(43), 0u);
  EXPECT_EQ(snmp_statistic_increment(-1), 0u);
  EXPECT_EQ(snmp_statistic_get(43), 0u);
  EXPECT_EQ(snmp_statistic_get(-1), 0u);
  EXPECT_EQ(snmp_statistic_get(14), 2u);
  snmp_statistics_clear();
  EXPECT_EQ(snmp_statistic_get(14), 0u);
  EXPECT_EQ(snmp_statistic_get(42), 0u);
}

TEST_F(V3Test, TracingShowsTheMessagesWithoutChangingThem) {
  Bytes plain[2];
  // The first pass runs untraced and gives the reference bytes, the second repeats it with tracing
  // on. NewPdu uses fixed identifiers, so both passes ought to produce identical messages.
  for (int traced : {0, 1}) {
    debug_set_enabled(traced);
    for (bool reverse : {true, false}) {
      SetReverse(reverse);
      g_logs.clear();
      pdu_record* pdu = NewPdu(SNMP_MSG_GET, SNMP_VERSION_3);
      AppendInts(pdu, 3);
      const std::string text = "traced";
      EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr.data(), 9, 0x04, text.data(), text.size()),
                nullptr);
      Bytes message = Encode(pdu);
      snmp_pdu_release(pdu);
      ASSERT_FALSE(message.empty());
      // Only the SNMPv3 message of the reverse direction is kept for the comparison at the end.
      // The forward one is still decoded and traced.
      if (reverse) plain[traced] = message;
      pdu_record* decoded = nullptr;
      EXPECT_EQ(Decode(message, &decoded), 0);
      snmp_pdu_release(decoded);
      // Switches the same session to SNMPv2c to trace a community message as well. It is set back
      // below, because the next pass starts with SNMPv3 again.
      session_.version = SNMP_VERSION_2c;
      pdu = NewPdu(SNMP_MSG_RESPONSE, SNMP_VERSION_2c);
      AppendInts(pdu, 2);
      message = Encode(pdu);
      snmp_pdu_release(pdu);
      EXPECT_EQ(Decode(message, &decoded), 0);
      snmp_pdu_release(decoded);
      session_.version = SNMP_VERSION_3;
      std::string all;
      // Joins the entries, because a line of trace output may be logged in several pieces that a
      // search per entry would miss.
      for (const auto& entry : g_logs) all += entry.second;
      if (traced) {
        EXPECT_THAT(all,
                    HasSubstr("Building SNMPv3 message (secName:\"alice\", secLevel:authNoPriv)"));
        EXPECT_THAT(all, HasSubstr("Parsed SNMPv3 message (secName:alice, secLevel:authNoPriv): "));
        EXPECT_THAT(all, HasSubstr("Building SNMPv2 message..."));
        EXPECT_THAT(all, HasSubstr("Parsing SNMPv2 message..."));
        EXPECT_THAT(all, HasSubstr("    Command RESPONSE"));
        EXPECT_THAT(all, HasSubstr("msgMaxSize 1472 received"));
        EXPECT_THAT(all, HasSubstr("VarBindList"));
      } else {
        // Without tracing, building and decoding valid messages must log nothing at all.
        EXPECT_EQ(all, "");
      }
    }
  }
  // The switch is global to the process and SetUp does not reset it, so it is turned off before
  // the test ends.
  debug_set_enabled(0);
  EXPECT_EQ(plain[0], plain[1]);
}

// ---- Independent codec -------------------------------------------------------------
//
// tests/data/pdu/pysnmp_codec.py encodes messages with pysnmp and decodes
// ours; both sides describe a message in one canonical line.

std::string Describe(const pdu_record* pdu) {
  // The line has to match the one written by the Python script character for character, so a
  // change here needs the same change there. A v1 GET from NewPdu reads "v=0 c=7075626c6963 t=a0
  // r=4660 s=0 i=0 | 1.3.6.1.2.1.1.1.0=05:-".
  std::ostringstream out;
  out << "v=" << pdu->version << " c=" << hex_digits(pdu->community, pdu->community_length)
      << " t=" << std::hex << pdu->command << std::dec;
  // A v1 trap has no request ID or error fields; enterprise, agent address, generic and specific
  // type and time stamp take their place in the line.
  if (pdu->command == SNMP_MSG_TRAP) {
    out << " e=";
    for (std::uint32_t i = 0; i < pdu->enterprise_length; ++i) {
      out << (i ? "." : "") << pdu->enterprise[i];
    }
    out << " a=" << hex_digits(pdu->agent_address, 4) << " g=" << pdu->trap_type
        << " s=" << pdu->specific_type << " ts=" << pdu->time;
  } else {
    out << " r=" << pdu->request_id << " s=" << pdu->error_status << " i=" << pdu->error_index;
  }
  out << " |";
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
    out << " ";
    for (std::uint32_t i = 0; i < v->name_length; ++i) out << (i ? "." : "") << v->name[i];
    char tag[4];
    std::snprintf(tag, sizeof tag, "%02x", v->type);
    out << "=" << tag << ":";
    std::uint32_t high = 0, low = 0;
    switch (v->type) {
      case 0x02:
        out << varbind_int_value(v);
        break;
      case 0x41:
      case 0x42:
      case 0x43:
      case 0x47:
        out << varbind_uint_value(v);
        break;
      case 0x46:
      case 0x76:
      case 0x7B:
        EXPECT_EQ(varbind_u64_value(v, &high, &low), 1);
        // The high half has to be widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. high = 1 and low = 0 give 4294967296.
        out << ((static_cast<unsigned long long>(high) << 32) | low);
        break;
      case 0x7A:
        EXPECT_EQ(varbind_u64_value(v, &high, &low), 1);
        // The same 64 bits read as signed: with both halves at 0xFFFFFFFF the line shows -1, where
        // type 0x7B would show 18446744073709551615.
        out << static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
        break;
      case 0x78: {
        // Floating point values are written as their bit pattern, so that no decimal rounding can
        // hide or invent a difference between the two codecs. 3.25f becomes 40500000.
        const float f = varbind_float_value(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        char text[16];
        std::snprintf(text, sizeof text, "%08x", bits);
        out << text;
        break;
      }
      case 0x79: {
        // As with the float, but with 16 hex digits for the 64 bits of a double.
        const double d = varbind_double_value(v);
        unsigned long long bits;
        std::memcpy(&bits, &d, 8);
        char text[24];
        std::snprintf(text, sizeof text, "%016llx", bits);
        out << text;
        break;
      }
      case 0x06: {
        std::size_t count = 0;
        const oid_subid* value = varbind_objid_value(v, &count);
        for (std::size_t i = 0; i < count; ++i) out << (i ? "." : "") << value[i];
        break;
      }
      case 0x05:
      case 0x80:
      case 0x81:
      case 0x82:
        // The dash marks a kind without content, so it cannot be confused with an empty string,
        // which prints nothing after the colon.
        out << "-";
        break;
      default:
        // Strings, addresses and other byte values appear in hex, which keeps spaces, control
        // bytes and non-ASCII text from breaking up the one-line format.
        out << hex_digits(v->value, v->value_length);
    }
  }
  return out.str();
}

class PysnmpInterop : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    // Skipping inside SetUp keeps the test body from running. A machine without this interpreter
    // therefore shows skipped tests instead of failures.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    script_ = std::string(TEST_DATA_DIR) + "/pdu/pysnmp_codec.py";
  }

  // Runs the script with `mode`, feeding `input` lines; gives its output lines.
  std::vector<std::string> Run(const std::string& mode, const std::vector<std::string>& input) {
    // mkstemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/pysnmp_interop_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    {
      // The inner scope closes the stream and so writes out its buffer before the command below
      // reads the file by name.
      std::ofstream file(path);
      for (const std::string& line : input) file << line << "\n";
    }
    close(fd);
    // Standard error is merged into the output, so the last line of a Python traceback can be
    // shown when the script fails. It also means that anything printed there would be taken for
    // output lines.
    const std::string command = "/usr/bin/python3 " + script_ + " " + mode + " < " + path + " 2>&1";
    test_support::command_output output = test_support::run_command(command);
    EXPECT_TRUE(output.started);
    if (output.started) {
      EXPECT_EQ(output.status, 0) << (output.lines.empty() ? "" : output.lines.back());
    }
    unlink(path);
    // lines is a member of a local object, which return would copy; the move avoids that.
    return std::move(output.lines);
  }

  std::string script_;
};

TEST_F(PysnmpInterop, WeDecodeWhatPysnmpEncodes) {
  const std::vector<std::string> lines = Run("generate", {});
  // An empty output would let the loop below pass without checking anything.
  ASSERT_GE(lines.size(), 6u);
  session_.version = -1;
  for (const std::string& line : lines) {
    // Each line holds the message in hex, a tab and the canonical description of what it contains.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const Bytes message = from_hex(line.substr(0, tab));
    pdu_record* pdu = nullptr;
    ASSERT_EQ(Decode(message, &pdu), 0) << ErrorText() << " in " << line;
    EXPECT_EQ(Describe(pdu), line.substr(tab + 1));
    snmp_pdu_release(pdu);
  }
}

TEST_F(PysnmpInterop, PysnmpDecodesWhatWeEncode) {
  const std::uint32_t big = 4294967295u;
  const std::int32_t negative = -2147483647 - 1;
  const counter64 wide{0xFFFFFFFF, 0xFFFFFFFE};
  const counter64 minus_one{0xFFFFFFFF, 0xFFFFFFFF};
  const float single = 3.25f;
  const double dbl = -0.1;
  const oid_subid objid[] = {1, 3, 6, 1, 4, 1, 4294967295u};
  const unsigned char address[] = {10, 1, 2, 3};
  // Mixes a two-byte UTF-8 character, a control byte and an FF that is not valid UTF-8, so the
  // script has to treat strings as bytes and not as text.
  const std::string text = "caf\xc3\xa9 \x01\xff";
  const std::string long_text(200, 'L');
  // Filled in step, one entry per message, so the index links a message, its expected line and the
  // script's answer.
  std::vector<std::string> encoded, expected;
  for (bool reverse : {true, false}) {
    SetReverse(reverse);
    for (int version : {SNMP_VERSION_1, SNMP_VERSION_2c}) {
      session_.version = version;
      for (int command : {SNMP_MSG_GET, SNMP_MSG_GETNEXT, SNMP_MSG_SET, SNMP_MSG_RESPONSE,
                          SNMP_MSG_GETBULK, SNMP_MSG_TRAP, SNMP_MSG_TRAP2, SNMP_MSG_INFORM}) {
        // Leaves out the commands that SNMPv1 cannot carry; the next line leaves out the v1 trap
        // for SNMPv2c. That makes 5 and 7 messages per direction, 24 in all.
        if (version == SNMP_VERSION_1 && (command == SNMP_MSG_GETBULK ||
                                          command == SNMP_MSG_TRAP2 || command == SNMP_MSG_INFORM))
          continue;
        if (version == SNMP_VERSION_2c && command == SNMP_MSG_TRAP) continue;
        pdu_record* pdu = NewPdu(command, version);
        if (command == SNMP_MSG_GETBULK) {
          pdu->error_status = 2;
          pdu->error_index = 25;
        }
        if (command == SNMP_MSG_RESPONSE) {
          pdu->error_status = 5;
          pdu->error_index = 2;
        }
        if (command == SNMP_MSG_TRAP) {
          static const oid_subid enterprise[] = {1, 3, 6, 1, 4, 1, 9};
          // The PDU gets a heap block of its own and not the static array, because the block goes
          // along with the PDU and the test does not free it separately.
          pdu->enterprise = static_cast<oid_subid*>(std::malloc(sizeof enterprise));
          std::memcpy(pdu->enterprise, enterprise, sizeof enterprise);
          pdu->enterprise_length = 7;
          std::memcpy(pdu->agent_address, address, 4);
          pdu->trap_type = 6;
          pdu->specific_type = 1234;
          pdu->time = 99999;
        }
        const std::uint8_t* n = nullptr;
        (void)n;
        // Only the eighth sub-identifier changes, so each binding has its own name and a mismatch
        // points to one value kind. An ASSERT inside the lambda leaves just the lambda, not the
        // test.
        auto add = [&](oid_subid last, std::uint8_t type, const void* value, std::size_t length) {
          const oid_subid name[] = {1, 3, 6, 1, 2, 1, 1, last, 0};
          ASSERT_NE(snmp_pdu_append_value(pdu, name, 9, type, value, length), nullptr);
        };
        add(1, 0x05, nullptr, 0);
        // Commands that only ask for values keep the single null binding. Those that deliver
        // values carry the full set.
        if (command == SNMP_MSG_SET || command == SNMP_MSG_RESPONSE || command == SNMP_MSG_TRAP ||
            command == SNMP_MSG_TRAP2 || command == SNMP_MSG_INFORM) {
          add(2, 0x02, &negative, 4);
          add(3, 0x04, text.data(), text.size());
          add(4, 0x04, long_text.data(), long_text.size());
          add(5, 0x06, objid, sizeof objid);
          add(6, 0x40, address, 4);
          add(7, 0x41, &big, 4);
          add(8, 0x42, &big, 4);
          add(9, 0x43, &big, 4);
          add(10, 0x44, "\xde\xad", 2);
          add(11, 0x78, &single, 4);
          add(12, 0x79, &dbl, 8);
          add(13, 0x7A, &minus_one, 8);
          add(14, 0x7B, &wide, 8);
          // Counter64 and the three exception values came with SNMPv2, so the v1 messages do
          // without them.
          if (version == SNMP_VERSION_2c) {
            add(15, 0x46, &wide, 8);
            add(16, 0x80, nullptr, 0);
            add(17, 0x81, nullptr, 0);
            add(18, 0x82, nullptr, 0);
          }
        }
        int rc = -1;
        const Bytes message = Encode(pdu, &rc);
        ASSERT_EQ(rc, 0) << ErrorText();
        encoded.push_back(hex_digits(message));
        // Describes the PDU after the build, so the community and defaults filled in by the
        // encoder are part of the expected line. It has to happen before the release below.
        expected.push_back(Describe(pdu));
        snmp_pdu_release(pdu);
      }
    }
  }
  // One run of the script decodes all messages, instead of starting an interpreter for each of
  // them.
  const std::vector<std::string> decoded = Run("decode", encoded);
  // Has to hold before lines are compared by index; one extra or missing line would shift all
  // later pairs.
  ASSERT_EQ(decoded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(decoded[i], expected[i]) << encoded[i];
  }
}

}  // namespace
