// PDU and variable-binding records.
#include "snmplib/snmp_pdu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_ids.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_session.h"

namespace {

// Values up to this length live in the binding itself when assigned; the
// last byte of the buffer is kept for the terminator of strings.
constexpr std::size_t kSmallValue = VARBIND_VALUE_BUFFER_SIZE - 1;

// Storage classes that snmp_varbind_assign switches on. Several wire types share one class because
// their values are held the same way, so a new type needs a case in kind_of before a non-empty
// value of it can be assigned.
enum class value_kind { integer, string, null, objid, u64, float32, float64, unknown };

// Maps a type byte to its storage class by exact match, with no masking of class or tag bits. For
// example 0x41 and 0x43 both give integer, while 0x46 gives u64 because its value needs eight
// bytes. A byte not listed gives unknown, which snmp_varbind_assign refuses once there is data to
// store.
value_kind kind_of(std::uint8_t type) {
  switch (type) {
    case 0x02:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x47:
      return value_kind::integer;
    case 0x03:
    case 0x04:
    case 0x40:
    case 0x44:
    case 0x45:
    case 0xC4:
      return value_kind::string;
    case 0x05:
    case 0x80:
    case 0x81:
    case 0x82:
      return value_kind::null;
    case 0x06:
    case 0xC2:
    case 0xC3:
    case 0xC6:
      return value_kind::objid;
    case 0x46:
    case 0x7A:
    case 0x7B:
      return value_kind::u64;
    case 0x78:
      return value_kind::float32;
    case 0x79:
      return value_kind::float64;
    default:
      return value_kind::unknown;
  }
}

// Only a value outside the in-record buffer is heap memory; freeing value_buffer itself would
// corrupt the heap. Afterwards the binding has no value at all, so a failed assignment that
// follows leaves it empty and not dangling.
void free_value(varbind* binding) {
  if (binding->value != nullptr && binding->value != binding->value_buffer) {
    std::free(binding->value);
  }
  binding->value = nullptr;
  binding->value_length = 0;
}

// Same ownership test as for values: a name pointing at name_buffer belongs to the record and must
// not go to free.
void free_name(varbind* binding) {
  if (binding->name != nullptr && binding->name != binding->name_buffer) {
    std::free(binding->name);
  }
  binding->name = nullptr;
  binding->name_length = 0;
}

// Heap copy with one zero byte after the data; a null source stays null.
bool duplicate_bytes(const void* source, std::size_t length, void** out) {
  *out = nullptr;
  if (source == nullptr) return true;
  // A non-null source of length 0 still gets a one-byte allocation, so an empty field stays
  // distinct from a missing one in the copy.
  auto* copy = static_cast<unsigned char*>(std::malloc(length + 1));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, source, length);
  copy[length] = 0;
  *out = copy;
  return true;
}

// The owned pointer fields of a PDU (its bindings apart), each with the
// bytes it holds; copy and release both go through this table.
struct pdu_field {
  // The three functions read the pointer, replace it without freeing the old one, and give the
  // size in bytes. They are plain function pointers, which works because the lambdas in the table
  // capture nothing.
  void* (*get)(const pdu_record&);
  void (*set)(pdu_record&, void*);
  std::size_t (*size)(const pdu_record&);
};

// The size expression is evaluated inside a lambda whose PDU parameter is named p, so it has to
// refer to the record by that name. The setter casts back to the member's own pointer type.
#define PDU_FIELD(member, size_expression)                                             \
  pdu_field {                                                                          \
    [](const pdu_record& p) -> void* {                                                 \
      return const_cast<void*>(static_cast<const void*>(p.member));                    \
    },                                                                                 \
        [](pdu_record& p, void* v) { p.member = static_cast<decltype(p.member)>(v); }, \
        [](const pdu_record& p) -> std::size_t { return size_expression; }             \
  }

// An owned pointer added to pdu_record needs a row here. Without one, a copy would share the
// original's pointer and release would not free it. Sizes are in bytes, so enterprise, whose
// length counts sub-identifiers, is multiplied by the element size; the other lengths are used as
// they are.
const pdu_field kPduFields[] = {
    PDU_FIELD(enterprise, std::size_t{p.enterprise_length} * sizeof(oid_subid)),
    PDU_FIELD(community, p.community_length),
    PDU_FIELD(context_engine_id, p.context_engine_id_length),
    PDU_FIELD(security_engine_id, p.security_engine_id_length),
    PDU_FIELD(context_name, p.context_name_length),
    PDU_FIELD(security_name, p.security_name_length),
    PDU_FIELD(transport_data, p.transport_data_length),
};

