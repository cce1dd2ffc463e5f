// Storage of MIB records. A record or text is either std::malloc'd on its
// own or taken from a bulk block, where a restored tree puts all of its
// nodes, texts and lists at once (thousands of separate allocations cost
// more than decoding them). Releasing a record inside a block does nothing:
// blocks are freed whole, when nothing taken from them is left.
//
// Every routine that frees a tree node or anything a tree node owns
// releases it with mib_release.
#pragma once

#include <cstddef>

// Frees p when it was allocated on its own; does nothing for null or for
// memory inside a bulk block.
void mib_release(void* p);

// Where the bulk blocks stand, to give back what a failed restore took.
struct mib_bulk_mark {
  std::size_t blocks;
  std::size_t used;
};
[[nodiscard]] mib_bulk_mark mib_bulk_position();
// Frees the blocks begun after `mark` and gives back what the block in use
// then has handed out since (nothing taken after `mark` may be left).
void mib_bulk_return_to(const mib_bulk_mark& mark);

// Makes room for about `size` more bytes in one block, so that a restore of
// a known size takes few blocks.
void mib_bulk_reserve(std::size_t size);
// `size` zeroed bytes aligned to `align` (a power of two up to that of any
// record); null when out of memory.
[[nodiscard]] void* mib_bulk_take(std::size_t size, std::size_t align);
// A NUL-terminated copy of `length` bytes of text; null when out of memory.
[[nodiscard]] char* mib_bulk_copy(const char* text, std::size_t length);

// Frees every block. Only when no record taken from one is referenced (the
// tree has been released).
void mib_storage_reset();
