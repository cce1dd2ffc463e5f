// PDU and variable-binding records: value storage, names, copies, the
// failed-binding retry, type names and identifier comparison.
#include "snmplib/snmp_pdu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_secmod.h"

namespace {

// Messages logged since the last clear. Tests that expect one message check the size first and
// then read element 0.
std::vector<std::string> g_logs;

// Called by the library for each logged message; the message record arrives as the server
// argument, and its text is copied into g_logs.
int capture_log(int, int, void* server_arg, void*) {
  const auto* message = static_cast<const log_callback_message*>(server_arg);
  g_logs.emplace_back(message->text);
  return 0;
}

// Gives each test an empty GET request and a clean message list.
class PduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration lasts for the whole process. Repeating it for each test would record a message
    // several times and break the checks that expect exactly one.
    static bool installed = false;
    if (!installed) {
      callback_init();
      EXPECT_EQ(
          callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_log, nullptr), 0);
      // The lowest priority is chosen as the threshold so that messages of other priorities get
      // through as well.
      EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
      installed = true;
    }
    g_logs.clear();
    pdu_ = snmp_pdu_new(SNMP_MSG_GET);
    ASSERT_NE(pdu_, nullptr);
  }
  // A test that has released the PDU itself must set pdu_ to null, or it would be released twice
  // here.
  void TearDown() override { snmp_pdu_release(pdu_); }

  // Adds a binding with a fixed name, for tests that care only about the value. The length is in
  // bytes, also for identifiers, and the result is null when the library refuses the value.
  varbind* Append(std::uint8_t type, const void* value, std::size_t length) {
    static const oid_subid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    return snmp_pdu_append_value(pdu_, name, 9, type, value, length);
  }

  pdu_record* pdu_ = nullptr;
};

const oid_subid kName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};

// Reads the bindings' values as integers in list order. Tests number their bindings this way to
// see which ones survive. For a string binding the number has no meaning, so such entries are only
// counted.
std::vector<std::int32_t> IndexesOf(const pdu_record* pdu) {
  std::vector<std::int32_t> out;
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
    out.push_back(varbind_int_value(v));
  }
  return out;
}

// The value -1 marks fields that have not been set, which keeps an unset error status apart from
// 0, "no error". A second PDU must get other identifiers so that answers can be matched to their
// requests.
TEST_F(PduTest, NewPduHasDefaultsAndFreshIds) {
  EXPECT_EQ(pdu_->version, -1);
  EXPECT_EQ(pdu_->command, SNMP_MSG_GET);
  EXPECT_EQ(pdu_->error_status, -1);
  EXPECT_EQ(pdu_->error_index, -1);
  EXPECT_EQ(pdu_->security_model, -1);
  EXPECT_EQ(pdu_->time, 0u);
  EXPECT_EQ(pdu_->variables, nullptr);
  EXPECT_EQ(pdu_->security_name, nullptr);
  EXPECT_EQ(pdu_->context_name, nullptr);
  pdu_record* other = snmp_pdu_new(SNMP_MSG_SET);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->request_id, pdu_->request_id);
  EXPECT_NE(other->message_id, pdu_->message_id);
  snmp_pdu_release(other);
}