#undef PDU_FIELD

// Frees what a PDU owns apart from its bindings.
void free_owned_fields(pdu_record* pdu) {
  // Clearing each pointer after the free makes a second pass over the same PDU harmless.
  for (const pdu_field& field : kPduFields) {
    std::free(field.get(*pdu));
    field.set(*pdu, nullptr);
  }
}

// Copies the whole record first and then replaces every pointer in it, so that the copy shares no
// storage with the source. Returns null when memory runs out, with everything allocated so far
// freed.
varbind* copy_varbind(const varbind* source) {
  auto* copy = static_cast<varbind*>(std::malloc(sizeof(varbind)));
  if (copy == nullptr) return nullptr;
  // The in-record buffers may hold bytes never written; copy them as bytes.
  std::memcpy(static_cast<void*>(copy), source, sizeof(varbind));
  // These resets must come before snmp_varbind_set_name. That function frees a long old name, and
  // here the old name would still be the source's heap block. The attached data is not carried
  // over, since both records would otherwise free the same pointer on release.
  copy->next = nullptr;
  copy->name = nullptr;
  copy->name_length = 0;
  copy->value = nullptr;
  copy->data = nullptr;
  copy->data_free_hook = nullptr;
  copy->index = 0;

  if (snmp_varbind_set_name(copy, source->name, source->name_length) != 0) {
    std::free(copy);
    return nullptr;
  }

  if (source->value == nullptr) {
    copy->value = nullptr;
    copy->value_length = 0;
  } else if (source->value == source->value_buffer) {
    // The bytes already arrived with the record copy, and so did value_length. Only the pointer
    // has to be turned from the source's buffer to the copy's own.
    copy->value = copy->value_buffer;
  } else if (source->value_length <= VARBIND_VALUE_BUFFER_SIZE) {
    // A heap value that fits is moved into the record, so the copy may hold its value in a
    // different place than the source does.
    copy->value = copy->value_buffer;
    std::memcpy(copy->value_buffer, source->value, source->value_length);
  } else {
    // One spare zero byte keeps a copied string terminated like the original.
    auto* heap = static_cast<unsigned char*>(std::malloc(source->value_length + 1));
    if (heap == nullptr) {
      free_name(copy);
      std::free(copy);
      return nullptr;
    }
    std::memcpy(heap, source->value, source->value_length);
    heap[source->value_length] = 0;
    copy->value = heap;
  }
  return copy;
}

// Reads a host integer of 1, 2, 4 or 8 bytes (8: its first four bytes).
bool read_integer(const void* source, std::size_t length, bool is_signed, std::int32_t* out) {
  // The signed flag matters only for the narrow sizes, where the number is widened to 32 bits. The
  // two bytes FF FF become -1 when signed and 65535 when unsigned. Other lengths, such as 3, are
  // refused. The memcpy calls avoid any demand on the source's alignment.
  switch (length) {
    case 4:
    case 8: {
      std::int32_t value;
      std::memcpy(&value, source, sizeof value);
      *out = value;
      return true;
    }
    case 2: {
      if (is_signed) {
        std::int16_t value;
        std::memcpy(&value, source, sizeof value);
        *out = value;
      } else {
        std::uint16_t value;
        std::memcpy(&value, source, sizeof value);
        *out = value;
      }
      return true;
    }
    case 1: {
      if (is_signed) {
        std::int8_t value;
        std::memcpy(&value, source, sizeof value);
        *out = value;
      } else {
        std::uint8_t value;
        std::memcpy(&value, source, sizeof value);
        *out = value;
      }
      return true;
    }
    default:
      return false;
  }
}

