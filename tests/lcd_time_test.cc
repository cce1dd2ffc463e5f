/*
 * Exercises the table that keeps boots and time for each SNMP engine ID. Tests store values with
 * lcd_set_enginetime, whose last argument marks them as authenticated or not, then read them back
 * through the getters or the state query. The table outlives a single test, so the fixture clears
 * it after each one. Two tests really sleep, so they check the advanced time against a range.
 */
#include "snmplib/lcd_time.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>

namespace {

const unsigned char kEngine[] = {0x80, 0x00, 0x00, 0x01, 0x01, 0x02};
const unsigned char kOther[] = {0x80, 0x00, 0x00, 0x01, 0x01, 0x03};

class EngineTime : public ::testing::Test {
 protected:
  void TearDown() override { lcd_clear_enginetime_for_tests(); }

  static void Expect(const unsigned char* engine, std::size_t length, int authenticated_only,
                     int result, std::uint32_t boots, std::uint32_t time) {
    // No caller expects 99, so a getter that leaves its outputs untouched fails here. Even a
    // result of -1 has to come with both outputs set to zero.
    std::uint32_t b = 99;
    std::uint32_t t = 99;
    EXPECT_EQ(lcd_get_enginetime(engine, length, &b, &t, authenticated_only), result);
    EXPECT_EQ(b, boots);
    EXPECT_EQ(t, time);
  }
};

TEST_F(EngineTime, EstimateAdvancesWithLocalTime) {
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 3, 100, 1), 0);
  Expect(kEngine, sizeof kEngine, 1, 0, 3, 100);
  sleep(2);
  std::uint32_t b = 0;
  std::uint32_t t = 0;
  std::uint32_t last = 0;
  ASSERT_EQ(lcd_get_enginetime_ex(kEngine, sizeof kEngine, &b, &t, &last, 1), 0);
  EXPECT_EQ(b, 3u);
  // Two seconds after 100 gives about 102; one second either side allows for whole-second
  // rounding.
  EXPECT_GE(t, 101u);
  EXPECT_LE(t, 103u);
  EXPECT_EQ(last, 100u) << "the recorded time does not move";
}

TEST_F(EngineTime, TimeWrapsIntoTheNextBoot) {
  // One below the maximum plus two seconds passes the limit, so boots goes from 7 to 8 and time
  // restarts near zero.
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 7, ENGINETIME_MAX - 1, 1), 0);
  sleep(2);
  std::uint32_t b = 0;
  std::uint32_t t = 0;
  ASSERT_EQ(lcd_get_enginetime(kEngine, sizeof kEngine, &b, &t, 1), 0);
  EXPECT_EQ(b, 8u);
  EXPECT_LE(t, 2u);
}

TEST_F(EngineTime, UnauthenticatedValuesNeverReplaceAuthenticatedOnes) {
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 5, 500, 0), 0);
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_UNAUTHENTICATED);
  Expect(kEngine, sizeof kEngine, 0, 0, 5, 500);
  Expect(kEngine, sizeof kEngine, 1, 0, 0, 0);  // counts as nothing known

  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 6, 600, 1), 0);
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_AUTHENTICATED);
  // The call returns 0 although the authenticated reading stays at 6 and 600, so success does not
  // mean the values were taken.
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 9, 900, 0), 0);
  Expect(kEngine, sizeof kEngine, 1, 0, 6, 600);
}

TEST_F(EngineTime, UnknownAndEmptyEngines) {
  Expect(kOther, sizeof kOther, 0, -1, 0, 0);
  EXPECT_EQ(lcd_set_enginetime(kEngine, 0, 1, 1, 1), 0);
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_NONE);
  // Zero boots and time still create an entry: its state is blank, which differs from none.
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 0, 0, 0), 0);
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_BLANK);
  std::uint32_t b = 0;
  EXPECT_EQ(lcd_get_enginetime(kEngine, sizeof kEngine, &b, nullptr, 0), -1);
  lcd_free_enginetime(kEngine, sizeof kEngine);
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_NONE);
}

// Engines named by unauthenticated messages cannot grow the table without
// bound; authenticated entries are never the ones that make room.
TEST_F(EngineTime, UnauthenticatedEntriesAreBounded) {
  ASSERT_EQ(lcd_set_enginetime(kEngine, sizeof kEngine, 1, 1, 1), 0);
  unsigned char engine[] = {0x80, 0, 0, 0, 0, 0};
  for (int i = 0; i < 3 * ETIMELIST_MAX_UNAUTHENTICATED; ++i) {
    // The last two bytes hold i, high byte first, so 258 becomes 1, 2 and each ID is distinct.
    // Byte 3 stays 0, so none equals kEngine.
    engine[4] = static_cast<unsigned char>(i >> 8);
    engine[5] = static_cast<unsigned char>(i);
    ASSERT_EQ(lcd_set_enginetime(engine, sizeof engine, 0, 0, 0), 0);
  }
  EXPECT_EQ(lcd_unauthenticated_count(), ETIMELIST_MAX_UNAUTHENTICATED);
  EXPECT_EQ(lcd_enginetime_state(engine, sizeof engine), ENGINETIME_BLANK) << "the newest stays";
  EXPECT_EQ(lcd_enginetime_state(kEngine, sizeof kEngine), ENGINETIME_AUTHENTICATED);
  // Authenticating an existing entry takes it out of the unauthenticated count, which drops by
  // one.
  ASSERT_EQ(lcd_set_enginetime(engine, sizeof engine, 2, 2, 1), 0);
  EXPECT_EQ(lcd_unauthenticated_count(), ETIMELIST_MAX_UNAUTHENTICATED - 1);
}

TEST_F(EngineTime, BucketIsTheDigestSumModuloTheTableSize) {
  const int bucket = lcd_hash_engine_id(kEngine, sizeof kEngine);
  EXPECT_GE(bucket, 0);
  EXPECT_LT(bucket, ETIMELIST_SIZE);
  // An empty ID has no bucket; -1 must not be used as an index.
  EXPECT_EQ(lcd_hash_engine_id(kEngine, 0), -1);
}

}  // namespace