// The source may be 1, 2, 4 or 8 bytes wide, and what is stored is always four. The type decides
// how a narrow source is widened: 0xFF 0xFF is -1 as an INTEGER (0x02) but 65535 as a gauge
// (0x42).
TEST_F(PduTest, IntegerLikeValuesAreReadBySourceWidth) {
  struct Case {
    std::uint8_t type;
    std::vector<unsigned char> source;
    std::int32_t stored;
  };
  const std::int32_t four = -123456;
  std::vector<unsigned char> four_bytes(4);
  std::memcpy(four_bytes.data(), &four, 4);
  std::vector<unsigned char> eight_bytes(8, 0);
  // The value fills the first four bytes and the rest stay zero. On a little-endian machine these
  // are the low bytes, so the 8-byte number is cut back to the original 32 bits.
  std::memcpy(eight_bytes.data(), &four, 4);
  const Case cases[] = {
      {0x02, {0xFF, 0xFF}, -1},    {0x42, {0xFF, 0xFF}, 65535}, {0x02, {0x80}, -128},
      {0x41, {0x80}, 128},         {0x02, four_bytes, four},    {0x43, eight_bytes, four},
      {0x47, {0xFE, 0xFF}, 65534},
  };
  for (const Case& c : cases) {
    varbind* v = Append(c.type, c.source.data(), c.source.size());
    ASSERT_NE(v, nullptr) << int{c.type};
    // Four bytes fit into the record's own buffer, so no separate allocation is expected.
    EXPECT_EQ(v->value, v->value_buffer);
    EXPECT_EQ(v->value_length, 4u);
    EXPECT_EQ(varbind_int_value(v), c.stored) << int{c.type} << " width " << c.source.size();
  }
}

// Six is not a width of any integer type the library reads. The binding must not be linked
// half-built: the result is null and the list stays empty.
TEST_F(PduTest, BadIntegerWidthIsRefusedAndLogged) {
  const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Append(0x02, six, sizeof six), nullptr);
  EXPECT_EQ(pdu_->variables, nullptr);
  ASSERT_EQ(g_logs.size(), 1u);
  EXPECT_EQ(g_logs[0], "bad size for integer-like type (6)\n");
}

// The buffer in the record has 40 bytes and one is kept for a terminating zero, so 39 bytes still
// fit and 40 go to the heap.
TEST_F(PduTest, StringsUpTo39BytesStayInTheRecord) {
  for (std::size_t length : {1u, 38u, 39u, 40u, 200u}) {
    std::string text(length, 'x');
    varbind* v = Append(0x04, text.data(), length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value_length, length);
    EXPECT_EQ(v->value == v->value_buffer, length <= 39) << length;
    EXPECT_EQ(std::memcmp(v->value, text.data(), length), 0);
    // The terminator lies just past the counted bytes and is not part of value_length. Code that
    // treats the value as a C string relies on it.
    EXPECT_EQ(v->value[length], 0) << "terminator after " << length;
  }
}

// Three kinds of "nothing" are kept apart: a string of length zero, an explicit NULL, and an
// exception type that is handed bytes it cannot hold.
TEST_F(PduTest, EmptyOrMissingValueLeavesAnEmptyBuffer) {
  varbind* empty = Append(0x04, "abc", 0);
  ASSERT_NE(empty, nullptr);
  // An empty string still has a valid value pointer, so readers need not test for null. The
  // exception type below has a null one.
  EXPECT_EQ(empty->value, empty->value_buffer);
  EXPECT_EQ(empty->value_length, 0u);
  EXPECT_EQ(empty->value_buffer[0], 0);
  varbind* null = snmp_pdu_append_null(pdu_, kName, 9);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->type, 0x05);
  EXPECT_EQ(null->value_length, 0u);
  // A NULL-like type given bytes still holds no value.
  varbind* exception = Append(0x81, "zz", 2);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->value, nullptr);
  EXPECT_EQ(exception->value_length, 0u);
}

TEST_F(PduTest, FixedSizeKindsTakeTheirSizeWithoutReadingPastTheSource) {
  // The sources are exactly as long as given, so reading further would be
  // caught by the address sanitizer.
  std::vector<unsigned char> five{1, 2, 3, 4, 5};
  varbind* counter = Append(0x46, five.data(), five.size());
  ASSERT_NE(counter, nullptr);
  // The stored length is that of the type, not of the source: five bytes are copied and the
  // remaining three are filled with zeros.
  EXPECT_EQ(counter->value_length, 8u);
  EXPECT_EQ(std::memcmp(counter->value, five.data(), 5), 0);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(counter->value[i], 0);

  std::vector<unsigned char> two{9, 9};
  varbind* single = Append(0x78, two.data(), two.size());
  ASSERT_NE(single, nullptr);
  // The same holds for a float given two bytes: its length is still four.
  EXPECT_EQ(single->value_length, 4u);
  const double d = 2.5;
  varbind* dbl = Append(0x79, &d, sizeof d);
  ASSERT_NE(dbl, nullptr);
  EXPECT_EQ(dbl->value_length, 8u);
  // 2.5 and -1.5 have exact binary forms, so comparing for equality is sound here.
  EXPECT_EQ(varbind_double_value(dbl), 2.5);
  const float f = -1.5f;
  varbind* flt = Append(0x78, &f, sizeof f);
  ASSERT_NE(flt, nullptr);
  EXPECT_EQ(varbind_float_value(flt), -1.5f);
}

