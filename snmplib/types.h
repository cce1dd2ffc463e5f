// Basic types shared by every layer of the library.
#pragma once

#include <cstddef>
#include <cstdint>

// One sub-identifier of an object identifier.
using oid_subid = std::uint32_t;

// Library-wide maximum number of sub-identifiers in an object identifier.
constexpr std::size_t MAX_OID_LEN = 128;