// Copies `want` bytes of a fixed-size value; a shorter source is
// zero-filled rather than read past its end.
void store_fixed(varbind* binding, const void* source, std::size_t length, std::size_t want) {
  // The buffer is cleared before the copy so that a short source leaves zeros behind it. With want
  // 8 and a 4-byte source, bytes 0 to 3 are the source and bytes 4 to 7 are zero. The stored
  // length is 8 in either case, and a longer source is cut to 8.
  std::memset(binding->value_buffer, 0, want);
  std::memcpy(binding->value_buffer, source, length < want ? length : want);
  binding->value = binding->value_buffer;
  binding->value_length = static_cast<std::uint32_t>(want);
}

}  // namespace

// Starts from zeroed memory, so all pointers are null and the PDU can be released at any point.
// Each call draws a new request ID and a new message ID. Returns null when memory runs out;
// otherwise the caller owns the result and gives it back through snmp_pdu_release.
pdu_record* snmp_pdu_new(int command) {
  auto* pdu = static_cast<pdu_record*>(std::calloc(1, sizeof(pdu_record)));
  if (pdu == nullptr) return nullptr;
  pdu->version = SNMP_DEFAULT_VERSION;
  pdu->command = command;
  // Both error fields start at -1, the same values as_new_request puts back when it turns a copy
  // into a request.
  pdu->error_status = -1;
  pdu->error_index = -1;
  pdu->security_model = SNMP_DEFAULT_SECMODEL;
  pdu->time = 0;
  pdu->request_id = snmp_next_request_id();
  pdu->message_id = snmp_next_message_id();
  return pdu;
}

namespace {

// Deep copy leaving out the binding at position `drop` (from 1; 0 keeps all).
pdu_record* copy_dropping(const pdu_record* pdu, long drop) {
  if (pdu == nullptr) return nullptr;
  auto* copy = static_cast<pdu_record*>(std::calloc(1, sizeof(pdu_record)));
  if (copy == nullptr) return nullptr;
  *copy = *pdu;
  // The assignment above copied the original's list pointers too. They are cleared so that
  // releasing the copy cannot free the original's bindings.
  copy->variables = nullptr;
  copy->variables_end = nullptr;
  // The security state belongs to the original; a model that keeps state
  // gives the copy its own through its clone operation.
  copy->security_state_ref = nullptr;
  for (const pdu_field& field : kPduFields) field.set(*copy, nullptr);
  bool ok = true;
  // After the first failed allocation the short circuit skips the remaining copies and those
  // fields are set to null. The clean-up below can therefore free every field without checking
  // which ones succeeded.
  for (const pdu_field& field : kPduFields) {
    void* value = nullptr;
    ok = ok && duplicate_bytes(field.get(*pdu), field.size(*pdu), &value);
    field.set(*copy, value);
  }
  if (!ok) {
    // The security model has not seen this copy yet, so only our own
    // allocations are undone.
    free_owned_fields(copy);
    std::free(copy);
    return nullptr;
  }

  security_module* module = find_security_module(pdu->security_model);
  // The hook runs when the owned fields are in place but before any binding is copied, so it sees
  // a copy with an empty list and no security state.
  if (module != nullptr && module->pdu_clone != nullptr) module->pdu_clone(pdu, copy);

  varbind* tail = nullptr;
  std::size_t position = 0;
  for (const varbind* source = pdu->variables;
       source != nullptr && position < PDU_COPY_MAX_VARBINDS; source = source->next) {
    ++position;
    // The position is counted before the skip, so a dropped binding still uses up one place of
    // PDU_COPY_MAX_VARBINDS. With drop 2, a list A, B, C becomes A, C. A drop of 0 or below, or
    // one past the end, keeps the whole list.
    if (drop > 0 && static_cast<long>(position) == drop) continue;
    varbind* binding = copy_varbind(source);
    if (binding == nullptr) {
      // When a binding cannot be copied the result is a PDU with an empty list, not null.
      // as_new_request turns that case into null for its callers.
      copy->variables = snmp_varbind_list_release(copy->variables);
      copy->variables_end = nullptr;
      return copy;
    }
    if (tail == nullptr) {
      copy->variables = binding;
    } else {
      tail->next = binding;
    }
    tail = binding;
  }
  copy->variables_end = tail;
  return copy;
}

// A copy made into a new request: fresh IDs, no error fields; null (and
// the copy freed) when no binding is left.
pdu_record* as_new_request(pdu_record* copy, int command) {
  if (copy == nullptr) return nullptr;
  // The copy is owned here, so it has to be released before null is returned. This covers both a
  // list whose only binding was dropped and a list that could not be copied.
  if (copy->variables == nullptr) {
    snmp_pdu_release(copy);
    return nullptr;
  }
  copy->command = command;
  copy->request_id = snmp_next_request_id();
  copy->message_id = snmp_next_message_id();
  copy->error_status = -1;
  copy->error_index = -1;
  return copy;
}

}  // namespace