// Too many bytes for a fixed-size kind are refused, not cut off. The number in parentheses is the
// size that was offered, and 0x7A shares the wording of the 64-bit counter.
TEST_F(PduTest, OversizedFixedKindsAreRefusedWithTheirMessage) {
  const std::vector<unsigned char> forty(40, 1);
  struct Case {
    std::uint8_t type;
    const char* message;
  } cases[] = {
      {0x46, "bad size for counter 64 (40)\n"},
      {0x7A, "bad size for counter 64 (40)\n"},
      {0x78, "bad size for opaque float (40)\n"},
      {0x79, "bad size for opaque double (40)\n"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that element 0 is the message of this case and not of the one
    // before.
    g_logs.clear();
    EXPECT_EQ(Append(c.type, forty.data(), forty.size()), nullptr);
    ASSERT_EQ(g_logs.size(), 1u);
    EXPECT_EQ(g_logs[0], c.message);
  }
  EXPECT_EQ(pdu_->variables, nullptr);
}

// The same text goes two ways: to the log, and into the detail that snmp_error_text() puts in
// parentheses after the generic error. The detail keeps its newline, hence the line break before
// the closing parenthesis.
TEST_F(PduTest, UnknownTypeIsAnInternalErrorWithDetail) {
  EXPECT_EQ(Append(0x48, "ab", 2), nullptr);
  ASSERT_EQ(g_logs.size(), 1u);
  EXPECT_EQ(g_logs[0], "Internal error in type switching\n");
  EXPECT_EQ(std::string(snmp_error_text(SNMPERR_GENERR)),
            "Generic error (Internal error in type switching\n)");
}

TEST_F(PduTest, IdentifierValuesAreCopiedAsBytes) {
  const oid_subid small[] = {1, 3, 6};
  // The length passed is sizeof, a count of bytes, whereas varbind_objid_value() reports a count
  // of sub-identifiers: three here.
  varbind* v = Append(0x06, small, sizeof small);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value, v->value_buffer);
  std::size_t count = 0;
  const oid_subid* got = varbind_objid_value(v, &count);
  ASSERT_EQ(count, 3u);
  // Zero means equal, as with memcmp.
  EXPECT_EQ(snmp_oid_equal(got, count, small, 3), 0);

  oid_subid big[20];
  for (int i = 0; i < 20; ++i) big[i] = static_cast<oid_subid>(i + 1);
  // Twenty sub-identifiers of at least four bytes each take 80 bytes or more, past the 40-byte
  // buffer, so this value has to live on the heap.
  varbind* heap = Append(0x06, big, sizeof big);
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(heap->value, heap->value_buffer);
  got = varbind_objid_value(heap, &count);
  EXPECT_EQ(snmp_oid_equal(got, count, big, 20), 0);
}

// The value moves from the heap back into the record. The pointer check shows the move; an old
// block left behind would show up only under a leak checker.
TEST_F(PduTest, ReassigningReleasesTheOldHeapValue) {
  std::string long_text(100, 'q');
  varbind* v = Append(0x04, long_text.data(), long_text.size());
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->value, v->value_buffer);
  EXPECT_EQ(snmp_varbind_assign(v, "hi", 2), 0);
  EXPECT_EQ(v->value, v->value_buffer);
  // Reading the value as a C string works because the terminator is written again for the new,
  // shorter text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v->value)), "hi");
}

