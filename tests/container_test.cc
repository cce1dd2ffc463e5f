/*
 * Exercises the container kinds through their function pointers and through the free functions
 * that work on a whole chain. Containers hold pointers to items the tests own, so results can be
 * checked by address as well as by value. A typical test creates a container, sets its compare
 * function before the first insert, then checks iteration order, lookups and return codes. Where
 * behaviour shows only in the trace, a log_capture is put in scope before the call that should
 * write it.
 */
#include "snmplib/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/container_binary_array.h"
#include "snmplib/container_list_ssll.h"
#include "snmplib/container_null.h"
#include "snmplib/container_registry.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

using test_support::log_capture;

// Items whose first field is their name, as the string compare expects.
struct item {
  const char* name;
  int value;
};

// Gives -1, 0 or 1 without subtracting the values, which could overflow: 3 against 5 gives 0 - 1 =
// -1. The name is ignored, so items with different names can be duplicates.
int compare_value(const void* lhs, const void* rhs) {
  const int a = static_cast<const item*>(lhs)->value;
  const int b = static_cast<const item*>(rhs)->value;
  return (a > b) - (a < b);
}

// Matches items whose name starts with the key's name.
int compare_name_prefix(const void* lhs, const void* rhs) {
  const char* name = static_cast<const item*>(lhs)->name;
  const char* prefix = static_cast<const item*>(rhs)->name;
  // The prefix length comes from the right-hand side, so the order of the arguments matters: "b2"
  // against "b" compares one character and matches, while the reverse would compare two and fail.
  return std::strncmp(name, prefix, std::strlen(prefix));
}

struct container_deleter {
  // A deleter has no one to tell of a failure; the tests check the contents.
  void operator()(container_record* c) const { (void)container_free(c); }
};
using container_ptr = std::unique_ptr<container_record, container_deleter>;

// Serves both for_each and clear as their callback; the context must point to a std::vector<int>.
void collect(void* entry, void* context) {
  static_cast<std::vector<int>*>(context)->push_back(static_cast<item*>(entry)->value);
}

// Values are appended as for_each visits them, so the result shows the container's iteration order
// as well as its contents.
std::vector<int> values_of(container_record* c) {
  std::vector<int> values;
  c->for_each(c, collect, &values);
  return values;
}

TEST(ContainerRegistry, FactoriesAndAliases) {
  container_registry_init();
  container_registry_init();  // a second call changes nothing
  struct expected {
    const char* name;
    const char* kind;
  };
  // The first six names are kinds that report themselves; the other five are aliases, whose
  // factory reports the kind it really makes.
  const expected table[] = {
      {"binary_array", "binary_array"},
      {"sorted_singly_linked_list", "sorted_singly_linked_list"},
      {"unsorted_singly_linked_list", "unsorted_singly_linked_list"},
      {"lifo", "lifo"},
      {"fifo", "fifo"},
      {"null", "null"},
      {"table_container", "binary_array"},
      {"linked_list", "sorted_singly_linked_list"},
      {"ssll_container", "sorted_singly_linked_list"},
      {"string", "binary_array"},
      {"string:binary_array", "binary_array"},
  };
  for (const expected& e : table) {
    const container_factory* factory = container_registry_lookup(e.name);
    ASSERT_NE(factory, nullptr) << e.name;
    EXPECT_STREQ(factory->product_name, e.kind) << e.name;
  }
  EXPECT_EQ(container_registry_lookup("no_such_kind"), nullptr);
  EXPECT_EQ(container_registry_lookup(nullptr), nullptr);
  EXPECT_EQ(container_create("no_such_kind"), nullptr);

  // "string" containers come with the first-field string compare.
  container_ptr strings(container_create("string"));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->compare, container_compare_first_string);
  // The item named "b" goes in first, so the expected order 1, 2 shows that the names were
  // compared.
  item b{"b", 2}, a{"a", 1};
  EXPECT_EQ(container_insert(strings.get(), &b), 0);
  EXPECT_EQ(container_insert(strings.get(), &a), 0);
  EXPECT_EQ(values_of(strings.get()), (std::vector<int>{1, 2}));
}