pdu_record* snmp_pdu_copy_without(const pdu_record* pdu, int drop) {
  if (pdu == nullptr) return nullptr;
  // The argument is a yes or no flag, not a position; the position comes from the PDU's own
  // error_index. A fresh PDU has -1 there, which copy_dropping treats as keeping every binding.
  return copy_dropping(pdu, drop != 0 ? pdu->error_index : 0);
}

pdu_record* snmp_pdu_copy(const pdu_record* pdu) {
  return copy_dropping(pdu, 0);
}

// Builds the next request from the response itself: it must be a response with an error status, a
// positive index and at least one binding. A response with error_index 2 and three bindings yields
// a request with the first and third. The response is left unchanged and the caller owns the
// result.
pdu_record* snmp_pdu_drop_failed(const pdu_record* pdu, int command) {
  if (pdu == nullptr || pdu->command != SNMP_MSG_RESPONSE || pdu->error_status == 0 ||
      pdu->variables == nullptr || pdu->error_index <= 0) {
    return nullptr;
  }
  return as_new_request(snmp_pdu_copy_without(pdu, 1), command);
}

// Takes only the error position from the response and copies the bindings, security fields and
// owned texts from the request that was sent. This does not depend on the response carrying any
// bindings back.
pdu_record* snmp_pdu_retry_without(const pdu_record* sent, const pdu_record* response,
                                   int command) {
  if (sent == nullptr || response == nullptr || response->command != SNMP_MSG_RESPONSE ||
      response->error_status == 0 || response->error_index <= 0) {
    return nullptr;
  }
  // Counts no further than one past the index, which is enough to know that the position exists.
  // With error_index 2 and five bindings the loop stops at 3 and the retry goes ahead; with a
  // single binding the count is 1 and the result is null.
  long count = 0;
  for (const varbind* binding = sent->variables;
       binding != nullptr && count <= response->error_index; binding = binding->next) {
    ++count;
  }
  if (count < response->error_index) return nullptr;
  return as_new_request(copy_dropping(sent, response->error_index), command);
}

// Releases the PDU and everything it owns, including the bindings, and accepts null. Bindings
// still linked into the list must not be used or freed by the caller afterwards.
void snmp_pdu_release(pdu_record* pdu) {
  if (pdu == nullptr) return;
  security_module* module = find_security_module(pdu->security_model);
  // The model's hook comes first, while the fields and bindings it may want to look at still
  // exist. The state pointer is tested only after the hook has returned, so a hook that frees the
  // state itself must also clear the pointer.
  if (module != nullptr && module->pdu_free != nullptr) module->pdu_free(pdu);
  // A PDU owns the security state its decoding left; nobody else frees it
  // once the PDU is gone.
  if (pdu->security_state_ref != nullptr && module != nullptr &&
      module->free_state_ref != nullptr) {
    module->free_state_ref(pdu->security_state_ref);
  }
  pdu->security_state_ref = nullptr;
  pdu->variables = snmp_varbind_list_release(pdu->variables);
  pdu->variables_end = nullptr;
  free_owned_fields(pdu);
  std::memset(static_cast<void*>(pdu), 0, sizeof *pdu);
  std::free(pdu);
}

void snmp_free_security_state_ref(pdu_record* pdu) {
  if (pdu->security_state_ref == nullptr) return;
  security_module* module = find_security_module(pdu->security_model);
  if (module == nullptr) {
    log_message(LOG_ERR, "Can't find security model to free ptr: %d\n", pdu->security_model);
  } else if (module->free_state_ref == nullptr) {
    log_message(LOG_ERR, "Security Model %d can't free state references\n", pdu->security_model);
  } else {
    module->free_state_ref(pdu->security_state_ref);
    pdu->security_state_ref = nullptr;
  }
}