// The name buffer holds 128 sub-identifiers, so 129 is the first length that needs the heap.
TEST_F(PduTest, LongNamesGoToTheHeapAndAreFreedOnReplacement) {
  std::vector<oid_subid> long_name(129);
  for (std::size_t i = 0; i < long_name.size(); ++i) long_name[i] = static_cast<oid_subid>(i);
  varbind* v = snmp_pdu_append_value(pdu_, long_name.data(), long_name.size(), 0x05, nullptr, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->name, v->name_buffer);
  EXPECT_EQ(v->name_length, 129u);
  EXPECT_EQ(v->name[128], 128u);
  const oid_subid short_name[] = {1, 3, 6};
  ASSERT_EQ(snmp_varbind_set_name(v, short_name, 3), 0);
  EXPECT_EQ(v->name, v->name_buffer);
  EXPECT_EQ(v->name_length, 3u);
  // A name taken from the binding's own heap copy survives the move.
  ASSERT_EQ(snmp_varbind_set_name(v, long_name.data(), 129), 0);
  // The source lies inside the block that this call gives up, so the 128 elements must be copied
  // before the block is freed. Starting one element in, the new name runs from 1 to 128.
  ASSERT_EQ(snmp_varbind_set_name(v, v->name + 1, 128), 0);
  EXPECT_EQ(v->name, v->name_buffer);
  EXPECT_EQ(v->name[0], 1u);
  EXPECT_EQ(v->name[127], 128u);
  // Storage only: the count is set without copying.
  ASSERT_EQ(snmp_varbind_set_name(v, nullptr, 7), 0);
  EXPECT_EQ(v->name, v->name_buffer);
  EXPECT_EQ(v->name_length, 7u);
}

