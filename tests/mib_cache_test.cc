// The MIB load's copy on disk: a restored load leaves the same state (tree
// with node order, links and label hash, modules, conventions, orphans,
// counters) and the same messages as loading, under every MIB setting; a
// damaged, truncated, foreign or open-to-others copy is ignored; a changed,
// added or removed module file makes the list load again. A directory's
// kept listing serves only while the directory is unchanged.
#include "snmplib/mib_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

struct outcome {
  std::string state;
  std::vector<std::string> messages;
};

struct settings {
  int strict_comments, underline, warnings, descriptions, replace;
};

void apply(const settings& s) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, s.strict_comments);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, s.underline);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, s.warnings);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, s.descriptions);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, s.replace);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file system dates changes by a clock that may tick coarsely; a copy is
// only kept of files changed before the load began.
void let_clock_tick() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

class MibCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"MIBDIRS", "MIBS", "MIBFILES", "PREFIX"}) unsetenv(name);
    root_ = test_support::make_temp_dir("mib_cache_test");
    ASSERT_FALSE(root_.empty());
    cache_ = root_ + "/cache";
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    // The scan writes its index into the directories it reads: the
    // fixtures are read through links.
    fixtures_ = test_support::link_mib_dirs(
        root_ + "/fixtures", {TEST_DATA_DIR "/mib/modules", TEST_DATA_DIR "/mib/parse"});
    ASSERT_FALSE(fixtures_.empty());
    modules_ = fixtures_ + "/modules";
    apply({0, 0, 0, 0, 0});
    register_mib_printers();
  }
  void TearDown() override {
    setenv("XDG_CACHE_HOME", "/nonexistent/tavrik-tests", 1);
    unsetenv("MIBDIRS");
    unsetenv("MIBS");
    reset_mib_modules();
    test_support::remove_temp_dir(root_);
  }

  // One start-up from nothing; whether it was restored from a copy.
  outcome start(const std::string& dirs, const std::string& mibs, bool* restored = nullptr) {
    reset_mib_modules();
    set_mib_file_name(nullptr);
    set_mib_line(0);
    setenv("MIBDIRS", dirs.c_str(), 1);
    setenv("MIBS", mibs.c_str(), 1);
    outcome result;
    const int before = mib_cache_restored_count();
    {
      test_support::sole_log_capture log;
      init_mib();
      result.messages = log.lines;
    }
    if (restored != nullptr) *restored = mib_cache_restored_count() != before;
    result.state = mib_cache_state_bytes();
    return result;
  }

  // The copies of loads (or of listings) in the cache directory.
  std::vector<std::string> copies(const std::string& kind = "mibs-") const {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(cache_ + "/tavrik", error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind(kind, 0) == 0) found.push_back(it->path().string());
    }
    return found;
  }

  void expect_same(const outcome& a, const outcome& b) {
    EXPECT_FALSE(a.state.empty());
    EXPECT_EQ(a.state == b.state, true) << "states differ";
    EXPECT_EQ(a.messages, b.messages);
  }

  std::string root_;
  std::string cache_;
  std::string fixtures_;
  std::string modules_;  // tests/data/mib/modules, linked
};

// Our own modules and, when it is there, the standard corpus: the default
// list over them, as the tools load it.
std::string corpus_dirs(const std::string& name) {
  std::vector<std::string> sources = {TEST_DATA_DIR "/../../mibs"};
  const std::string corpus = test_support::corpus_mib_root();
  if (!corpus.empty()) {
    sources.push_back(corpus + "/ietf");
    sources.push_back(corpus + "/iana");
  }
  const std::string root = test_support::link_mib_dirs(name, sources);
  std::string dirs;
  for (const std::string& source : sources) {
    if (!dirs.empty()) dirs += ";";
    dirs += root + "/" + fs::path(source).filename().string();
  }
  return root.empty() ? std::string() : dirs;
}

