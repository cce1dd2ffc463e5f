/*
 * Exercises the platform layer against the real clock, process environment and file system. The
 * time and environment tests compare direct call results, while the directory tests run in a
 * fixture that gives each one a temporary root of its own. State that would outlive a test, namely
 * the test variable and the working directory, is reset by the test that changes it.
 */
#include "snmplib/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::log_capture;

TEST(Time, NowIsTheSystemClock) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  time_value now;
  // Two reads of the same clock bracket the call, so the result must lie between them, ends
  // included, provided the clock is not set back meanwhile.
  const long long before =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(time_now(&now), 0);
  const long long after =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Widened before multiplying, so the product is a long long whatever the type of the seconds
  // field.
  const long long got = static_cast<long long>(now.seconds) * 1000000 + now.microseconds;
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  EXPECT_GE(now.microseconds, 0);
  EXPECT_LT(now.microseconds, 1000000);
}

TEST(Time, DifferenceRoundsHalfUp) {
  struct difference {
    time_value now;
    time_value then;
    long seconds;
  };
  // Rounding applies to the difference, not to each time: 10.5 - 5.0 = 5.5 gives 6, while
  // 10.499999 - 5.0 gives 5.
  const difference cases[] = {
      {{10, 0}, {5, 0}, 5},      {{10, 499999}, {5, 0}, 5},
      {{10, 500000}, {5, 0}, 6}, {{10, 0}, {5, 500000}, 5},  // 4.5 s
      {{10, 0}, {5, 500001}, 4},                             // 4.499999 s
      {{10, 100}, {10, 200}, 0},                             // just below zero
      {{5, 0}, {10, 0}, -5},
  };
  for (const difference& d : cases) {
    EXPECT_EQ(time_diff_seconds(&d.now, &d.then), d.seconds)
        << d.now.seconds << "." << d.now.microseconds << " - " << d.then.seconds << "."
        << d.then.microseconds;
  }
}

TEST(SocketLibrary, StartupSucceedsAndCleanupDoesNothing) {
  EXPECT_EQ(socket_lib_startup(), nullptr);
  socket_lib_cleanup();
  EXPECT_EQ(resource_lock(LOCK_LIBRARY_ID, LOCK_REQUEST_ID), 0);
  EXPECT_EQ(resource_unlock(LOCK_LIBRARY_ID, LOCK_REQUEST_ID), 0);
}

TEST(Environment, SetRespectsOverwriteAndLookupFindsIt) {
  // An inherited value would break the null check below.
  unsetenv("TAVRIK_SYSTEM_TEST");
  EXPECT_EQ(tavrik_getenv("TAVRIK_SYSTEM_TEST"), nullptr);

  EXPECT_EQ(env_set("TAVRIK_SYSTEM_TEST", "first", 0), 0);
  EXPECT_STREQ(tavrik_getenv("TAVRIK_SYSTEM_TEST"), "first");
  // Keeping the old value still counts as success, so a result of 0 does not prove that the new
  // text was stored.
  EXPECT_EQ(env_set("TAVRIK_SYSTEM_TEST", "second", 0), 0);
  EXPECT_STREQ(tavrik_getenv("TAVRIK_SYSTEM_TEST"), "first");
  EXPECT_EQ(env_set("TAVRIK_SYSTEM_TEST", "second", 1), 0);
  EXPECT_STREQ(tavrik_getenv("TAVRIK_SYSTEM_TEST"), "second");

  // The environment holds "name=value" strings, so a name cannot contain the equals sign itself.
  EXPECT_EQ(env_set("BAD=NAME", "x", 1), -1);
  EXPECT_EQ(env_set(nullptr, "x", 1), -1);
  unsetenv("TAVRIK_SYSTEM_TEST");
}

class MakeDirectoryPath : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test builds its paths on an
  // empty root, which would make them relative to the working directory.
  void SetUp() override {
    root_ = test_support::make_temp_dir("tavrik_mkdir");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { test_support::remove_temp_dir(root_); }
  fs::path root_;
};

TEST_F(MakeDirectoryPath, CreatesEveryMissingComponent) {
  log_capture log;
  const fs::path target = root_ / "a" / "b" / "c";
  ASSERT_EQ(make_directory_path(target.c_str(), 0700, 0), 0);
  EXPECT_TRUE(fs::is_directory(target));
  // Mode 0700 has no group or other bits, so a usual umask such as 022 leaves it unchanged and an
  // exact comparison works.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string creating = "Creating directory: " + (root_ / "a").string() + "\n";
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), creating), log.lines.end());
  // Existing directories are fine.
  EXPECT_EQ(make_directory_path(target.c_str(), 0700, 0), 0);
}

TEST_F(MakeDirectoryPath, SkipsTheLastComponentAndTakesBackslashes) {
  const std::string path = root_.string() + "\\dir\\file.conf";
  ASSERT_EQ(make_directory_path(path.c_str(), 0755, 1), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
  EXPECT_FALSE(fs::exists(root_ / "dir" / "file.conf"));
}

TEST_F(MakeDirectoryPath, FailsOnFilesAndOverlongPaths) {
  // The temporary stream closes at the end of this statement, so the file exists before the call.
  std::ofstream(root_ / "plain").put('x');
  EXPECT_EQ(make_directory_path((root_ / "plain" / "sub").c_str(), 0700, 0), -1);
  EXPECT_FALSE(fs::exists(root_ / "plain" / "sub"));

  const std::string long_path = (root_ / std::string(300, 'd')).string();
  EXPECT_EQ(make_directory_path(long_path.c_str(), 0700, 0), -1);
  // Refused before anything is created.
  const std::string nested = (root_ / "x" / std::string(300, 'd')).string();
  // The short parent "x" could be created on its own; its absence shows that the check covers the
  // whole path first.
  EXPECT_EQ(make_directory_path(nested.c_str(), 0700, 0), -1);
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(MakeDirectoryPath, RelativePathStaysUnderTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is restored before the checks and
  // before the fixture removes the root.
  fs::current_path(root_);
  const int rc = make_directory_path("rel/inner", 0700, 0);
  fs::current_path(previous);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::is_directory(root_ / "rel" / "inner"));
}

}  // namespace