TEST_F(PduTest, AppendKeepsListOrderAndNeedsAPdu) {
  for (std::int32_t i = 1; i <= 5; ++i) ASSERT_NE(Append(0x02, &i, 4), nullptr);
  EXPECT_EQ(IndexesOf(pdu_), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  // A binding linked on by hand is passed over by the next append.
  varbind* last = pdu_->variables;
  while (last->next != nullptr) last = last->next;
  std::int32_t six = 6;
  // Zeroed, so that the assignment below finds no old value to release. Once linked, the binding
  // belongs to the PDU's list and goes away with it.
  last->next = static_cast<varbind*>(std::calloc(1, sizeof(varbind)));
  // Set before assigning, because snmp_varbind_assign() takes no type and reads the bytes
  // according to the one in the record.
  last->next->type = 0x02;
  ASSERT_EQ(snmp_varbind_assign(last->next, &six, 4), 0);
  std::int32_t seven = 7;
  ASSERT_NE(Append(0x02, &seven, 4), nullptr);
  // Seven comes after the hand-linked six: the append has to walk to the true end and may not
  // trust a remembered last binding, or six would be lost.
  EXPECT_EQ(IndexesOf(pdu_), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
  std::int32_t one = 1;
  EXPECT_EQ(snmp_pdu_append_value(nullptr, kName, 9, 0x02, &one, 4), nullptr);
}

// Adds owned fields and four bindings, three integers and a string that is long enough to sit on
// the heap, so that copying meets both kinds of storage.
class PduCopyTest : public PduTest {
 protected:
  void SetUp() override {
    PduTest::SetUp();
    static const unsigned char community[] = "public";
    // Allocated with malloc because releasing the PDU frees these fields. Just six bytes are
    // reserved, without room for a terminator, which the copy test makes use of.
    pdu_->community = static_cast<unsigned char*>(std::malloc(6));
    std::memcpy(pdu_->community, community, 6);
    pdu_->community_length = 6;
    pdu_->security_name = static_cast<unsigned char*>(std::malloc(3));
    std::memcpy(pdu_->security_name, "bob", 3);
    pdu_->security_name_length = 3;
    pdu_->enterprise = static_cast<oid_subid*>(std::malloc(2 * sizeof(oid_subid)));
    pdu_->enterprise[0] = 1;
    pdu_->enterprise[1] = 3;
    pdu_->enterprise_length = 2;
    // The values 1 to 3 equal the positions that error_index uses, which counts from one.
    for (std::int32_t i = 1; i <= 3; ++i) ASSERT_NE(Append(0x02, &i, 4), nullptr);
    std::string long_text(60, 'L');
    ASSERT_NE(Append(0x04, long_text.data(), long_text.size()), nullptr);
  }
};

// Pointers must differ while contents match; a shared block would be freed twice once both PDUs
// are released.
TEST_F(PduCopyTest, CopyIsDeepAndComplete) {
  pdu_->variables->index = 7;
  pdu_record* copy = snmp_pdu_copy(pdu_);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->community, pdu_->community);
  EXPECT_EQ(std::memcmp(copy->community, "public", 6), 0);
  // The copy has one byte more than the counted six, set to zero, though the original has none.
  EXPECT_EQ(copy->community[6], 0);
  EXPECT_EQ(std::memcmp(copy->security_name, "bob", 3), 0);
  EXPECT_NE(copy->enterprise, pdu_->enterprise);
  EXPECT_EQ(copy->enterprise[1], 3u);
  EXPECT_EQ(copy->request_id, pdu_->request_id);
  EXPECT_EQ(copy->context_name, nullptr);

  const varbind* a = pdu_->variables;
  const varbind* b = copy->variables;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    EXPECT_NE(a, b);
    // The original's index of 7 does not carry over; a copied binding starts at 0.
    EXPECT_EQ(b->index, 0);
    EXPECT_EQ(b->name, b->name_buffer);
    EXPECT_EQ(snmp_oid_equal(a->name, a->name_length, b->name, b->name_length), 0);
    ASSERT_EQ(a->value_length, b->value_length);
    EXPECT_EQ(std::memcmp(a->value, b->value, a->value_length), 0);
    // The copy follows the original in where a value is kept. An inline value must point at the
    // copy's own buffer, since a pointer copied along with the record would still lead into the
    // original.
    EXPECT_EQ(a->value == a->value_buffer, b->value == b->value_buffer);
  }
  // Both pointers have to be null here, which shows that neither list is longer than the other.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // Appending goes on at the end of each one's own list.
  std::int32_t five = 5;
  // A copy that had taken over the original's end-of-list pointer would add this binding to the
  // wrong PDU. Each list grows from four to five with its own last value.
  ASSERT_NE(snmp_pdu_append_value(copy, kName, 9, 0x02, &five, 4), nullptr);
  std::int32_t six = 6;
  ASSERT_NE(Append(0x02, &six, 4), nullptr);
  EXPECT_EQ(IndexesOf(copy).size(), 5u);
  EXPECT_EQ(IndexesOf(copy).back(), 5);
  EXPECT_EQ(IndexesOf(pdu_).size(), 5u);
  EXPECT_EQ(IndexesOf(pdu_).back(), 6);
  snmp_pdu_release(copy);
}

// With error_index 2 the second binding goes: 1, 2, 3 and the string become 1, 3 and the string.
TEST_F(PduCopyTest, CopyWithoutDropsTheFailedBinding) {
  pdu_->error_index = 2;
  pdu_record* copy = snmp_pdu_copy_without(pdu_, 1);
  ASSERT_NE(copy, nullptr);
  std::vector<std::int32_t> kept = IndexesOf(copy);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], 1);
  EXPECT_EQ(kept[1], 3);
  snmp_pdu_release(copy);
  // Without the flag nothing is dropped.
  copy = snmp_pdu_copy_without(pdu_, 0);
  EXPECT_EQ(IndexesOf(copy).size(), 4u);
  snmp_pdu_release(copy);
}