TEST_F(MibCacheTest, RestoredLoadEqualsLoadingUnderEverySetting) {
  const std::string dirs = corpus_dirs(root_ + "/links");
  ASSERT_FALSE(dirs.empty());
  if (test_support::corpus_mib_root().empty()) GTEST_SKIP() << "no standard MIB corpus";
  // The default list, and lists that leave orphans, missing modules and
  // replacements behind.
  const std::vector<std::string> lists = {"", "+NO-SUCH-MIB;RFC1213-MIB",
                                          "IF-MIB;RFC1158-MIB;NO-SUCH-MIB"};
  const settings table[] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, {0, 1, 2, 0, 0},
                            {0, 0, 2, 1, 0}, {0, 0, 1, 0, 1}, {1, 1, 2, 1, 1}};
  for (const std::string& list : lists) {
    for (const settings& s : table) {
      SCOPED_TRACE("list '" + list + "' settings " + std::to_string(s.strict_comments) +
                   std::to_string(s.underline) + std::to_string(s.warnings) +
                   std::to_string(s.descriptions) + std::to_string(s.replace));
      apply(s);
      const std::string mibs = list.empty() ? "+" : list;
      bool restored = true;
      const outcome loaded = start(dirs, mibs, &restored);
      EXPECT_FALSE(restored);
      const outcome again = start(dirs, mibs, &restored);
      EXPECT_TRUE(restored);
      expect_same(loaded, again);
    }
  }
  // One copy per list and settings.
  EXPECT_EQ(copies().size(), lists.size() * std::size(table));
}

// Every module the scan found, modules that hold a second module and
// modules that fail among them.
TEST_F(MibCacheTest, AllModulesAreKeptToo) {
  const std::string dirs = modules_ + ";" + fixtures_ + "/parse";
  for (const settings& s : {settings{0, 0, 0, 0, 0}, settings{1, 1, 2, 1, 1}}) {
    apply(s);
    bool restored = true;
    const outcome loaded = start(dirs, "ALL", &restored);
    EXPECT_FALSE(restored);
    EXPECT_FALSE(loaded.messages.empty());
    const outcome again = start(dirs, "ALL", &restored);
    EXPECT_TRUE(restored);
    expect_same(loaded, again);
  }
}

TEST_F(MibCacheTest, LoadsThatAreNeverKept) {
  const std::string dirs = modules_;
  const std::string mine = root_ + "/mine";
  fs::create_directory(mine);
  write_file(mine + "/A-MIB",
             "A-MIB DEFINITIONS ::= BEGIN\na OBJECT IDENTIFIER ::= { iso 7 }\nEND\n");
  let_clock_tick();
  for (const char* mibs : {"IF-MIB;" TEST_DATA_DIR "/mib/modules/IF-MIB", ""}) {
    SCOPED_TRACE(mibs);
    start(dirs, mibs);
    start(dirs, mibs);
    EXPECT_TRUE(copies().empty());
  }
  // With traces on.
  {
    test_support::log_capture traces("nothing-selected");
    start(dirs, "IF-MIB");
  }
  EXPECT_TRUE(copies().empty());
  // A module file that cannot be read (as root every file can be).
  if (::geteuid() != 0) {
    ::chmod((mine + "/A-MIB").c_str(), 0);
    start(mine, "A-MIB");
    EXPECT_TRUE(copies().empty());
  }
}

