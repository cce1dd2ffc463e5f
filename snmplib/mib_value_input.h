// Typed value input: a value written as text with a one-letter type becomes
// a variable binding, checked against the MIB node of its object (type,
// enumeration and BITS labels, DISPLAY-HINT, ranges and sizes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/types.h"

struct mib_tree_node;
struct pdu_record;

// Longest BITS value built from bit numbers and labels, in bytes (the
// longest octet string the library builds from text).
constexpr std::size_t TYPED_VALUE_MAX_BITS_BYTES = 65535;

// Appends (name, value) to pdu with the type the letter names:
//   = the MIB's type for the object, i INTEGER (number or label),
//   u Unsigned32, c Counter32, t TimeTicks, 3 UInteger32, a IpAddress,
//   o OBJECT IDENTIFIER, s text (or DISPLAY-HINT input), x hexadecimal,
//   d decimal bytes, b BITS (numbers and labels), C Counter64, U / I
//   opaque unsigned / signed 64-bit, F / D opaque float / double, n NULL.
// Gives 0, or a library error code that is also stored as the global
// library error with the error detail explaining it; the PDU is then
// unchanged.
[[nodiscard]] int snmp_append_typed_value(pdu_record* pdu, const oid_subid* name,
                                          std::size_t name_length, char type, const char* value);

// 1 when value lies in one of the node's ranges (or there is nothing to
// check: no node, no ranges, or "noRangeCheck"); else 0 with the global
// library error -52 and the detail "<message> :: {(a..b), (c)}".
[[nodiscard]] int check_value_range(const mib_tree_node* node, std::int64_t value,
                                    const char* message);
