// The encoding of the MIB load's state (see snmplib/mib_state.h).
#include "snmplib/mib_state.h"

#include <cstdlib>

#include "snmplib/mib_storage.h"

void mib_state_writer::u32(std::uint32_t v) {
  unsigned char b[4];
  // The shifts fix the byte order whatever the host's own is: 0x01020304 goes out as 04 03 02 01,
  // which mib_state_reader::u32 puts together again.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  out_.append(reinterpret_cast<const char*>(b), 4);
}

void mib_state_writer::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v));
  u32(static_cast<std::uint32_t>(v >> 32));
}

void mib_state_writer::text(const char* t) {
  if (t == nullptr) {
    u32(kMibStateNone);
    return;
  }
  text(std::string_view(t));
}

void mib_state_writer::text(std::string_view t) {
  u32(static_cast<std::uint32_t>(t.size()));
  out_.append(t);
}

// Both sources give zeroed memory, so a record that is only half read holds null in its remaining
// pointers.
void* mib_state_reader::zeroed(std::size_t each, std::size_t count, std::size_t align) const {
  return bulk_ ? mib_bulk_take(each * count, align) : std::calloc(count, each);
}