// The answer itself serves as the source: its first binding is dropped, and the error fields
// return to -1. New identifiers keep a late answer to the old request from being taken for an
// answer to the retry.
TEST_F(PduCopyTest, DropFailedBuildsAFreshRequest) {
  pdu_->command = SNMP_MSG_RESPONSE;
  pdu_->error_status = 2;
  pdu_->error_index = 1;
  pdu_record* retry = snmp_pdu_drop_failed(pdu_, SNMP_MSG_GET);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->command, SNMP_MSG_GET);
  EXPECT_EQ(retry->error_status, -1);
  EXPECT_EQ(retry->error_index, -1);
  EXPECT_NE(retry->request_id, pdu_->request_id);
  EXPECT_NE(retry->message_id, pdu_->message_id);
  EXPECT_EQ(IndexesOf(retry).front(), 2);
  EXPECT_EQ(IndexesOf(retry).size(), 3u);
  snmp_pdu_release(retry);
}

// In these cases there is no sensible request left to send, and the result is null instead of an
// empty or unchanged PDU, which could make a caller repeat the same failure.
TEST_F(PduTest, DropFailedRefusesWhatCannotBeRetried) {
  struct Case {
    int command;
    int error_status;
    int error_index;
    int bindings;
  } cases[] = {
      {SNMP_MSG_RESPONSE, 2, 1, 1},  // the only binding failed
      {SNMP_MSG_RESPONSE, 2, 0, 2},  // no failed position
      {SNMP_MSG_RESPONSE, 0, 1, 2},  // no error
      {SNMP_MSG_GET, 2, 1, 2},       // not a response
      {SNMP_MSG_RESPONSE, 2, 1, 0},  // no bindings
  };
  for (const Case& c : cases) {
    pdu_record* pdu = snmp_pdu_new(c.command);
    for (int i = 0; i < c.bindings; ++i) EXPECT_NE(snmp_pdu_append_null(pdu, kName, 9), nullptr);
    pdu->error_status = c.error_status;
    pdu->error_index = c.error_index;
    EXPECT_EQ(snmp_pdu_drop_failed(pdu, SNMP_MSG_GET), nullptr)
        << c.command << " " << c.error_status << " " << c.error_index << " " << c.bindings;
    snmp_pdu_release(pdu);
  }
}

// The retry comes from the request sent: an answer with more bindings
// than were asked cannot make it grow, and each round is one smaller.
TEST_F(PduCopyTest, RetryWithoutComesFromTheSentRequest) {
  pdu_record* response = snmp_pdu_new(SNMP_MSG_RESPONSE);
  for (int i = 0; i < 50; ++i) EXPECT_NE(snmp_pdu_append_null(response, kName, 9), nullptr);
  response->error_status = 2;
  response->error_index = 2;
  pdu_->command = SNMP_MSG_GET;
  // Bindings come from the sent request with its four entries; the response contributes only the
  // error status and position. That is why three remain and not 49.
  pdu_record* retry = snmp_pdu_retry_without(pdu_, response, SNMP_MSG_GET);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->command, SNMP_MSG_GET);
  EXPECT_EQ(retry->error_status, -1);
  EXPECT_EQ(retry->error_index, -1);
  EXPECT_NE(retry->request_id, pdu_->request_id);
  ASSERT_EQ(IndexesOf(retry).size(), 3u);
  EXPECT_EQ(IndexesOf(retry)[0], 1);
  EXPECT_EQ(IndexesOf(retry)[1], 3);
  int rounds = 0;
  for (pdu_record* sent = retry; sent != nullptr; ++rounds) {
    // Built before the old request is released, because its bindings are copied from there. The
    // loop also releases the first retry, so that pointer must not be used afterwards.
    pdu_record* next = snmp_pdu_retry_without(sent, response, SNMP_MSG_GET);
    snmp_pdu_release(sent);
    sent = next;
  }
  // With the index fixed at 2, three bindings shrink to two and then to one. The third call finds
  // no second binding and returns null, which ends the loop.
  EXPECT_EQ(rounds, 3);  // three, two, one binding: index 2 then names none of them

  // An index beyond the sent request, or an answer that is no error, builds nothing.
  response->error_index = 5;
  EXPECT_EQ(snmp_pdu_retry_without(pdu_, response, SNMP_MSG_GET), nullptr);
  response->error_index = 0;
  EXPECT_EQ(snmp_pdu_retry_without(pdu_, response, SNMP_MSG_GET), nullptr);
  response->error_index = 1;
  response->error_status = 0;
  EXPECT_EQ(snmp_pdu_retry_without(pdu_, response, SNMP_MSG_GET), nullptr);
  EXPECT_EQ(snmp_pdu_retry_without(nullptr, response, SNMP_MSG_GET), nullptr);
  snmp_pdu_release(response);
}

