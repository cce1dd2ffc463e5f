// Outer header of an SNMPv1/v2c community message.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes SEQUENCE { version INTEGER, community OCTET STRING, ... } and
// returns the PDU that follows, with *remaining set to the bytes left in the
// message after the community. *community_length: the buffer's capacity in,
// the community's length out; the buffer copy is always zero-terminated, so
// a community that fills the buffer loses its last byte there.
[[nodiscard]] const unsigned char* snmp_parse_community_message(const unsigned char* data,
                                                                std::size_t* remaining,
                                                                unsigned char* community,
                                                                std::size_t* community_length,
                                                                std::int32_t* version);