// Adding a name that already exists succeeds with 0, and lookups then give the newer factory. The
// test leaves "test_kind" registered, so other tests should not count on that name being free.
TEST(ContainerRegistry, SecondRegistrationReplacesTheFactory) {
  container_registry_init();
  log_capture log("container_registry");
  ASSERT_EQ(container_registry_add("test_kind", container_get_null_factory(), nullptr), 0);
  EXPECT_TRUE(log.has("registered container factory test_kind (null)\n"));
  ASSERT_EQ(container_registry_add("test_kind", container_get_fifo_factory(), nullptr), 0);
  EXPECT_TRUE(log.has("replacing previous container factory\n"));
  EXPECT_EQ(container_registry_lookup("test_kind"), container_get_fifo_factory());
}

// Gives each test a new, empty binary array ordered by value, and ten items that are not yet
// inserted. The digit in each name equals the item's value, so ordering by name and by value
// agree.
class BinaryArray : public ::testing::Test {
 protected:
  void SetUp() override {
    array_.reset(container_get_binary_array());
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use array_
    // without checking it.
    ASSERT_NE(array_, nullptr);
    array_->compare = compare_value;
    for (int i = 0; i < 10; ++i) items_[i] = {names_[i], i};
  }
  container_ptr array_;
  const char* names_[10] = {"a0", "a1", "b2", "b3", "b4", "c5", "c6", "d7", "d8", "d9"};
  item items_[10];
};