TEST_F(MibCacheTest, DamagedForeignOrOpenCopiesAreIgnored) {
  const std::string dirs = modules_;
  const std::string mibs = "IF-MIB;MISSING-USER-MIB;REPL-USER-MIB";
  const outcome reference = start(dirs, mibs);
  ASSERT_EQ(copies().size(), 1u);
  const std::string path = copies()[0];
  const std::string good = read_file(path);
  ASSERT_GT(good.size(), 100u);

  std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""},
      {"magic", "X" + good.substr(1)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"header only", good.substr(0, 16)},
  };
  for (std::size_t at : {std::size_t{8}, std::size_t{20}, good.size() / 2, good.size() - 3}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
    damaged.emplace_back("byte " + std::to_string(at) + " changed", flipped);
  }
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    write_file(path, bytes);
    ::chmod(path.c_str(), 0600);
    bool restored = true;
    expect_same(reference, start(dirs, mibs, &restored));
    EXPECT_FALSE(restored);
    // The load wrote a good copy again.
    EXPECT_EQ(read_file(path), good);
  }

  // Writable by the group or by everyone; a link instead of the file.
  for (const mode_t mode : {mode_t{0620}, mode_t{0602}}) {
    ::chmod(path.c_str(), mode);
    bool restored = true;
    expect_same(reference, start(dirs, mibs, &restored));
    EXPECT_FALSE(restored);
  }
  const std::string elsewhere = root_ + "/elsewhere";
  write_file(elsewhere, good);
  ::chmod(elsewhere.c_str(), 0600);
  fs::remove(path);
  fs::create_symlink(elsewhere, path);
  bool restored = true;
  expect_same(reference, start(dirs, mibs, &restored));
  EXPECT_FALSE(restored);
  // Another user's copy (only root can make one).
  if (::geteuid() == 0) {
    write_file(path, good);
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(::chown(path.c_str(), 1, 1), 0);
    expect_same(reference, start(dirs, mibs, &restored));
    EXPECT_FALSE(restored);
  }
  // A cache directory that others may write is not used at all.
  ::chmod((cache_ + "/tavrik").c_str(), 0777);
  fs::remove(path);
  start(dirs, mibs);
  EXPECT_FALSE(fs::exists(path));
  ::chmod((cache_ + "/tavrik").c_str(), 0700);
  expect_same(reference, start(dirs, mibs, &restored));
  EXPECT_FALSE(restored);
  expect_same(reference, start(dirs, mibs, &restored));
  EXPECT_TRUE(restored);
}

TEST_F(MibCacheTest, ChangedAddedOrRemovedModuleFilesLoadAgain) {
  const std::string first = root_ + "/first";
  const std::string second = root_ + "/second";
  fs::create_directory(first);
  fs::create_directory(second);
  const std::string dirs = first + ";" + second;
  const auto module = [](const std::string& name, int number) {
    return name + " DEFINITIONS ::= BEGIN\nIMPORTS b FROM B-MIB;\nm OBJECT IDENTIFIER ::= { b " +
           std::to_string(number) + " }\nEND\n";
  };
  write_file(first + "/A-MIB", module("A-MIB", 1));
  // The second module of a file is listed only when the file is loaded.
  write_file(first + "/B-MIB",
             "B-MIB DEFINITIONS ::= BEGIN\nb OBJECT IDENTIFIER ::= { iso 5 }\nEND\n"
             "C-MIB DEFINITIONS ::= BEGIN\nc OBJECT IDENTIFIER ::= { iso 8 }\nEND\n");
  // Each step changes the files, then loads from nothing without a copy (the
  // reference), then from the copy that load wrote.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"as written", [] {}},
      {"same size, new text", [&] { write_file(first + "/A-MIB", module("A-MIB", 2)); }},
      {"longer", [&] { write_file(first + "/A-MIB", module("A-MIB", 33)); }},
      {"moved to a later directory", [&] { write_file(second + "/A-MIB2", module("A-MIB", 4)); }},
      // The files are again those of "longer", whose copy may serve.
      {"later copy removed", [&] { fs::remove(second + "/A-MIB2"); }},
      {"import removed", [&] { fs::remove(first + "/B-MIB"); }},
      {"import added back",
       [&] {
         write_file(second + "/B",
                    "B-MIB DEFINITIONS ::= BEGIN\nb OBJECT IDENTIFIER ::= { iso 6 }\nEND\n");
       }},
  };
  std::string before;
  for (const auto& [name, change] : steps) {
    SCOPED_TRACE(name);
    change();
    let_clock_tick();
    setenv("XDG_CACHE_HOME", "/nonexistent/tavrik-tests", 1);
    const outcome reference = start(dirs, "A-MIB");
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    EXPECT_NE(reference.state, before);
    before = reference.state;
    bool restored = true;
    expect_same(reference, start(dirs, "A-MIB", &restored));
    if (name != "later copy removed") {
      EXPECT_FALSE(restored) << "a copy of the files before the change was used";
    }
    expect_same(reference, start(dirs, "A-MIB", &restored));
    EXPECT_TRUE(restored);
    // The copy of the files before the change was replaced, not kept beside.
    EXPECT_EQ(copies().size(), 1u);
  }
}

