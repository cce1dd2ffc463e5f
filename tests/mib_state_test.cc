// The encoding of the MIB load's state: what the writer writes the reader
// gives back, and the reader refuses every truncation, a text with a NUL
// byte where a view is asked for, counts beyond the bytes left or the bound,
// and keeps failing once one read failed.
#include "snmplib/mib_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "snmplib/mib_storage.h"

namespace {

struct item {
  item* next;
  int value;
};

// One of each kind of field, as the parts write them.
std::string sample() {
  mib_state_writer w;
  w.u32(0xA1B2C3D4u);
  w.i32(-5);
  w.u64(0x0102030405060708ull);
  w.text("label");
  w.text(static_cast<const char*>(nullptr));
  w.text(std::string_view("view"));
  w.u32(2);  // a count of two 4-byte items
  w.i32(7);
  w.i32(8);
  return std::move(w.out());
}

// Reads sample() back; false at the first read that fails.
bool read_sample(const std::string& bytes) {
  mib_state_reader r(bytes.data(), bytes.size());
  std::uint32_t u = 0, n = 0;
  std::int32_t i = 0;
  std::uint64_t l = 0;
  char* label = nullptr;
  char* none = reinterpret_cast<char*>(&u);
  std::string_view view;
  const bool ok = r.u32(u) && r.i32(i) && r.u64(l) && r.text(&label) && r.text(&none) &&
                  r.view(view) && r.count(n, 4);
  bool values = ok && u == 0xA1B2C3D4u && i == -5 && l == 0x0102030405060708ull &&
                std::string(label) == "label" && none == nullptr && view == "view" && n == 2;
  std::free(label);
  item* list = nullptr;
  item** tail = &list;
  for (std::uint32_t k = 0; values && k < n; ++k) {
    item* added = append_state_item(r, &tail);
    values = added != nullptr && r.integer(added->value) && added->value == static_cast<int>(7 + k);
  }
  while (list != nullptr) std::free(std::exchange(list, list->next));
  return values && r.done();
}

TEST(MibState, WhatIsWrittenReadsBack) {
  EXPECT_TRUE(read_sample(sample()));
}

TEST(MibState, EveryTruncationFails) {
  const std::string bytes = sample();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read_sample(bytes.substr(0, n))) << n;
  }
  EXPECT_FALSE(read_sample(bytes + "x"));  // not done: a byte left over
}

TEST(MibState, RefusedFieldsAndLastingFailure) {
  struct refused {
    const char* why;
    std::string bytes;
    bool (*read)(mib_state_reader&);
  };
  const auto encoded = [](auto put) {
    mib_state_writer w;
    put(w);
    return std::move(w.out());
  };
  const refused cases[] = {
      {"a NUL byte in a view",
       encoded([](mib_state_writer& w) { w.text(std::string_view("a\0b", 3)); }),
       [](mib_state_reader& r) {
         std::string_view v;
         return r.view(v);
       }},
      {"a NUL byte in a text copy",
       encoded([](mib_state_writer& w) { w.text(std::string_view("a\0b", 3)); }),
       [](mib_state_reader& r) {
         char* t = nullptr;
         const bool ok = r.text(&t);
         std::free(t);
         return ok;
       }},
      {"no text where a view must be",
       encoded([](mib_state_writer& w) { w.text(static_cast<const char*>(nullptr)); }),
       [](mib_state_reader& r) {
         std::string_view v;
         return r.view(v);
       }},
      {"a count beyond the bytes left", encoded([](mib_state_writer& w) { w.u32(3); }),
       [](mib_state_reader& r) {
         std::uint32_t n = 0;
         return r.count(n, 1);
       }},
      {"a count beyond the bound", encoded([](mib_state_writer& w) {
         w.u32(kMibStateMaxCount + 1);
         w.out().append(64, 'x');
       }),
       [](mib_state_reader& r) {
         std::uint32_t n = 0;
         return r.count(n, 0);
       }},
      {"a length beyond the bytes left", encoded([](mib_state_writer& w) {
         w.u32(100);
         w.out().append(10, 'x');
       }),
       [](mib_state_reader& r) {
         std::string_view v;
         return r.bytes(v);
       }},
  };
  for (const refused& c : cases) {
    mib_state_reader r(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(c.read(r)) << c.why;
    // Once one read failed, every later one fails, even one that would fit.
    std::uint32_t u = 0;
    mib_state_reader again(c.bytes.data(), c.bytes.size());
    (void)c.read(again);
    EXPECT_FALSE(again.u32(u)) << c.why;
    EXPECT_FALSE(again.done()) << c.why;
  }
}

TEST(MibState, BulkReadingTakesTextsFromTheBlocks) {
  mib_state_writer w;
  w.text("in a block");
  const std::string bytes = std::move(w.out());
  const mib_bulk_mark mark = mib_bulk_position();
  mib_state_reader r(bytes.data(), bytes.size());
  r.set_bulk(true);
  char* text = nullptr;
  ASSERT_TRUE(r.text(&text));
  EXPECT_STREQ(text, "in a block");
  // Memory of the blocks is given back with them, never on its own.
  mib_release(text);
  mib_bulk_return_to(mark);
  EXPECT_TRUE(r.done());
}

}  // namespace
