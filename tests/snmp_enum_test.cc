/*
 * Exercises the enum store through its public calls and reads the results back by label and by
 * value. Entries sit either under a pair of small numbers or under a list name, and the directive
 * tests reach both kinds through the registered configuration handler instead of the add
 * functions. Nothing here clears the store between tests, so each test works with number pairs and
 * list names of its own; a new test that reused one could meet SE_ALREADY_THERE or find labels it
 * did not add.
 */
#include "snmplib/snmp_enum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "snmplib/read_config.h"
#include "tests/test_support.h"

namespace {

TEST(EnumTable, PairsAreFoundByLabelAndValue) {
  ASSERT_EQ(enum_add_pair(0, 1, "up", 1), SE_OK);
  ASSERT_EQ(enum_add_pair(0, 1, "down", 2), SE_OK);
  EXPECT_EQ(enum_find_value(0, 1, "down"), 2);
  EXPECT_STREQ(enum_find_label(0, 1, 1), "up");

  // Exact label match only, and the other entries are separate.
  EXPECT_EQ(enum_find_value(0, 1, "Down"), SE_DNE);
  EXPECT_EQ(enum_find_value(0, 2, "down"), SE_DNE);
  EXPECT_EQ(enum_find_label(0, 1, 3), nullptr);

  // A value already present is not added again, whatever its label.
  EXPECT_EQ(enum_add_pair(0, 1, "again", 2), SE_ALREADY_THERE);
  EXPECT_EQ(enum_find_value(0, 1, "again"), SE_DNE);
  EXPECT_STREQ(enum_find_label(0, 1, 2), "down");
}

TEST(EnumTable, LabelsAreCopiedAndStayValid) {
  char label[] = "temporary";
  ASSERT_EQ(enum_add_pair(4, 31, label, 7), SE_OK);
  const char* stored = enum_find_label(4, 31, 7);
  // Both texts have nine characters, so the copy fits the array exactly, terminator included.
  std::strcpy(label, "changed!!");
  // A hundred more entries in the same list would expose a stored label that moves or goes away as
  // the list grows. Their values run from 100 to 199 and so cannot collide with 7.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(enum_add_pair(4, 31, ("filler" + std::to_string(i)).c_str(), 100 + i), 0);
  EXPECT_STREQ(stored, "temporary");
  EXPECT_EQ(enum_find_label(4, 31, 7), stored);
}

TEST(EnumTable, OutOfRangeNumbersAreRefused) {
  // The test before this one stores under 4:31, so 5 and 32 are the first numbers beyond the two
  // upper bounds; the negative rows check the lower ones.
  const int ranges[][2] = {{5, 0}, {0, 32}, {-1, 0}, {0, -1}};
  for (const auto& r : ranges) {
    EXPECT_EQ(enum_add_pair(r[0], r[1], "x", 1), SE_NOMEM) << r[0] << ":" << r[1];
    EXPECT_EQ(enum_find_value(r[0], r[1], "x"), SE_DNE);
    EXPECT_EQ(enum_find_label(r[0], r[1], 1), nullptr);
  }
  // The pair 0:0 is in range, so here it is the null label that is refused, with the same code.
  EXPECT_EQ(enum_add_pair(0, 0, nullptr, 1), SE_NOMEM);
}

TEST(EnumNamedLists, CreatedOnFirstPair) {
  EXPECT_EQ(enum_find_named_value("colours", "red"), SE_DNE);
  EXPECT_EQ(enum_find_named_label("colours", 1), nullptr);
  ASSERT_EQ(enum_add_named_pair("colours", "red", 1), SE_OK);
  ASSERT_EQ(enum_add_named_pair("colours", "green", 2), SE_OK);
  ASSERT_EQ(enum_add_named_pair("shapes", "round", 1), SE_OK);
  EXPECT_EQ(enum_find_named_value("colours", "green"), 2);
  EXPECT_STREQ(enum_find_named_label("colours", 1), "red");
  EXPECT_STREQ(enum_find_named_label("shapes", 1), "round");
  EXPECT_EQ(enum_add_named_pair("colours", "crimson", 1), SE_ALREADY_THERE);
  EXPECT_STREQ(enum_find_named_label("colours", 1), "red");
}

TEST(EnumNamedLists, ViewNamesOfTheLibraryStartUp) {
  ASSERT_EQ(enum_init_vacmviews(), SE_OK);
  const char* const names[] = {"read", "write", "notify", "log", "execute", "net"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(enum_find_named_value("vacmviews", names[i]), i);
    EXPECT_STREQ(enum_find_named_label("vacmviews", i), names[i]);
  }
}

// Runs one "enum" directive line through the registered handler.
void run_enum_directive(const char* type, const char* value) {
  // The handler exists only after enum_init has registered it for this type.
  config_handler* handler = test_support::find_config_handler(type, "enum");
  ASSERT_NE(handler, nullptr);
  ASSERT_NE(handler->parser, nullptr);
  // The parser takes a writable buffer, so the literal is copied first.
  std::string line(value);
  handler->parser("enum", line.data());
}

TEST(EnumDirective, FillsTableEntriesAndNamedLists) {
  ASSERT_EQ(enum_init("enumtest"), SE_OK);

  run_enum_directive("enumtest", "1:2 3:three 4:four");
  EXPECT_EQ(enum_find_value(1, 2, "three"), 3);
  EXPECT_EQ(enum_find_value(1, 2, "four"), 4);
  EXPECT_STREQ(enum_find_label(1, 2, 4), "four");
  // Value 3 already carries "three", so this pair is dropped without stopping the directive and
  // the first label stays.
  run_enum_directive("enumtest", "1:2 3:tres");
  EXPECT_STREQ(enum_find_label(1, 2, 3), "three");

  run_enum_directive("enumtest", "levels -1:low 0:mid 9:high");
  EXPECT_EQ(enum_find_named_value("levels", "low"), -1);
  EXPECT_EQ(enum_find_named_value("levels", "high"), 9);

  // Reading stops at the first word that is not number:label.
  run_enum_directive("enumtest", "1:3 1:one bad 2:two");
  EXPECT_EQ(enum_find_value(1, 3, "one"), 1);
  EXPECT_EQ(enum_find_label(1, 3, 2), nullptr);

  // A first word like "1:2x" is a list name, not a table entry.
  run_enum_directive("enumtest", "1:2x 5:five");
  EXPECT_EQ(enum_find_named_value("1:2x", "five"), 5);
  EXPECT_EQ(enum_find_label(1, 2, 5), nullptr);
}

}  // namespace