// Builds the binding completely before linking it, so a failure returns null and leaves the PDU's
// list as it was. The returned binding belongs to the PDU. A null name is allowed and leaves the
// binding unnamed.
varbind* snmp_pdu_append_value(pdu_record* pdu, const oid_subid* name, std::size_t name_length,
                               std::uint8_t type, const void* value, std::size_t value_length) {
  if (pdu == nullptr) return nullptr;
  auto* binding = static_cast<varbind*>(std::calloc(1, sizeof(varbind)));
  if (binding == nullptr) return nullptr;
  // The type has to be set before the assignment below, which chooses the storage by it.
  binding->type = type;
  if (snmp_varbind_assign(binding, value, value_length) != 0 ||
      (name != nullptr && snmp_varbind_set_name(binding, name, name_length) != 0)) {
    snmp_varbind_release(binding);
    return nullptr;
  }
  // From the remembered end: a binding linked on by hand is still passed over.
  varbind** link = pdu->variables != nullptr && pdu->variables_end != nullptr
                       ? &pdu->variables_end->next
                       : &pdu->variables;
  while (*link != nullptr) link = &(*link)->next;
  *link = binding;
  // Keeping the end up to date lets the next append start here and not walk the list from its
  // head.
  pdu->variables_end = binding;
  return binding;
}

varbind* snmp_pdu_append_null(pdu_record* pdu, const oid_subid* name, std::size_t name_length) {
  return snmp_pdu_append_value(pdu, name, name_length, 0x05, nullptr, 0);
}

// Replaces the value according to the type already in the binding and returns 0 on success, 1 on
// failure. The old value is gone in both cases. The source must not lie in the binding's own
// storage, because the old value is freed before the new one is read.
int snmp_varbind_assign(varbind* binding, const void* value, std::size_t length) {
  if (binding == nullptr) return 1;
  free_value(binding);
  binding->damaged = 0;

  const bool small = length <= kSmallValue;
  // An empty or missing value is accepted for every type, even an unknown one, since this test
  // comes before the switch. The value pointer is left non-null at a zero byte, so an empty string
  // still reads as terminated.
  if (length == 0 || value == nullptr) {
    binding->value = binding->value_buffer;
    binding->value_buffer[0] = 0;
    binding->value_length = 0;
    return 0;
  }
  // Lengths are kept in 32 bits; anything longer cannot be stored.
  const bool storable = length < UINT32_MAX;

  switch (kind_of(binding->type)) {
    case value_kind::integer: {
      std::int32_t number = 0;
      // Only type 0x02 is signed; the other integer types are widened without a sign. Whatever the
      // size of the source, the stored value is always four bytes, which is what varbind_int_value
      // expects.
      if (!read_integer(value, length, binding->type == 0x02, &number)) {
        log_message(LOG_ERR, "bad size for integer-like type (%d)\n", static_cast<int>(length));
        return 1;
      }
      std::memcpy(binding->value_buffer, &number, sizeof number);
      binding->value = binding->value_buffer;
      binding->value_length = sizeof number;
      return 0;
    }
    case value_kind::string: {
      unsigned char* target = binding->value_buffer;
      // A string of exactly kSmallValue bytes still fits, since the buffer has one more byte for
      // the terminator. One byte longer and it goes to the heap, where the extra byte is allocated
      // as well.
      if (!small) {
        target = storable ? static_cast<unsigned char*>(std::malloc(length + 1)) : nullptr;
        if (target == nullptr) {
          log_message(LOG_ERR, "no storage for string\n");
          return 1;
        }
      }
      std::memcpy(target, value, length);
      target[length] = 0;
      binding->value = target;
      binding->value_length = static_cast<std::uint32_t>(length);
      return 0;
    }
    case value_kind::null:
      // Data given for a null type is ignored: the value pointer stays null and the length 0.
      return 0;
    case value_kind::objid: {
      // The length is in bytes here, not in sub-identifiers; varbind_objid_value divides it back.
      // No terminator is added.
      unsigned char* target = binding->value_buffer;
      if (!small) {
        target = storable ? static_cast<unsigned char*>(std::malloc(length)) : nullptr;
        if (target == nullptr) {
          log_message(LOG_ERR, "no storage for OID\n");
          return 1;
        }
      }
      std::memcpy(target, value, length);
      binding->value = target;
      binding->value_length = static_cast<std::uint32_t>(length);
      return 0;
    }
    case value_kind::u64:
      if (!small) {
        log_message(LOG_ERR, "bad size for counter 64 (%d)\n", static_cast<int>(length));
        return 1;
      }
      // The eight bytes are two 32-bit words with the high word first, as varbind_u64_value reads
      // them. A 4-byte source therefore fills the high word and leaves the low word zero.
      store_fixed(binding, value, length, 8);
      return 0;
    case value_kind::float32:
      if (!small) {
        log_message(LOG_ERR, "bad size for opaque float (%d)\n", static_cast<int>(length));
        return 1;
      }
      store_fixed(binding, value, length, 4);
      return 0;
    case value_kind::float64:
      if (!small) {
        log_message(LOG_ERR, "bad size for opaque double (%d)\n", static_cast<int>(length));
        return 1;
      }
      store_fixed(binding, value, length, 8);
      return 0;
    case value_kind::unknown:
      break;
  }
  log_message(LOG_ERR, "Internal error in type switching\n");
  snmp_set_error_detail("Internal error in type switching\n");
  return 1;
}