TEST_F(MibCacheTest, StateDecoderRefusesEveryTruncationAndSurvivesDamage) {
  start(modules_, "IF-MIB;MISSING-USER-MIB;REPL-USER-MIB");
  const std::string good = mib_cache_state_bytes();
  ASSERT_FALSE(good.empty());
  // Its modules count from 0: it decodes over an empty module list.
  EXPECT_FALSE(mib_cache_check_state(good));
  reset_mib_modules();
  prepare_mib_tables();
  EXPECT_TRUE(mib_cache_check_state(good));
  for (std::size_t n = 0; n < good.size(); n += 7) {
    EXPECT_FALSE(mib_cache_check_state(good.substr(0, n))) << n;
  }
  // Damage anywhere is caught or decodes to some well-formed state; either
  // way without a fault (the sanitizers watch).
  std::uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      bytes[(seed >> 8) % bytes.size()] = static_cast<char>(seed >> 24);
    }
    (void)mib_cache_check_state(bytes);  // either outcome is right
  }
}

}  // namespace

// The scan of a directory with and without its kept listing: the module list
// (names, files, ids) and every message.
TEST_F(MibCacheTest, KeptListingServesOnlyTheUnchangedDirectory) {
  const std::string dir = root_ + "/mibs";
  fs::create_directory(dir);
  // Only a directory of some size keeps its listing.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "FILL-" + std::to_string(i) + "-MIB";
    write_file(dir + "/" + name, name + " DEFINITIONS ::= BEGIN\nEND\n");
  }
  for (const char* name : {"A-MIB", "B-MIB", "C.txt"}) {
    write_file(dir + "/" + name, std::string(name) + "-X DEFINITIONS ::= BEGIN\nEND\n");
  }
  write_file(dir + "/notes", "not a module\n");
  const auto scan = [&](bool kept) {
    setenv("XDG_CACHE_HOME", kept ? cache_.c_str() : "/nonexistent/tavrik-tests", 1);
    reset_mib_modules();
    set_mib_file_name(nullptr);
    set_mib_line(0);
    std::string seen;
    {
      test_support::sole_log_capture log;
      seen = std::to_string(scan_mib_directory(dir.c_str())) + "\n";
      for (const std::string& line : log.lines) seen += line;
    }
    for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
      seen += std::string(m->name) + " " + m->file + " " + std::to_string(m->module_id) + "\n";
    }
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    return seen;
  };
  const auto kept_listing = [&](std::string* names = nullptr) {
    struct stat status {};
    std::vector<mib_listed_entry> entries;
    std::string listed;
    const bool found = ::stat(dir.c_str(), &status) == 0 &&
                       mib_listing_restore(dir.c_str(), status, entries, listed);
    if (names != nullptr) *names = listed;
    return found;
  };
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"as written", [] {}},
      {"file added", [&] { write_file(dir + "/D-MIB", "D-MIB DEFINITIONS ::= BEGIN\nEND\n"); }},
      {"file removed", [&] { fs::remove(dir + "/B-MIB"); }},
      {"file renamed", [&] { fs::rename(dir + "/C.txt", dir + "/C2.txt"); }},
      {"rewritten in place",
       [&] { write_file(dir + "/notes", "N-MIB DEFINITIONS ::= BEGIN END\n"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    // At once, the directory may have changed in the tick a listing is
    // taken in: none may serve then.
    const std::string reference = scan(false);
    EXPECT_EQ(scan(true), reference);
    let_clock_tick();
    EXPECT_EQ(scan(true), reference);
    EXPECT_EQ(scan(true), reference);
    std::string names;
    ASSERT_TRUE(kept_listing(&names));
    EXPECT_NE(names.find("notes"), std::string::npos);
    EXPECT_EQ(names.find(".index"), std::string::npos);
  }
  // A damaged listing is not used; the next scan keeps a sound one again.
  ASSERT_EQ(copies("listing-").size(), 1u);
  const std::string path = copies("listing-")[0];
  std::string bytes = read_file(path);
  bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x20);
  write_file(path, bytes);
  EXPECT_FALSE(kept_listing());
  const std::string reference = scan(false);
  EXPECT_EQ(scan(true), reference);
  EXPECT_TRUE(kept_listing());
}
