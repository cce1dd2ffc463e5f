// Bulk blocks for MIB records: records come zeroed and aligned, releasing one
// inside a block does nothing while one allocated alone is freed (the leak
// checker of the sanitizer build sees the difference), and a failed
// restore's records go back.
#include "snmplib/mib_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class MibStorageTest : public ::testing::Test {
 protected:
  void TearDown() override { mib_storage_reset(); }
};

bool aligned(const void* p, std::size_t align) {
  return reinterpret_cast<std::uintptr_t>(p) % align == 0;
}

bool all_zero(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(MibStorageTest, RecordsAreZeroedAlignedAndApart) {
  struct record {
    void* pointer;
    int number;
  };
  char* text = mib_bulk_copy("sysDescr", 8);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "sysDescr");
  for (const std::size_t align : {std::size_t{1}, alignof(record), alignof(std::max_align_t)}) {
    auto* a = static_cast<unsigned char*>(mib_bulk_take(sizeof(record), align));
    auto* b = static_cast<unsigned char*>(mib_bulk_take(sizeof(record), align));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(aligned(a, align));
    EXPECT_TRUE(aligned(b, align));
    EXPECT_TRUE(all_zero(a, sizeof(record)));
    EXPECT_GE(b, a + sizeof(record));
    std::memset(a, 0xFF, sizeof(record));
    EXPECT_TRUE(all_zero(b, sizeof(record)));
  }
  // More than one block holds.
  void* large = mib_bulk_take(std::size_t{200} << 10, 8);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(all_zero(large, std::size_t{200} << 10));
  EXPECT_STREQ(text, "sysDescr");
}

TEST_F(MibStorageTest, ReleaseFreesOnlyWhatWasAllocatedAlone) {
  char* bulk = mib_bulk_copy("ifIndex", 7);
  mib_release(bulk);  // nothing: still readable
  EXPECT_STREQ(bulk, "ifIndex");
  mib_release(std::malloc(64));  // freed, or the leak checker reports it
  mib_release(nullptr);
}

TEST_F(MibStorageTest, ReturningToAMarkGivesBackEverythingTakenSince) {
  char* kept = mib_bulk_copy("kept", 4);
  const mib_bulk_mark mark = mib_bulk_position();
  auto* dropped = static_cast<char*>(mib_bulk_take(32, 8));
  ASSERT_NE(dropped, nullptr);
  std::memset(dropped, 0x5A, 32);
  ASSERT_NE(mib_bulk_take(std::size_t{300} << 10, 8), nullptr);  // a block of its own
  mib_bulk_return_to(mark);
  EXPECT_EQ(mib_bulk_position().blocks, mark.blocks);
  EXPECT_EQ(mib_bulk_position().used, mark.used);
  EXPECT_STREQ(kept, "kept");
  // What comes next is zeroed again, where the dropped record was.
  auto* again = static_cast<char*>(mib_bulk_take(32, 8));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(all_zero(again, 32));
}

}  // namespace