// Names of up to MAX_OID_LEN sub-identifiers live in the record and longer ones on the heap.
// Returns 0 on success. On failure it returns 1 and the binding has no name, the old one being
// freed too.
int snmp_varbind_set_name(varbind* binding, const oid_subid* name, std::size_t count) {
  if (binding == nullptr) return 1;
  oid_subid* old_name = binding->name;
  const bool old_on_heap =
      old_name != binding->name_buffer && old_name != nullptr && binding->name_length > MAX_OID_LEN;

  // The new storage is filled before the old is freed, so a name taken from
  // the binding's own heap copy survives.
  oid_subid* storage = binding->name_buffer;
  if (count > MAX_OID_LEN) {
    // Rejects counts that would not fit the 32-bit length field or would overflow the
    // multiplication, which would otherwise allocate too small a block.
    if (count > UINT32_MAX || count > SIZE_MAX / sizeof(oid_subid))
      storage = nullptr;
    else
      storage = static_cast<oid_subid*>(std::malloc(count * sizeof(oid_subid)));
    if (storage == nullptr) {
      if (old_on_heap) std::free(old_name);
      binding->name = nullptr;
      binding->name_length = 0;
      return 1;
    }
  }
  // The source may be the binding's own name_buffer, for instance when a name is shortened in
  // place, so the ranges can overlap and memcpy would not do.
  if (name != nullptr && count > 0) std::memmove(storage, name, count * sizeof(oid_subid));
  if (old_on_heap) std::free(old_name);
  binding->name = storage;
  binding->name_length = static_cast<std::uint32_t>(count);
  return 0;
}

// Frees one binding without looking at its next pointer, so a binding still in a list has to be
// unlinked first. Null name and value pointers are fine, as free ignores them.
void snmp_varbind_release(varbind* binding) {
  if (binding == nullptr) return;
  if (binding->name != binding->name_buffer) std::free(binding->name);
  if (binding->value != binding->value_buffer) std::free(binding->value);
  if (binding->data != nullptr) {
    // A hook, when set, takes over the freeing of the attached data. Without one the data must
    // have come from malloc or a relative.
    if (binding->data_free_hook != nullptr) {
      binding->data_free_hook(binding->data);
    } else {
      std::free(binding->data);
    }
  }
  std::free(binding);
}

varbind* snmp_varbind_list_release(varbind* first) {
  while (first != nullptr) {
    // The successor is read before the binding is freed, since its next pointer is gone
    // afterwards. The null result lets callers clear their list head in the same statement.
    varbind* next = first->next;
    snmp_varbind_release(first);
    first = next;
  }
  return nullptr;
}