// The limit of 10000 bounds the work spent on one list. The values run from 0 to 10000, so the
// last one copied is 9999 and the binding after it is left out without an error.
TEST_F(PduTest, CopyExaminesAtMostTenThousandBindings) {
  for (std::int32_t i = 0; i < 10001; ++i) ASSERT_NE(Append(0x02, &i, 4), nullptr);
  pdu_record* copy = snmp_pdu_copy(pdu_);
  ASSERT_NE(copy, nullptr);
  std::vector<std::int32_t> kept = IndexesOf(copy);
  ASSERT_EQ(kept.size(), 10000u);
  EXPECT_EQ(kept.back(), 9999);
  snmp_pdu_release(copy);
}

// A model whose clone and free operations are observed.
int g_clones = 0;
int g_frees = 0;
// Returns the running count, which is 1 in the test below; the copy is still expected to succeed
// with that result.
int clone_op(const pdu_record*, pdu_record*) {
  return ++g_clones;
}
void free_op(pdu_record*) {
  ++g_frees;
}

// Copying and releasing a PDU both call into the security model named in the PDU, so a model can
// look after what it keeps for each one.
TEST_F(PduTest, SecurityModelSeesClonesAndReleases) {
  // Static because the library keeps using the module after registration; the outcome is static
  // too, so repeating the test in one process does not register the number twice.
  static security_module module{};
  module.pdu_clone = clone_op;
  module.pdu_free = free_op;
  static const int registered = register_security_module(61, "pdutest", &module);
  ASSERT_EQ(registered, 0);
  g_clones = g_frees = 0;
  pdu_->security_model = 61;
  int marker = 0;
  // The address of a local stands in for the model's state. Nothing may free it.
  pdu_->security_state_ref = &marker;
  pdu_record* copy = snmp_pdu_copy(pdu_);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(g_clones, 1);
  // The state stays the original's: a copy that shared it would free it twice.
  EXPECT_EQ(copy->security_state_ref, nullptr);
  snmp_pdu_release(copy);
  // Counts only the copy's release. The original is released in TearDown(), after this check.
  EXPECT_EQ(g_frees, 1);
  // Cleared because marker ends with this function, while the original PDU is released later.
  pdu_->security_state_ref = nullptr;
}

// A received PDU owns the state its decoding left: releasing the PDU
// gives it back to its model.
TEST_F(PduTest, ReleaseGivesTheSecurityStateBack) {
  static int state_frees = 0;
  static security_module module{};
  // Takes over ownership of the state, so it has to free the block allocated below as well as
  // count the call.
  module.free_state_ref = [](void* state) {
    ++state_frees;
    std::free(state);
  };
  static const int registered = register_security_module(62, "pdustate", &module);
  ASSERT_EQ(registered, 0);
  pdu_->security_model = 62;
  pdu_->security_state_ref = std::malloc(4);
  snmp_pdu_release(pdu_);
  // Keeps TearDown() from releasing the same PDU again.
  pdu_ = nullptr;
  EXPECT_EQ(state_frees, 1);
}

// A binding may carry caller data. A hook, when present, is responsible for freeing it; without
// one, plain free() is used.
TEST_F(PduTest, BindingDataIsReleasedThroughItsHook) {
  static int released = 0;
  varbind* v = snmp_pdu_append_null(pdu_, kName, 9);
  ASSERT_NE(v, nullptr);
  v->data = std::malloc(16);
  v->data_free_hook = [](void* data) {
    ++released;
    std::free(data);
  };
  varbind* plain = snmp_pdu_append_null(pdu_, kName, 9);
  plain->data = std::malloc(8);  // freed with the allocator
  pdu_record* copy = snmp_pdu_copy(pdu_);
  // Copies start without the data. Otherwise releasing the copy would run the hook on a block that
  // the original still owns.
  EXPECT_EQ(copy->variables->data, nullptr);
  snmp_pdu_release(copy);
  snmp_pdu_release(pdu_);
  pdu_ = nullptr;
  // One call in total: the release of the copy added nothing, and the binding without a hook does
  // not count.
  EXPECT_EQ(released, 1);
}