TEST_F(BinaryArray, DescendingInsertsIterateAscending) {
  // Inserting from 9 down to 0 is the reverse of the expected order, so the array has to sort to
  // pass.
  for (int i = 9; i >= 0; --i) ASSERT_EQ(array_->insert(array_.get(), &items_[i]), 0);
  EXPECT_EQ(array_->size(array_.get()), 10u);

  container_iterator* it = array_->get_iterator(array_.get());
  ASSERT_NE(it, nullptr);
  std::vector<int> seen;
  // The walk starts with first() and ends at the null that next() gives after the last item.
  for (void* p = it->first(it); p != nullptr; p = it->next(it)) {
    seen.push_back(static_cast<item*>(p)->value);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(static_cast<item*>(it->last(it))->value, 9);
  EXPECT_EQ(static_cast<item*>(it->current(it))->value, 9);
  it->release(it);
}

TEST_F(BinaryArray, IteratorReportsChangeAndEnd) {
  array_->insert(array_.get(), &items_[3]);
  container_iterator* it = array_->get_iterator(array_.get());
  log_capture log("container:iterator");
  ASSERT_EQ(it->first(it), &items_[3]);
  EXPECT_EQ(it->next(it), nullptr);
  EXPECT_TRUE(log.has("end of containter\n"));

  // A change to the container after the iterator was made leaves the iterator stale: first() gives
  // null until reset() is called. After the reset it finds item 1, which now sorts before item 3.
  array_->insert(array_.get(), &items_[1]);
  EXPECT_EQ(it->first(it), nullptr);
  EXPECT_TRUE(log.has("out of sync\n"));
  it->reset(it);
  EXPECT_EQ(it->first(it), &items_[1]);

  array_->clear(array_.get(), nullptr, nullptr);
  // Resetting over an emptied container leads to null as well, but the trace says "empty" and not
  // "out of sync", which tells the two cases apart.
  it->reset(it);
  EXPECT_EQ(it->first(it), nullptr);
  EXPECT_TRUE(log.has("empty\n"));
  it->release(it);
}

TEST_F(BinaryArray, DuplicateKeysNeedTheFlag) {
  // Has the same value as items_[4] under another name, which makes it a duplicate for
  // compare_value.
  item twin{"twin", 4};
  ASSERT_EQ(array_->insert(array_.get(), &items_[4]), 0);
  {
    log_capture log("container");
    EXPECT_EQ(array_->insert(array_.get(), &twin), -1);
    EXPECT_TRUE(log.has("not inserting duplicate key\n"));
  }
  EXPECT_EQ(array_->size(array_.get()), 1u);

  // A successful call returns the flag just set, and the same insert that failed above now goes
  // through.
  EXPECT_EQ(binary_array_options_set(array_.get(), 1, CONTAINER_KEY_ALLOW_DUPLICATES),
            CONTAINER_KEY_ALLOW_DUPLICATES);
  EXPECT_EQ(array_->insert(array_.get(), &twin), 0);
  EXPECT_EQ(array_->size(array_.get()), 2u);
  container_ptr other(container_get_null());
  // The options belong to binary arrays; a container of another kind is refused with -1.
  EXPECT_EQ(binary_array_options_set(other.get(), 1, 1), -1);
}

TEST_F(BinaryArray, FindFindNextAndRemove) {
  for (int i : {8, 2, 6, 4}) array_->insert(array_.get(), &items_[i]);
  struct lookup {
    int key;
    int found;  // -1: none
    int next;
  };
  // With 2, 4, 6 and 8 stored, find needs an exact match, while find_next gives the smallest item
  // above the key whether or not the key is present: 5 is not found, but its next is 6. Keys 8 and
  // 9 have nothing above them.
  const lookup table[] = {{4, 4, 6}, {5, -1, 6}, {1, -1, 2}, {8, 8, -1}, {9, -1, -1}};
  for (const lookup& l : table) {
    item key{"", l.key};
    auto* found = static_cast<item*>(array_->find(array_.get(), &key));
    auto* next = static_cast<item*>(array_->find_next(array_.get(), &key));
    EXPECT_EQ(found ? found->value : -1, l.found) << l.key;
    EXPECT_EQ(next ? next->value : -1, l.next) << l.key;
  }
  // A null key stands for the start, so both lookups give the lowest item.
  EXPECT_EQ(array_->find(array_.get(), nullptr), &items_[2]);
  EXPECT_EQ(array_->find_next(array_.get(), nullptr), &items_[2]);

  item key{"", 4};
  EXPECT_EQ(array_->remove(array_.get(), &key), 0);
  // Removing a missing key gives -1 here, whereas the list containers give -2.
  EXPECT_EQ(array_->remove(array_.get(), &key), -1);
  EXPECT_EQ(values_of(array_.get()), (std::vector<int>{2, 6, 8}));
}

TEST_F(BinaryArray, SortsLargeInputsWithDuplicates) {
  ASSERT_NE(binary_array_options_set(array_.get(), 1, CONTAINER_KEY_ALLOW_DUPLICATES), -1);
  // The fixed seed gives the same input on each run. 2000 items over 300 possible values must
  // repeat, which is why duplicates are allowed first.
  std::mt19937 random(7);
  // Sized once before the inserts, because growing the vector later would move the items and leave
  // the array with dangling pointers.
  std::vector<item> many(2000);
  std::vector<int> expected;
  for (item& m : many) {
    m = {"", static_cast<int>(random() % 300)};
    expected.push_back(m.value);
    ASSERT_EQ(array_->insert(array_.get(), &m), 0);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(values_of(array_.get()), expected);
}

TEST_F(BinaryArray, SubsetByPrefix) {
  // Set before any insert, so that the items are ordered by name and those sharing a prefix lie
  // next to each other.
  array_->compare = container_compare_first_string;
  EXPECT_EQ(array_->get_subset(array_.get(), &items_[0]), nullptr);  // no prefix compare yet
  array_->prefix_compare = compare_name_prefix;
  for (item& i : items_) array_->insert(array_.get(), &i);

  item prefix{"b", 0};
  container_subset* subset = array_->get_subset(array_.get(), &prefix);
  ASSERT_NE(subset, nullptr);
  ASSERT_EQ(subset->count, 3u);
  for (std::size_t i = 0; i < subset->count; ++i) {
    // The matches are "b2", "b3" and "b4", so index 0 holds value 2 and index 2 holds value 4.
    EXPECT_EQ(static_cast<item*>(subset->items[i])->value, static_cast<int>(2 + i));
  }
  container_subset_free(subset);

  item none{"z", 0};
  // No match gives null, not a subset with a count of zero, so callers must check the pointer
  // before reading the count.
  EXPECT_EQ(array_->get_subset(array_.get(), &none), nullptr);
}

TEST_F(BinaryArray, ClearCallsTheFunctionForEachItem) {
  for (int i : {3, 1, 2}) array_->insert(array_.get(), &items_[i]);
  std::vector<int> cleared;
  array_->clear(array_.get(), collect, &cleared);
  EXPECT_EQ(array_->size(array_.get()), 0u);
  // Sorted first, so the test does not depend on the order in which clear visits the items.
  std::sort(cleared.begin(), cleared.end());
  EXPECT_EQ(cleared, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(array_->find(array_.get(), nullptr), nullptr);
}

// Dropping the sort changes only the iteration order: lookup by key still works, and a duplicate
// is still refused because that needs its own flag.
TEST_F(BinaryArray, UnsortedFlagKeepsInsertionOrder) {
  ASSERT_NE(binary_array_options_set(array_.get(), 1, CONTAINER_KEY_UNSORTED), -1);
  for (int i : {5, 1, 9, 3}) array_->insert(array_.get(), &items_[i]);
  EXPECT_EQ(values_of(array_.get()), (std::vector<int>{5, 1, 9, 3}));
  item key{"", 9};
  EXPECT_EQ(array_->find(array_.get(), &key), &items_[9]);
  EXPECT_EQ(array_->insert(array_.get(), &items_[1]), -1);
}

// Unlike the binary array, the sorted list takes equal items without any flag, as the second 5
// shows.
TEST(ListContainers, SortedListOrderAndLookups) {
  container_ptr list(container_get_ssll());
  ASSERT_NE(list, nullptr);
  list->compare = compare_value;
  item i5{"first five", 5}, i1{"", 1}, i9{"", 9}, i5b{"second five", 5};
  for (item* i : {&i5, &i1, &i9, &i5b}) ASSERT_EQ(list->insert(list.get(), i), 0);
  EXPECT_EQ(list->size(list.get()), 4u);
  EXPECT_EQ(values_of(list.get()), (std::vector<int>{1, 5, 5, 9}));

  item key{"", 5};
  EXPECT_EQ(list->find(list.get(), &key), &i5);  // equal items keep insertion order
  // The next item after key 5 is 9, as both items equal to the key are passed over, not just the
  // first.
  EXPECT_EQ(list->find_next(list.get(), &key), &i9);
  key.value = 4;
  EXPECT_EQ(list->find(list.get(), &key), nullptr);  // a missing key is not found
  EXPECT_EQ(list->find_next(list.get(), &key), &i5);
  key.value = 9;
  EXPECT_EQ(list->find_next(list.get(), &key), nullptr);

  key.value = 5;
  // Of several equal items the first is removed, so the lookup that follows finds the second five.
  EXPECT_EQ(list->remove(list.get(), &key), 0);
  EXPECT_EQ(list->find(list.get(), &key), &i5b);
  key.value = 7;
  EXPECT_EQ(list->remove(list.get(), &key), -2);
  EXPECT_EQ(values_of(list.get()), (std::vector<int>{1, 5, 9}));
}

TEST(ListContainers, LifoAndFifoOrder) {
  container_registry_init();
  item a{"", 1}, b{"", 2}, c{"", 3};
  struct expected {
    const char* kind;
    std::vector<int> order;
  };
  // The plain unsorted list behaves like the lifo, newest item first; the fifo keeps the order of
  // insertion.
  const expected kinds[] = {
      {"lifo", {3, 2, 1}}, {"unsorted_singly_linked_list", {3, 2, 1}}, {"fifo", {1, 2, 3}}};
  for (const expected& k : kinds) {
    container_ptr list(container_create(k.kind));
    ASSERT_NE(list, nullptr) << k.kind;
    // Has no effect on the order of these kinds; find and remove need it to match a key.
    list->compare = compare_value;
    for (item* i : {&a, &b, &c}) list->insert(list.get(), i);
    EXPECT_EQ(values_of(list.get()), k.order) << k.kind;

    EXPECT_EQ(list->find(list.get(), &b), &b) << k.kind;
    EXPECT_EQ(list->remove(list.get(), &b), 0) << k.kind;
    EXPECT_EQ(list->remove(list.get(), &b), -2) << k.kind;
    list->insert(list.get(), &b);  // the tail must still be right after a removal

    std::vector<int> cleared;
    list->clear(list.get(), collect, &cleared);
    EXPECT_EQ(cleared.size(), 3u) << k.kind;
    EXPECT_EQ(list->size(list.get()), 0u) << k.kind;
    EXPECT_EQ(list->find(list.get(), nullptr), nullptr) << k.kind;
  }
}

TEST(NullContainer, DoesNothingAndTraces) {
  // Must come before the container is created, since the trace of container_get_null itself is
  // checked below.
  log_capture log("container:null");
  container_record* c = container_get_null();
  ASSERT_NE(c, nullptr);
  item a{"", 1};
  // Insert and remove report success though nothing is stored, so a result of 0 does not mean the
  // item can be found.
  EXPECT_EQ(c->insert(c, &a), 0);
  EXPECT_EQ(c->size(c), 0u);
  EXPECT_EQ(c->find(c, &a), nullptr);
  EXPECT_EQ(c->find_next(c, &a), nullptr);
  EXPECT_EQ(c->get_subset(c, &a), nullptr);
  EXPECT_EQ(c->remove(c, &a), 0);
  // Freed by hand, without a container_ptr, so that the return code and the trace can be checked
  // inside the test.
  EXPECT_EQ(c->free(c), 0);
  EXPECT_TRUE(log.has("container:null:get_null: "));
  EXPECT_TRUE(log.has("container:null:find: "));
  EXPECT_TRUE(log.has("container:null:free: "));
  EXPECT_TRUE(log.has("in\n"));
}

// An insert filter: a nonzero result keeps the entry out of the container it is set on.
int veto_odd(container_record*, const void* entry) {
  return static_cast<const item*>(entry)->value % 2 == 1 ? 1 : 0;
}

// Links a binary array to a fifo that refuses odd values. The free functions container_insert and
// container_remove act on the whole chain, while members such as size report on a single
// container.
TEST(SubContainers, InsertAndRemoveReachTheWholeChain) {
  container_ptr primary(container_get_binary_array());
  container_record* secondary = container_get_fifo();
  primary->compare = compare_value;
  secondary->compare = compare_value;
  secondary->insert_filter = veto_odd;
  // Both directions are linked, because the first insert below starts at the secondary and still
  // has to reach the primary.
  primary->next = secondary;
  secondary->prev = primary.get();

  item i1{"", 1}, i2{"", 2};
  EXPECT_EQ(container_insert(secondary, &i2), 0);  // any member of the chain will do
  // The filter keeps item 1 out of the secondary, yet the call returns 0: a veto is not an error.
  // The sizes are therefore 2 and 1.
  EXPECT_EQ(container_insert(primary.get(), &i1), 0);
  EXPECT_EQ(primary->size(primary.get()), 2u);
  EXPECT_EQ(secondary->size(secondary), 1u);

  {
    log_capture log;
    // The primary refuses the duplicate, but the secondary still takes a second copy, so a failed
    // chain insert is not undone.
    EXPECT_EQ(container_insert(primary.get(), &i2), -1);
    EXPECT_TRUE(log.has("error on subcontainer 'binary_array' insert (-1)\n"));
  }
  EXPECT_EQ(container_remove(primary.get(), &i2), 0);
  EXPECT_EQ(primary->size(primary.get()), 1u);
  EXPECT_EQ(secondary->size(secondary), 1u);  // the second copy from the failed insert
  // The primary no longer has the item, hence -1, but the removal still goes on to the secondary
  // and takes its last copy.
  EXPECT_EQ(container_remove(primary.get(), &i2), -1);
  EXPECT_EQ(secondary->size(secondary), 0u);
}

}  // namespace