const char* snmp_pdu_type_name(int command) {
  switch (command) {
    case SNMP_MSG_GET:
      return "GET";
    case SNMP_MSG_GETNEXT:
      return "GETNEXT";
    case SNMP_MSG_RESPONSE:
      return "RESPONSE";
    case SNMP_MSG_SET:
      return "SET";
    case SNMP_MSG_GETBULK:
      return "GETBULK";
    case SNMP_MSG_INFORM:
      return "INFORM";
    case SNMP_MSG_TRAP2:
      return "TRAP2";
    case SNMP_MSG_REPORT:
      return "REPORT";
    default:
      break;
  }
  // One buffer serves all unknown commands, so the text lasts only until the next unknown one and
  // must not be shared between threads. The number is padded with a blank to two places: command 5
  // gives "?0x 5?".
  static char unknown[20];
  std::snprintf(unknown, sizeof unknown, "?0x%2X?", static_cast<unsigned>(command));
  return unknown;
}

int snmp_oid_order(const oid_subid* first, std::size_t first_length, const oid_subid* second,
                   std::size_t second_length) {
  const std::size_t common = first_length < second_length ? first_length : second_length;
  for (std::size_t i = 0; i < common; ++i) {
    if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
  }
  if (first_length < second_length) return -1;
  if (first_length > second_length) return 1;
  return 0;
}

// Returns 0 when the names are equal and 1 when they differ, so the result must not be read as a
// truth value. Comparing the lengths first settles many cases without touching the names.
int snmp_oid_equal(const oid_subid* first, std::size_t first_length, const oid_subid* second,
                   std::size_t second_length) {
  if (first_length != second_length) return 1;
  for (std::size_t i = 0; i < first_length; ++i) {
    if (first[i] != second[i]) return 1;
  }
  return 0;
}

oid_subid* snmp_oid_duplicate(const oid_subid* name, std::size_t length) {
  if (name == nullptr || length == 0) return nullptr;
  oid_subid* copy = static_cast<oid_subid*>(std::malloc(length * sizeof(oid_subid)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length * sizeof(oid_subid));
  return copy;
}

int snmp_oid_replace(oid_subid** target, std::uint32_t* target_length, const oid_subid* name,
                     std::size_t length) {
  oid_subid* copy = snmp_oid_duplicate(name, length);
  if (copy == nullptr) return -1;
  std::free(*target);
  *target = copy;
  *target_length = static_cast<std::uint32_t>(length);
  return 0;
}

// Gives 0 for a null binding, a missing value or one shorter than four bytes, which cannot be told
// from a stored 0. The type is not checked, so the caller has to know that the binding holds an
// integer.
std::int32_t varbind_int_value(const varbind* binding) {
  std::int32_t value = 0;
  if (binding != nullptr && binding->value != nullptr && binding->value_length >= sizeof value) {
    std::memcpy(&value, binding->value, sizeof value);
  }
  return value;
}

std::uint32_t varbind_uint_value(const varbind* binding) {
  return static_cast<std::uint32_t>(varbind_int_value(binding));
}

// The words are returned high first: high 1 and low 2 stand for 4294967298. Returns 1 when eight
// bytes were there, else 0 with both outputs set to zero. Either output pointer may be null.
int varbind_u64_value(const varbind* binding, std::uint32_t* high, std::uint32_t* low) {
  std::uint32_t words[2] = {0, 0};
  int ok = 0;
  if (binding != nullptr && binding->value != nullptr && binding->value_length >= sizeof words) {
    std::memcpy(words, binding->value, sizeof words);
    ok = 1;
  }
  if (high != nullptr) *high = words[0];
  if (low != nullptr) *low = words[1];
  return ok;
}

float varbind_float_value(const varbind* binding) {
  float value = 0;
  if (binding != nullptr && binding->value != nullptr && binding->value_length >= sizeof value) {
    std::memcpy(&value, binding->value, sizeof value);
  }
  return value;
}

double varbind_double_value(const varbind* binding) {
  double value = 0;
  if (binding != nullptr && binding->value != nullptr && binding->value_length >= sizeof value) {
    std::memcpy(&value, binding->value, sizeof value);
  }
  return value;
}

// The result points into the binding and is valid only until its value is reassigned or the
// binding released. The count is a whole number of sub-identifiers, so bytes left over at the end
// are not counted.
const oid_subid* varbind_objid_value(const varbind* binding, std::size_t* count) {
  if (count != nullptr) *count = 0;
  if (binding == nullptr || binding->value == nullptr) return nullptr;
  if (count != nullptr) *count = binding->value_length / sizeof(oid_subid);
  return reinterpret_cast<const oid_subid*>(binding->value);
}