// Codes without a name are shown as hexadecimal padded with a blank to two places, so 0x05 reads
// "?0x 5?". 0xA4 lies between known codes and still has no name.
TEST(PduTypeName, NamesAndFallback) {
  const std::pair<int, const char*> cases[] = {
      {0xA0, "GET"},    {0xA1, "GETNEXT"}, {0xA2, "RESPONSE"}, {0xA3, "SET"},
      {0xA4, "?0xA4?"}, {0xA5, "GETBULK"}, {0xA6, "INFORM"},   {0xA7, "TRAP2"},
      {0xA8, "REPORT"}, {0x05, "?0x 5?"},  {0xA9, "?0xA9?"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(snmp_pdu_type_name(code), name) << code;
}

// No source or a length of zero gives null instead of an empty block. Otherwise the caller owns
// the result and frees it with free().
TEST(OidDuplicate, CopiesOrGivesNull) {
  const oid_subid name[] = {1, 3, 6, 1};
  EXPECT_EQ(snmp_oid_duplicate(nullptr, 4), nullptr);
  EXPECT_EQ(snmp_oid_duplicate(name, 0), nullptr);
  oid_subid* copy = snmp_oid_duplicate(name, 4);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, name);
  EXPECT_EQ(std::memcmp(copy, name, sizeof name), 0);
  std::free(copy);
}

// Replaces an owned identifier and its length together. The stale length of 7 beside a null target
// shows that the old length is overwritten and not relied on.
TEST(OidReplace, SwapsInACopyOrLeavesTheTargetAlone) {
  const oid_subid first[] = {1, 3, 6, 1};
  const oid_subid second[] = {1, 3, 6, 1, 6, 3};
  oid_subid* target = nullptr;
  std::uint32_t length = 7;
  ASSERT_EQ(snmp_oid_replace(&target, &length, first, 4), 0);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(snmp_oid_replace(&target, &length, second, 6), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::memcmp(target, second, sizeof second), 0);

  // After a refused call the pointer and the length must both be as before, so the caller still
  // holds a usable identifier that it must free.
  oid_subid* const kept = target;
  EXPECT_EQ(snmp_oid_replace(&target, &length, nullptr, 6), -1);
  EXPECT_EQ(snmp_oid_replace(&target, &length, first, 0), -1);
  EXPECT_EQ(target, kept);
  EXPECT_EQ(length, 6u);
  std::free(target);
}

// The first differing sub-identifier decides. If there is none, the shorter identifier sorts
// first, so 1.3.6 comes before 1.3.6.1. As a signed number 4294967295 would be -1 and sort before
// 1, which the fourth and fifth cases rule out.
TEST(OidOrder, ComparesUnsignedThenByLength) {
  struct Case {
    std::vector<oid_subid> a, b;
    int order;
  } cases[] = {
      {{1, 3, 6}, {1, 3, 6, 1}, -1},
      {{1, 3, 7}, {1, 3, 6, 1}, 1},
      {{1, 3, 6, 1}, {1, 3, 6}, 1},
      {{1, 4294967295u}, {1, 1}, 1},
      {{1, 1}, {1, 4294967295u}, -1},
      {{1, 3, 6}, {1, 3, 6}, 0},
      {{}, {}, 0},
      {{}, {0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snmp_oid_order(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.order);
    // The equality check gives 0 or 1 with no direction, so both -1 and 1 from the ordering map to
    // 1.
    EXPECT_EQ(snmp_oid_equal(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.order == 0 ? 0 : 1);
  }
}

}  // namespace
