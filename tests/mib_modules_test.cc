// MIB modules: directory lists, scanning and the ".index" file, the module
// list, loading on demand, imports with the replacement table, the MIB list
// of the start-up (MIBS, -m, "mibs", ALL, paths), MIBFILES, PREFIX and the
// directives; one integration run over the corpus.
#include "snmplib/mib_modules.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "snmplib/build_config.h"
#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_debug.h"
#include "tests/test_support.h"

namespace {

// The path ends with a slash, so copy_fixture and the tests append a bare file name to it.
const std::string kFixtures = TEST_DATA_DIR "/mib/modules/";
// Computed once during static initialisation, before a test has changed the environment, so the
// expected lists below compare against one fixed text.
const std::string kDefault = default_mib_directories();
// Both SetUp and TearDown unset these, so neither the caller's shell nor an earlier test decides
// which modules a test sees.
constexpr const char* kVariables[] = {"MIBDIRS", "MIBS", "MIBFILES", "PREFIX"};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a scan may follow the call directly. An existing file is truncated and rewritten under
// the same name.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A module that defines one name under iso, and may import.
std::string module_text(const std::string& name, const std::string& imports = "", int number = 90) {
  std::string text = name + " DEFINITIONS ::= BEGIN\n";
  if (!imports.empty()) text += "IMPORTS " + imports + ";\n";
  // The label is an "m" followed by the letters and digits of the module name, so FIRST-MIB
  // defines mFIRSTMIB. The lower-case start matters because ASN.1 value names must begin with a
  // small letter, while the hyphens are simply dropped. Tests look the label up or import it by
  // this spelling.
  std::string label = "m";
  for (const char c : name) {
    // The cast keeps the argument in the range std::isalnum accepts; a negative char would be
    // undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c))) label += c;
  }
  text += label + " OBJECT IDENTIFIER ::= { iso " + std::to_string(number) + " }\nEND\n";
  return text;
}

// Trace lines arrive as the token's prefix and the message apart.
bool contains(const test_support::log_capture& log, const std::string& text) {
  return log.all().find(text) != std::string::npos;
}

// Runs the handler registered for a token under "snmp" directly, without a configuration file. The
// ASSERT leaves only this helper, so a test goes on after an unknown token and is merely marked as
// failed.
void call_directive(const char* token, const char* value) {
  config_handler* handler = test_support::find_config_handler("snmp", token);
  ASSERT_NE(handler, nullptr) << token;
  // The parser takes a writable char pointer, so it gets a private copy rather than the caller's
  // literal.
  std::string copy = value;
  handler->parser(token, copy.data());
}

// The module list, the settings store and the environment belong to the whole process, so each
// test starts and ends by putting them back. Settings that SetUp and TearDown do not name have to
// be restored by the test that changes them.
class MibModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    reset_mib_modules();
    // Messages quote the current file name. Clearing it makes those raised outside a file print
    // "(none)", which the replacement test relies on.
    set_mib_file_name(nullptr);
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    register_mib_directives();
    register_mib_printers();
    dir_ = test_support::make_temp_dir("mibmodules");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 0);
    reset_mib_modules();
    test_support::remove_temp_dir(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void copy_fixture(const std::string& name) const {
    std::filesystem::copy_file(kFixtures + name, path(name));
  }
  // Being in the list is not enough: a scan notes a module with an import count of -1, and that
  // mark goes away once the file has been parsed. The tests use this to tell a known module from a
  // read one.
  bool loaded(const char* name) const {
    const mib_module* module = find_mib_module(name);
    return module != nullptr && module->import_count != -1;
  }

  std::string dir_;
};

// ---- Directory lists ---------------------------------------------------------

TEST_F(MibModulesTest, DirectoryListSettlesFromEnvironmentDirectiveOrDefault) {
  // One row gives the sources of the list and the text they must settle to. "+" appends to the
  // list so far, "-" puts the entry in front, and a bare value replaces it. With both set, the
  // environment wins over the directive: "/e" and "/c" give "/e".
  struct row {
    const char* environment;
    const char* directive;
    const char* option;  // -M after the list settled
    std::string expected;
  };
  const row rows[] = {
      {nullptr, nullptr, nullptr, kDefault},
      {"+/d/mibs", nullptr, nullptr, kDefault + ";/d/mibs"},
      {"-/d/mibs", nullptr, nullptr, "/d/mibs;" + kDefault},
      {"/d/mibs", nullptr, nullptr, "/d/mibs"},
      {nullptr, "+/c", nullptr, kDefault + ";/c"},
      {nullptr, "-/c", nullptr, "/c;" + kDefault},
      {nullptr, "/c", nullptr, "/c"},
      {"/e", "/c", nullptr, "/e"},
      {nullptr, nullptr, "+/m", kDefault + ";/m"},
      {nullptr, nullptr, "-/m", "/m;" + kDefault},
      {"/e", nullptr, "/m", "/m"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected);
    reset_mib_modules();
    unsetenv("MIBDIRS");
    if (r.environment != nullptr) setenv("MIBDIRS", r.environment, 1);
    if (r.directive != nullptr) call_directive("mibdirs", r.directive);
    if (r.option != nullptr) {
      // Asking for the list settles it first, so the option is then combined with a finished list.
      // For the "+/m" row that list is the default, which gives the default followed by ";/m".
      get_mib_directory();
      set_mib_directory(r.option);
    }
    EXPECT_EQ(get_mib_directory(), r.expected);
  }
}

TEST_F(MibModulesTest, DirectiveValuesCombineAndSetListKeepsMinus) {
  call_directive("mibdirs", "/a");
  call_directive("mibdirs", "+/b");
  call_directive("mibdirs", "-/z");
  // The three directives build on each other: "/a" stands alone, "+/b" makes it "/a;/b", and "-/z"
  // makes it "/z;/a;/b".
  EXPECT_EQ(get_mib_directory(), std::string("/z;/a;/b"));

  reset_mib_modules();
  set_mib_directory("+/first");
  // Before the list has settled there is nothing to combine with, so the value is stored as given
  // except that a leading "+" is dropped. A leading "-" stays in the store, as the next check
  // shows, and a null argument leaves the stored value alone.
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS), "/first");
  reset_mib_modules();
  set_mib_directory("-/first");
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS), "-/first");
  set_mib_directory(nullptr);
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS), "-/first");
}

TEST_F(MibModulesTest, HomeIsSubstitutedInTheList) {
  const char* old = std::getenv("HOME");
  // The text is copied because a later setenv may invalidate the pointer getenv returned.
  // Afterwards the old pointer is used only to tell an unset variable from a set one.
  const std::string saved = old != nullptr ? old : "";
  setenv("HOME", "/users/x", 1);
  set_mib_directory("$HOME/mibs;/mibs;$HOME");
  fixup_mib_directory();
  // The variable is replaced both at the start of the first entry and where it is the whole last
  // entry, while the middle entry, which does not contain it, stays as it was.
  EXPECT_EQ(get_mib_directory(), std::string("/users/x/mibs;/mibs;/users/x"));
  if (old != nullptr) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// ---- Scanning ------------------------------------------------------------------------

TEST_F(MibModulesTest, ScanRegistersModuleFilesAndWritesIndex) {
  // The file name deliberately differs from the module name: a module is listed under the name in
  // its own header, not that of its file. The files after it hold valid modules too, or plain
  // words, so the count of 1 shows that backups, hidden files, "#" files and non-modules are
  // passed over.
  write_file(path("IF-MIB.txt"), module_text("SCAN-A-MIB"));
  write_file(path("IF-MIB.txt~"), module_text("SCAN-BACKUP-MIB"));
  write_file(path(".hidden"), module_text("SCAN-HIDDEN-MIB"));
  write_file(path("#saved#"), module_text("SCAN-SAVED-MIB"));
  write_file(path("notes.txt"), "just some words\n");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  // Opening a pipe for reading blocks until a writer appears, so a scan that opened this one would
  // hang the test instead of failing it.
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);  // never opened

  EXPECT_EQ(scan_mib_directory(dir_.c_str()), 1);
  EXPECT_NE(find_mib_module("SCAN-A-MIB"), nullptr);
  // The scan reads just enough to learn the module's name; -1 says that its contents have not been
  // parsed yet.
  EXPECT_EQ(find_mib_module("SCAN-A-MIB")->import_count, -1);
  EXPECT_EQ(std::string(find_mib_module("SCAN-A-MIB")->file), path("IF-MIB.txt"));
  for (const char* name : {"SCAN-BACKUP-MIB", "SCAN-HIDDEN-MIB", "SCAN-SAVED-MIB"}) {
    EXPECT_EQ(find_mib_module(name), nullptr) << name;
  }
  EXPECT_EQ(test_support::read_file(path(".index")), "SCAN-A-MIB IF-MIB.txt\n");
  struct stat status {};
  ASSERT_EQ(stat(path(".index").c_str(), &status), 0);
  EXPECT_EQ(
      status.st_mode & 0777, 0644 & ~[] {
        // The mask can be read only by setting it, so it is set to 0 and put back at once. The
        // index must have mode 0644 less the masked bits: with a mask of 077 that is 0600.
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
}

TEST_F(MibModulesTest, ScanDoesNotFollowAnIndexSymlink) {
  const std::string outside = test_support::make_temp_dir("mibtarget");
  const std::string target = outside + "/victim";
  write_file(target, "keep\n");
  // The link sits where the scan would write its index. The module must still be found, and the
  // file the link points to must keep its text, so the index is not written through the link.
  ASSERT_EQ(symlink(target.c_str(), path(".index").c_str()), 0);
  write_file(path("A"), module_text("SCAN-LINK-MIB"));

  EXPECT_EQ(scan_mib_directory(dir_.c_str()), 1);
  EXPECT_NE(find_mib_module("SCAN-LINK-MIB"), nullptr);
  EXPECT_EQ(test_support::read_file(target), "keep\n");
  test_support::remove_temp_dir(outside);
}

// What one scan of a directory gave: its count, the module list (names,
// files, ids, in list order), every message and trace, and the lexer's line
// it left behind; and how many read calls it made.
struct scan_outcome {
  int count = 0;
  std::string modules;
  std::string messages;
  int line = 0;
  // Holds -1 where the system gives no count. It is left out of the comparison of two scans,
  // because a scan that uses the index is meant to read less.
  long reads = 0;
};

// Read calls of this process so far, or -1 where the system does not count
// them.
long read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  // Each line of this file is a key with its colon and a number, so one pair of extractions takes
  // one line. The loop ends when an extraction fails, and the function then returns -1.
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

scan_outcome scan_from_nothing(const std::string& dir) {
  // The module list, the file name and the lexer's line outlast a scan. Resetting them gives two
  // scans the same start, so a difference in ids, messages or line comes from the scan itself.
  reset_mib_modules();
  set_mib_file_name(nullptr);
  set_mib_line(0);
  scan_outcome out;
  {
    test_support::log_capture log("parse-mibs");
    const long before = read_calls();
    out.count = scan_mib_directory(dir.c_str());
    // A failed first reading is passed on as -1, so that it is not mistaken for a real difference.
    out.reads = before < 0 ? -1 : read_calls() - before;
    out.messages = log.all();
  }
  out.line = mib_line();
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    out.modules += std::string(m->name) + " " + m->file + " " + std::to_string(m->module_id) + "\n";
  }
  return out;
}

// Waits until the file clock has moved past every change made so far, so
// that the files written before are older than what is written next.
void let_the_clock_tick() {
  timespec start{}, now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &start);
  // File times come from a clock that moves in ticks of some milliseconds, so two files written in
  // quick succession can carry equal times, and their order cannot be told from them. The loop
  // sleeps in short steps until the coarse clock shows a new value.
  do {
    usleep(1000);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
}

// The scan that trusts the index against a full scan of the same files:
// modules, order, ids, messages, traces, the lexer's line and the index it
// leaves must all be the same. The index of the trusted scan is kept for the
// next step.
void expect_same_as_full_scan(const std::string& dir, const std::string& step) {
  SCOPED_TRACE(step);
  const std::string index_path = dir + "/.index";
  // The order matters. The first scan may use whatever index the caller's steps left; the index is
  // then saved and removed, so the second scan has nothing to trust and must read the files.
  const scan_outcome trusted = scan_from_nothing(dir);
  const std::string trusted_index = test_support::read_file(index_path);
  struct stat status {};
  ASSERT_EQ(stat(index_path.c_str(), &status), 0);
  // The copy goes beside the scanned directory, not into it, where the next scan would meet it as
  // one more file. The caller must therefore pass a directory whose parent it may write to.
  const std::filesystem::path kept = dir + "/../kept.index";
  std::filesystem::copy_file(index_path, kept, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(index_path);
  const scan_outcome full = scan_from_nothing(dir);
  EXPECT_EQ(trusted.count, full.count);
  EXPECT_EQ(trusted.modules, full.modules);
  EXPECT_EQ(trusted.messages, full.messages);
  EXPECT_EQ(trusted.line, full.line);
  EXPECT_EQ(trusted_index, test_support::read_file(index_path));
  // Back to the trusted scan's index (with its time).
  std::filesystem::remove(index_path);
  std::filesystem::copy_file(kept, index_path);
  // Copying gives the index a new time, which would make it look newer than files changed after it
  // was really written. The old modification time is put back to the nanosecond, and UTIME_OMIT
  // leaves the access time alone. Without this the steps that scan right after a change would test
  // a different case.
  const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, index_path.c_str(), times, 0), 0);
}

TEST_F(MibModulesTest, ScanTrustsAFreshIndexAndGivesWhatAFullScanGives) {
  ASSERT_EQ(mkdir(path("mibs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
  const std::string mibs = path("mibs");
  const auto in = [&](const std::string& name) { return mibs + "/" + name; };
  write_file(in("A-MIB"), module_text("FRESH-A-MIB"));
  // The module name here follows comment lines and stands on a different line from DEFINITIONS, so
  // the scan has to go by tokens and cannot take the name from the first line.
  write_file(in("B.txt"), "-- a header comment\n--\nFRESH-B-MIB\nDEFINITIONS ::= BEGIN\nEND\n");
  write_file(in("notes.txt"), "just some words\n");
  write_file(in("LONG"), std::string(200, 'x') + " DEFINITIONS ::= BEGIN END\n");
  // An underscore in a module name is refused by default, so this file counts as no module until
  // the end of the test, where the setting that allows it is switched on.
  write_file(in("UNDER-MIB"), "my_mod DEFINITIONS ::= BEGIN END\n");
  write_file(path("elsewhere/ONE"), module_text("FRESH-LINKED-MIB"));
  write_file(path("elsewhere/TWO"), module_text("FRESH-RELINKED-MIB"));
  write_file(path("elsewhere/E"), module_text("FRESH-E-MIB"));
  ASSERT_EQ(symlink(path("elsewhere/ONE").c_str(), in("LINKED").c_str()), 0);
  // The fillers make the limit on read calls below mean something: a scan that opened the whole
  // directory would need at least one read for each of 26 files, well over the 10 allowed.
  constexpr int kFillers = 20;
  for (int i = 0; i < kFillers; ++i) {
    const std::string name = "FILL-" + std::to_string(i) + "-MIB";
    write_file(in(name), module_text(name));
  }
  let_the_clock_tick();

  // No index yet, then the one that scan wrote; and again when nothing
  // changed: the index is neither rewritten nor are the files read.
  expect_same_as_full_scan(mibs, "no index");
  let_the_clock_tick();
  // This step starts from the index the previous call put back, now older than the current tick,
  // so it is the first scan here that can rely on one.
  expect_same_as_full_scan(mibs, "fresh index");
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(in(".index").c_str(), &before), 0);
  const scan_outcome quiet = scan_from_nothing(mibs);
  ASSERT_EQ(stat(in(".index").c_str(), &after), 0);
  // Equal seconds and nanoseconds show that the quiet scan did not write the index again, even
  // with the same contents.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Four of the named files count as modules: A-MIB, B.txt, LONG and LINKED. With the 20 fillers
  // that makes 24, while notes.txt and UNDER-MIB are not modules at this point.
  EXPECT_EQ(quiet.count, 4 + kFillers);
  // The index and the files the scan still reads: the unlisted ones
  // (notes.txt, UNDER-MIB, and LONG, whose module name was cut) and the
  // last file it would read; a few more for reading the count itself.
  if (quiet.reads >= 0) {
    EXPECT_LE(quiet.reads, 10);
  }

  // Each change in turn, scanned right after it and once the clock moved on.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"changed module", [&] { write_file(in("B.txt"), module_text("FRESH-B2-MIB")); }},
      {"added module and file",
       [&] {
         // C-MIB has to exist from here on, because a later step renames another file over it. The
         // steps build on each other's results, so their order cannot be changed freely.
         write_file(in("C-MIB"), module_text("FRESH-C-MIB"));
         write_file(in("README"), "read me\n");
       }},
      {"non-module turned module", [&] { write_file(in("notes.txt"), module_text("NOTES-MIB")); }},
      {"removed module", [&] { std::filesystem::remove(in("A-MIB")); }},
      {"renamed module", [&] { std::filesystem::rename(in("B.txt"), in("D.txt")); }},
      // Older than the index, moved over a listed file.
      {"renamed over a listed file",
       [&] { std::filesystem::rename(path("elsewhere/E"), in("C-MIB")); }},
      // As an unpacked archive or a copy that keeps times leaves it.
      {"rewritten with an old time",
       [&] {
         write_file(in("FILL-3-MIB"), module_text("FILL-3-NEW-MIB"));
         // The old time is set after the write, since writing would stamp the file with the
         // current one. The contents have changed while the modification time is far behind the
         // index, so comparing that time alone would miss the change.
         const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, in("FILL-3-MIB").c_str(), times, 0), 0);
       }},
      {"link pointed elsewhere",
       [&] {
         // symlink fails on a name that exists, so the old link goes first. The new target was
         // written before the first index, so its own age gives no hint that the listed name now
         // leads to another module.
         std::filesystem::remove(in("LINKED"));
         ASSERT_EQ(symlink(path("elsewhere/TWO").c_str(), in("LINKED").c_str()), 0);
       }},
      {"module turned non-module", [&] { write_file(in("D.txt"), "no module now\n"); }},
      {"directory among the files", [&] { ASSERT_EQ(mkdir(in("SUB-MIB").c_str(), 0755), 0); }},
  };
  for (const auto& [label, change] : changes) {
    // Each change is checked twice. The scan at once may fall in the same clock tick as the
    // change, where times cannot decide; the later one runs with the change clearly in the past.
    change();
    expect_same_as_full_scan(mibs, label + ", at once");
    let_the_clock_tick();
    expect_same_as_full_scan(mibs, label + ", later");
  }

  // Settings that change how the first tokens read do not use an index, and
  // leave one that no later scan uses.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, 1);
  expect_same_as_full_scan(mibs, "underline allowed");
  EXPECT_NE(find_mib_module("my_mod"), nullptr);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, 0);
  let_the_clock_tick();
  expect_same_as_full_scan(mibs, "underline off again");
  EXPECT_EQ(find_mib_module("my_mod"), nullptr);
}

TEST_F(MibModulesTest, ScanReadsTheFilesWhenTheIndexIsNotSound) {
  write_file(path("A-MIB"), module_text("SOUND-A-MIB"));
  write_file(path("B-MIB"), module_text("SOUND-B-MIB"));
  let_the_clock_tick();
  // An index with lines no scan writes is not used at all (else one of
  // the wrong names would be taken).
  for (const char* index :
       {"WRONG-A A-MIB\nWRONG-B B-MIB\nWRONG-B B-MIB\n", "WRONG-A A-MIB\nWRONG-B B-MIB\nNO-BLANK\n",
        "WRONG-A A-MIB\nWRONG-B B-MIB\nWRONG-C sub/C\n", "WRONG-A A-MIB\nWRONG-B B-MIB\n C\n",
        "WRONG-A A-MIB\nWRONG-B B-MIB\nWRONG-C C\tD\n"}) {
    SCOPED_TRACE(index);
    // Each of these texts has two believable lines with wrong module names and a third line at
    // fault: a repeated line, no blank, a path with a slash, no name before the blank, or a tab in
    // the file name. One bad line must discard the two good-looking ones as well.
    write_file(path(".index"), index);
    // Writing the index can also change the directory's own time. Stamping it again after another
    // tick makes it newer than the modules and the directory, so its age cannot be what gets it
    // refused and the faulty line is what counts.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    let_the_clock_tick();
    ASSERT_EQ(utimensat(AT_FDCWD, path(".index").c_str(), times, 0), 0);
    const scan_outcome out = scan_from_nothing(dir_);
    EXPECT_EQ(out.count, 2);
    EXPECT_NE(find_mib_module("SOUND-A-MIB"), nullptr);
    EXPECT_NE(find_mib_module("SOUND-B-MIB"), nullptr);
    EXPECT_EQ(find_mib_module("WRONG-A"), nullptr);
    EXPECT_EQ(find_mib_module("WRONG-B"), nullptr);
  }
}

TEST_F(MibModulesTest, UnreadableDirectoryAndFile) {
  test_support::log_capture log("parse-mibs");
  const std::string missing = path("missing");
  // The two calls report failure differently: a directory that cannot be opened gives -1, where 0
  // or more would be a count of modules, and a file that cannot be opened gives 1. Loading such a
  // file returns null.
  EXPECT_EQ(scan_mib_directory(missing.c_str()), -1);
  EXPECT_TRUE(contains(log, "parse-mibs: cannot open MIB directory " + missing + "\n"))
      << log.all();
  EXPECT_EQ(register_mib_file(missing.c_str(), nullptr, nullptr), 1);
  EXPECT_TRUE(log.has(missing + ": No such file or directory\n"));
  EXPECT_EQ(load_mib_file(missing.c_str()), nullptr);
}

TEST_F(MibModulesTest, ModuleInTwoDirectoriesComesFromTheLaterOne) {
  ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
  write_file(path("one/TWICE-MIB"), module_text("TWICE-MIB"));
  write_file(path("two/TWICE-MIB"), module_text("TWICE-MIB"));
  // The fixture sets the warning level to 0; the message about a module that changes its place is
  // expected here at level 1.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
  test_support::log_capture log;
  EXPECT_EQ(scan_mib_directory(path("one").c_str()), 1);
  EXPECT_EQ(scan_mib_directory(path("two").c_str()), 1);
  EXPECT_EQ(std::string(find_mib_module("TWICE-MIB")->file), path("two/TWICE-MIB"));
  EXPECT_TRUE(log.has("Warning: Module TWICE-MIB was in " + path("one/TWICE-MIB") + " now is " +
                      path("two/TWICE-MIB") + "\n"))
      << log.all();
}

// ---- Module list and loading -----------------------------------------------------

TEST_F(MibModulesTest, ModuleListIdsNamesAndLoadResults) {
  note_module("FIRST-MIB", path("FIRST-MIB").c_str());
  // This file is not created, so the module is known and has an id, yet loading it fails further
  // down.
  note_module("SECOND-MIB", path("nowhere").c_str());
  note_module("FIRST-MIB", path("FIRST-MIB").c_str());  // already noted
  write_file(path("FIRST-MIB"), module_text("FIRST-MIB"));

  // Ids are handed out in the order of noting, from 0. Noting FIRST-MIB a second time neither adds
  // an entry nor takes an id, so SECOND-MIB keeps 1. Names are compared with regard to case.
  EXPECT_EQ(module_id_of("FIRST-MIB"), 0);
  EXPECT_EQ(module_id_of("SECOND-MIB"), 1);
  EXPECT_EQ(module_id_of("first-mib"), -1);
  char name[32];
  EXPECT_STREQ(module_name_of(1, name, sizeof name), "SECOND-MIB");
  // An id without a module is rendered as "#" and its number, negative ones included, so the
  // caller still gets a printable text.
  EXPECT_STREQ(module_name_of(7, name, sizeof name), "#7");
  EXPECT_STREQ(module_name_of(-1, name, sizeof name), "#-1");
  // Four bytes leave room for three characters and the terminator, so FIRST-MIB is cut to "FIR"
  // and does not overrun the buffer.
  char tiny[4];
  EXPECT_STREQ(module_name_of(0, tiny, sizeof tiny), "FIR");
  EXPECT_STREQ(mib_module_list()->name, "SECOND-MIB");  // newest first

  // The result tells three cases apart: 0 when nothing could be loaded, whether the module is
  // unlisted or its file is missing, 1 when this call loaded it, and 2 when it was loaded before.
  EXPECT_EQ(load_module_file("UNLISTED-MIB"), 0);
  EXPECT_EQ(load_module_file("SECOND-MIB"), 0);  // file missing
  EXPECT_EQ(load_module_file("FIRST-MIB"), 1);
  EXPECT_EQ(load_module_file("FIRST-MIB"), 2);
  EXPECT_NE(lookup_tree_label("mFIRSTMIB", module_id_of("FIRST-MIB")), nullptr);
}

TEST_F(MibModulesTest, MissingModulesAreReportedOnceInARow) {
  copy_fixture("MISSING-USER-MIB");
  test_support::log_capture log;
  ASSERT_NE(load_mib_file(path("MISSING-USER-MIB").c_str()), nullptr);
  const std::string file = path("MISSING-USER-MIB");
  EXPECT_EQ(log.count("Cannot find module (NOPE-MIB): At line 4 in " + file + "\n"), 1)
      << log.all();
  EXPECT_EQ(log.count("Cannot find module (NOPE-OTHER-MIB): At line 6 in " + file + "\n"), 1);
  // Missing imports are reported but do not stop the file: the names it defines itself are still
  // linked into the tree.
  EXPECT_NE(lookup_tree_label("missingUser", -1), nullptr);

  // The last module reported during the load was NOPE-OTHER-MIB, so naming it again stays silent.
  // Once the memory of it is cleared, the same name is reported again.
  log.lines.clear();
  report_missing_module("NOPE-OTHER-MIB");
  EXPECT_TRUE(log.lines.empty());
  forget_missing_module();
  report_missing_module("NOPE-OTHER-MIB");
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(MibModulesTest, ImportsLoadReplacementModules) {
  for (const char* name : {"SNMPv2-SMI", "IF-MIB", "REPL-USER-MIB"}) copy_fixture(name);
  // The scan only notes the three modules. Just one is asked for below, so the other two can get
  // loaded only through its imports.
  ASSERT_EQ(scan_mib_directory(dir_.c_str()), 3);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
  test_support::log_capture log;
  load_mib_module("REPL-USER-MIB");

  const std::string file = path("REPL-USER-MIB");
  EXPECT_TRUE(log.has("Importing ifIndex from replacement module IF-MIB instead of RFC1213-MIB (" +
                      file + ")\n"))
      << log.all();
  EXPECT_TRUE(
      log.has("Importing internet from replacement module SNMPv2-SMI instead of "
              "RFC1155-SMI (" +
              file + ")\n"));
  EXPECT_EQ(log.all().find("Cannot find module"), std::string::npos) << log.all();
  EXPECT_TRUE(loaded("IF-MIB") && loaded("SNMPv2-SMI"));
  const mib_tree_node* user = lookup_tree_label("replUser", -1);
  ASSERT_NE(user, nullptr);
  // The parent shows that the replacement supplied the real node: replUser hangs below ifIndex,
  // not in a place of its own.
  EXPECT_STREQ(user->parent->label, "ifIndex");
  ASSERT_NE(lookup_tree_label("replOther", -1), nullptr);
  EXPECT_STREQ(lookup_tree_label("replOther", -1)->parent->label, "internet");

  const mib_module* module = find_mib_module("REPL-USER-MIB");
  ASSERT_EQ(module->import_count, 2);
  EXPECT_STREQ(module->imports[0].label, "ifIndex");
  // The import table records the module that supplied the symbol, here IF-MIB, and not
  // RFC1213-MIB, which the file names. Later lookups by module id depend on that.
  EXPECT_EQ(module->imports[0].module_id, module_id_of("IF-MIB"));
  EXPECT_STREQ(module->imports[1].label, "internet");
  EXPECT_EQ(module->imports[1].module_id, module_id_of("SNMPv2-SMI"));
}

TEST_F(MibModulesTest, WholeModuleReplacementAndTheChain) {
  const mib_replacement* chain = mib_replacement_chain();
  ASSERT_NE(chain, nullptr);
  int count = 0;
  const mib_replacement* last = nullptr;
  // The loop keeps the last entry before the null end, so one walk gives both the length and the
  // final entry.
  for (const mib_replacement* r = chain; r != nullptr; r = r->next, ++count) last = r;
  EXPECT_EQ(count, 22);
  EXPECT_STREQ(chain->old_name, "RFC1065-SMI");
  EXPECT_STREQ(last->old_name, "RFC-1213");

  copy_fixture("SNMPv2-SMI");
  EXPECT_GE(scan_mib_directory(dir_.c_str()), 0);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
  test_support::log_capture log;
  load_mib_module("RFC1213-MIB");
  // The inner brackets belong to the text "(none)", which stands in for the file name because the
  // load was asked for outside a file; the outer ones are part of the message.
  EXPECT_TRUE(log.has("Loading replacement module SNMPv2-SMI for RFC1213-MIB ((none))\n"))
      << log.all();
  EXPECT_TRUE(loaded("SNMPv2-SMI"));
  // RFC1065-SMI -> RFC1155-SMI -> SNMPv2-SMI, which is already there.
  log.lines.clear();
  load_mib_module("RFC1065-SMI");
  EXPECT_TRUE(log.has("Loading replacement module RFC1155-SMI for RFC1065-SMI ((none))\n"));
  // RFC1155-SMI is not in the directory either, so the chain has to go on to its own replacement
  // without complaining about the step between.
  EXPECT_EQ(log.all().find("Cannot find module"), std::string::npos) << log.all();
}

TEST_F(MibModulesTest, ImportClauseLimitIs256Symbols) {
  // 256 is the last number that fits and 257 the first that does not, so the two rounds pin the
  // limit from both sides. The module list is reset between them because both files define
  // MANY-MIB.
  for (const int symbols : {256, 257}) {
    SCOPED_TRACE(symbols);
    reset_mib_modules();
    std::string list;
    // The first symbol is written without a comma and the others with one, so three symbols would
    // give "s1, s2, s3".
    for (int i = 1; i <= symbols; ++i) list += (i > 1 ? ", s" : "s") + std::to_string(i);
    const std::string file = path("MANY-" + std::to_string(symbols));
    write_file(file, "MANY-MIB DEFINITIONS ::= BEGIN\nIMPORTS " + list +
                         "\n  FROM NOWHERE-MIB;\nmany OBJECT IDENTIFIER ::= { iso 66 }\nEND\n");
    test_support::log_capture log;
    EXPECT_NE(load_mib_file(file.c_str()), nullptr);
    const mib_module* module = find_mib_module("MANY-MIB");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(lookup_tree_label("many", -1), nullptr);
    if (symbols == 256) {
      EXPECT_EQ(module->import_count, 256);
      EXPECT_STREQ(module->imports[255].label, "s256");
      EXPECT_TRUE(log.has("Cannot find module (NOWHERE-MIB): At line 3 in " + file + "\n"));
    } else {
      EXPECT_TRUE(log.has("Too many imported symbols (s257): At line 2 in " + file + "\n"))
          << log.all();
      // The clause is dropped: the module is linked with the root imports.
      EXPECT_EQ(module->import_count, MIB_ROOT_IMPORT_COUNT);
      EXPECT_EQ(log.all().find("NOWHERE-MIB"), std::string::npos);
    }
  }
}

// ---- Start-up --------------------------------------------------------------------------

TEST_F(MibModulesTest, MibListOrderFromEnvironmentAndDirective) {
  // MY-MIB's own missing import shows where in the list it was loaded.
  write_file(path("MY-MIB"), module_text("MY-MIB", "x FROM MY-NEEDS-MIB"));
  struct row {
    const char* environment;
    const char* directive;
    bool mine_first;
  };
  for (const row& r : {row{"+MY-MIB", nullptr, false}, row{"-MY-MIB", nullptr, true},
                       row{nullptr, "+MY-MIB", false}, row{nullptr, "-MY-MIB", true}}) {
    SCOPED_TRACE(r.environment != nullptr ? r.environment : r.directive);
    reset_mib_modules();
    setenv("MIBDIRS", dir_.c_str(), 1);
    unsetenv("MIBS");
    if (r.environment != nullptr) setenv("MIBS", r.environment, 1);
    if (r.directive != nullptr) call_directive("mibs", r.directive);
    test_support::log_capture log;
    init_mib();
    // The directory holds MY-MIB alone, so the default modules looked for here are reported as
    // missing. The position of MY-MIB's own complaint among theirs then shows the load order:
    // before IP-MIB for "-", after SNMPv2-TM for "+".
    const std::string text = log.all();
    const std::size_t mine = text.find("Cannot find module (MY-NEEDS-MIB)");
    const std::size_t first_default = text.find("Cannot find module (IP-MIB)");
    const std::size_t last_default = text.find("Cannot find module (SNMPv2-TM)");
    ASSERT_NE(mine, std::string::npos) << text;
    ASSERT_NE(first_default, std::string::npos);
    ASSERT_NE(last_default, std::string::npos);
    if (r.mine_first) {
      EXPECT_LT(mine, first_default);
    } else {
      EXPECT_GT(mine, last_default);
    }
    EXPECT_TRUE(loaded("MY-MIB"));
  }
}

// Without SNMPv2-SMI the default list is not loaded and nothing is said at
// start-up; a list of one's own still reports every module it misses.
TEST_F(MibModulesTest, DefaultListWithoutTheStandardModulesIsQuietUntilANameIsNeeded) {
  for (const char* name : {"OXA-SNMP-MIB", "OXA-DEMO-MIB", "TAVRIK-AGENT-MIB"}) {
    std::filesystem::copy_file(std::string(TAVRIK_SOURCE_DIR) + "/mibs/" + name, path(name));
  }
  // SNMPv2-SMI goes into a subdirectory, so just the row that lists that subdirectory can find it.
  ASSERT_EQ(mkdir(path("smi").c_str(), 0755), 0);
  std::filesystem::copy_file(kFixtures + "SNMPv2-SMI", path("smi/SNMPv2-SMI"));
  // The flag "missing" is expected only for the untouched default list without SNMPv2-SMI. Adding
  // one module with "+" already makes it a list to be reported on, and the first complaint is then
  // about IP-MIB.
  struct row {
    const char* label;
    std::string directories;
    const char* environment;  // MIBS
    const char* directive;    // "mibs"
    bool missing;
    const char* reported;  // a "Cannot find module" line's name, or none
  };
  const row rows[] = {
      {"default list", dir_, nullptr, nullptr, true, nullptr},
      {"default list and one more", dir_, "+OXA-DEMO-MIB", nullptr, false, "IP-MIB"},
      {"list of one's own", dir_, "OXA-DEMO-MIB", nullptr, false, "SNMPv2-SMI"},
      {"list from the directive", dir_, nullptr, "OXA-DEMO-MIB", false, "SNMPv2-SMI"},
      {"SNMPv2-SMI there", dir_ + ";" + path("smi"), nullptr, nullptr, false, "IP-MIB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    reset_mib_modules();
    setenv("MIBDIRS", r.directories.c_str(), 1);
    unsetenv("MIBS");
    if (r.environment != nullptr) setenv("MIBS", r.environment, 1);
    if (r.directive != nullptr) call_directive("mibs", r.directive);
    test_support::log_capture log;
    init_mib();
    EXPECT_EQ(mib_standard_modules_missing(), r.missing);
    if (r.reported == nullptr) {
      EXPECT_TRUE(log.lines.empty()) << log.all();
      // OXA-SNMP-MIB lies in the directory and could be read, so its absence shows that the
      // default list was skipped as a whole.
      EXPECT_FALSE(loaded("OXA-SNMP-MIB"));
    } else {
      EXPECT_TRUE(contains(log, std::string("Cannot find module (") + r.reported + ")"))
          << log.all();
    }
    // Asked for a name: one line, once, only when the modules are missing.
    log.lines.clear();
    // Called twice on purpose: the second call must add nothing, since exactly one line is
    // expected below.
    report_standard_modules_missing();
    report_standard_modules_missing();
    if (!r.missing) {
      EXPECT_TRUE(log.lines.empty()) << log.all();
      continue;
    }
    char program[4096] = "";
    // readlink does not terminate its result, so one byte is kept back in the zeroed buffer and
    // the string is built from the returned length. The program's directory is needed because the
    // message names a script path worked out from it.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(length, 0);
    const std::string directory =
        std::filesystem::path(std::string(program, static_cast<std::size_t>(length)))
            .parent_path()
            .string();
    ASSERT_EQ(log.lines.size(), 1U) << log.all();
    EXPECT_EQ(log.lines[0], "Object names need the standard MIB modules, and no SNMPv2-SMI is in " +
                                r.directories + ": " + standard_mibs_script_for(directory) +
                                " downloads them into $HOME/.snmp/mibs\n");
  }
}

TEST_F(MibModulesTest, MibListEntriesByNamePathAndAll) {
  write_file(path("NAMED-MIB"), module_text("NAMED-MIB", "", 91));
  write_file(path("OTHER-MIB"), module_text("OTHER-MIB", "", 92));
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
  // This directory is not in MIBDIRS and the file is not named after its module, so PATH-MIB can
  // only be reached by its full path.
  write_file(path("elsewhere/by-path.txt"), module_text("PATH-MIB", "", 93));
  setenv("MIBDIRS", dir_.c_str(), 1);

  setenv("MIBS", ("NAMED-MIB;" + path("elsewhere/by-path.txt")).c_str(), 1);
  init_mib();
  EXPECT_TRUE(loaded("NAMED-MIB"));
  EXPECT_TRUE(loaded("PATH-MIB"));
  EXPECT_FALSE(loaded("OTHER-MIB"));
  // A second start-up must not load more than the first did, so OTHER-MIB stays unread although it
  // was noted.
  init_mib();  // once only
  EXPECT_FALSE(loaded("OTHER-MIB"));

  for (const char* all : {"ALL", "all"}) {
    reset_mib_modules();
    setenv("MIBS", all, 1);
    init_mib();
    EXPECT_TRUE(loaded("NAMED-MIB") && loaded("OTHER-MIB")) << all;
    // After the reset, ALL covers the modules found in the listed directories. PATH-MIB is outside
    // them and is not even noted.
    EXPECT_EQ(find_mib_module("PATH-MIB"), nullptr);
  }
}

TEST_F(MibModulesTest, MibFilesAreRegisteredBeforeAndReadAfterTheList) {
  write_file(path("a.txt"), module_text("FILE-A-MIB", "", 94));
  write_file(path("b.txt"), module_text("FILE-B-MIB", "mFILEAMIB FROM FILE-A-MIB", 95));
  // This directory is never created, so the modules can come from MIBFILES alone. MIBS names
  // FILE-B-MIB, and that module imports from FILE-A-MIB; both are found only if the files are
  // registered before the list is worked through.
  setenv("MIBDIRS", path("empty").c_str(), 1);
  setenv("MIBS", "FILE-B-MIB", 1);
  setenv("MIBFILES", ("+" + path("a.txt") + ";" + path("b.txt")).c_str(), 1);
  test_support::log_capture log("init_mib");
  init_mib();
  EXPECT_TRUE(loaded("FILE-A-MIB") && loaded("FILE-B-MIB"));
  EXPECT_EQ(log.all().find("Cannot find module"), std::string::npos) << log.all();
  EXPECT_TRUE(contains(log, "init_mib: Seen MIBFILES: Looking in '" + path("a.txt") + ";" +
                                path("b.txt") + "' for mib files ...\n"))
      << log.all();
  // The trace shows the list without its leading "+", yet the variable must keep it: start-up may
  // not edit the string that getenv returns.
  EXPECT_STREQ(std::getenv("MIBFILES"), ("+" + path("a.txt") + ";" + path("b.txt")).c_str());
}

TEST_F(MibModulesTest, PrefixTableAndTopNode) {
  const mib_prefix* table = mib_prefix_table();
  EXPECT_STREQ(table[0].text, ".1.3.6.1.2.1");
  // The length is that of the text, 12 characters for ".1.3.6.1.2.1". The value from PREFIX
  // further down loses its trailing dot and so has 10.
  EXPECT_EQ(table[0].length, 12);
  EXPECT_EQ(mib_tree_top(), nullptr);

  setenv("MIBDIRS", path("empty").c_str(), 1);
  setenv("MIBS", "", 1);
  setenv("PREFIX", ".1.3.6.1.4.", 1);
  init_mib();
  EXPECT_EQ(mib_init_done(), 1);
  table = mib_prefix_table();
  EXPECT_STREQ(table[0].text, ".1.3.6.1.4");
  EXPECT_EQ(table[0].length, 10);
  const char* fixed[] = {".iso.org.dod.internet.mgmt.mib-2", ".iso.org.dod.internet.experimental",
                         ".iso.org.dod.internet.private", ".iso.org.dod.internet.snmpParties",
                         ".iso.org.dod.internet.snmpSecrets"};
  // PREFIX replaces entry 0 only. The five named entries keep their text with matching lengths,
  // and a null text marks the end of the table.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_STREQ(table[i].text, fixed[i - 1]);
    EXPECT_EQ(table[i].length, static_cast<int>(std::strlen(fixed[i - 1])));
  }
  EXPECT_EQ(table[6].text, nullptr);

  const mib_tree_node* top = mib_tree_top();
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->label, "(top)");
  // The top node takes the list of roots as its children, but a search by label does not find it,
  // so "(top)" cannot be mistaken for an object name.
  EXPECT_EQ(top->first_child, mib_root_list());
  EXPECT_EQ(lookup_tree_label("(top)", -1), nullptr);

  // From now on the traces render names and bytes through the MIB layer.
  test_support::log_capture log("started");
  const oid_subid name[] = {1, 3};
  debug_message_oid("started", name, 2);
  const unsigned char bytes[] = {'A', 'B'};
  // The flag adds the bracketed text column after the hex bytes. It is switched off again here
  // because the fixture does not reset it.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, 1);
  debug_message_hex("started", bytes, sizeof bytes);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, 0);
  EXPECT_TRUE(log.has("iso.3")) << log.all();
  EXPECT_TRUE(log.has("41 42   [AB]")) << log.all();
}

// ---- Directives ------------------------------------------------------------------------

TEST_F(MibModulesTest, DirectivesAreRegisteredInOrderWithTheirPasses) {
  const std::vector<std::string> expected = {"mibdirs",           "mibs",
                                             "mibfile",           "showMibErrors",
                                             "strictCommentTerm", "mibAllowUnderline",
                                             "mibWarningLevel",   "mibReplaceWithLatest",
                                             "printNumericEnums", "printNumericOids",
                                             "escapeQuotes",      "dontBreakdownOids",
                                             "quickPrinting",     "numericTimeticks",
                                             "oidOutputFormat",   "suffixPrinting",
                                             "extendedIndex",     "printHexText",
                                             "printValueOnly",    "dontPrintUnits",
                                             "hexOutputLength"};
  std::vector<std::string> seen;
  // The list may hold handlers of other parts of the library; those are skipped. Pushing the
  // matches as they are met makes the final comparison check their order and also that none is
  // absent or registered twice.
  for (config_handler* h = read_config_type_handlers("snmp"); h != nullptr; h = h->next) {
    for (const std::string& token : expected) {
      if (token == h->token) {
        seen.push_back(token);
        // "mibfile" runs in the normal pass, while the other directives listed run in the one
        // before it, so their settings can take effect ahead of the MIB start-up.
        EXPECT_EQ(h->pass, token == "mibfile" ? CONFIG_PASS_NORMAL : CONFIG_PASS_PREMIB) << token;
      }
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_STREQ(test_support::find_config_handler("snmp", "mibdirs")->help,
               "[mib-dirs|+mib-dirs|-mib-dirs]");
  EXPECT_STREQ(test_support::find_config_handler("snmp", "mibs")->help, "[mib-tokens|+mib-tokens]");
  EXPECT_STREQ(test_support::find_config_handler("snmp", "mibfile")->help, "mibfile-to-read");
  EXPECT_STREQ(test_support::find_config_handler("snmp", "printNumericOids")->help,
               "(1|yes|true|0|no|false)");
}

TEST_F(MibModulesTest, PrintNumericOidsAndMibfileDirectives) {
  // A word that is neither yes nor no, such as "maybe", leaves the format at 0, like the plain
  // negatives.
  for (const char* value : {"no", "0", "false", "maybe"}) {
    call_directive("printNumericOids", value);
    EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT), 0) << value;
  }
  for (const char* value : {"yes", "TRUE", "1", "10 extra"}) {
    // The format is put back before each value; otherwise the 4 set by "yes" would hide a failure
    // of the values after it. "10 extra" also counts as true, so a non-zero number is enough and
    // the second word does not matter.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 0);
    call_directive("printNumericOids", value);
    EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT), 4) << value;
  }

  write_file(path("directive.txt"), module_text("DIRECTIVE-MIB"));
  test_support::log_capture log("read_config:initmib");
  // The directive reads the file at once: no init_mib call is needed before the module counts as
  // loaded.
  call_directive("mibfile", path("directive.txt").c_str());
  EXPECT_TRUE(loaded("DIRECTIVE-MIB"));
  EXPECT_TRUE(
      contains(log, "read_config:initmib: reading mibfile: " + path("directive.txt") + "\n"))
      << log.all();
}

TEST_F(MibModulesTest, ColonSeparatesEntriesOfEveryListWhichStayAsWritten) {
  ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
  write_file(path("one/ONE-MIB"), module_text("ONE-MIB", "", 81));
  write_file(path("two/TWO-MIB"), module_text("TWO-MIB", "", 82));
  write_file(path("f1.txt"), module_text("FILE-ONE-MIB", "", 83));
  write_file(path("f2.txt"), module_text("FILE-TWO-MIB", "", 84));
  write_file(path("d1.txt"), module_text("DIRECTIVE-ONE-MIB", "", 85));
  write_file(path("d2.txt"), module_text("DIRECTIVE-TWO-MIB", "", 86));
  const std::string dirs = path("one") + ":" + path("two");
  const std::string files = path("f1.txt") + ":" + path("f2.txt");
  setenv("MIBDIRS", dirs.c_str(), 1);
  // Both separators appear in one list, and the trailing one leaves an empty last entry. That
  // entry must not be looked up as a module, which the check for "Cannot find module" below
  // confirms.
  setenv("MIBS", "ONE-MIB:TWO-MIB;", 1);
  setenv("MIBFILES", files.c_str(), 1);
  test_support::log_capture log("init_mib");
  init_mib();
  call_directive("mibfile", (path("d1.txt") + ":" + path("d2.txt")).c_str());
  for (const char* name : {"ONE-MIB", "TWO-MIB", "FILE-ONE-MIB", "FILE-TWO-MIB",
                           "DIRECTIVE-ONE-MIB", "DIRECTIVE-TWO-MIB"}) {
    EXPECT_TRUE(loaded(name)) << name;
  }
  EXPECT_EQ(log.all().find("Cannot find module"), std::string::npos) << log.all();
  // The trace quotes the lists with their separators as written, so splitting them must not write
  // into the text that is shown.
  EXPECT_TRUE(contains(log, "Seen MIBDIRS: Looking in '" + dirs + "' for mib dirs"));
  EXPECT_TRUE(contains(log, "Seen MIBS: Looking in 'ONE-MIB:TWO-MIB;' for mib files"));
  EXPECT_TRUE(contains(log, "Seen MIBFILES: Looking in '" + files + "' for mib files"));

  // Combining keeps the separators written and joins with ";".
  reset_mib_modules();
  unsetenv("MIBDIRS");
  call_directive("mibdirs", "/a:/b");
  call_directive("mibdirs", "+/c:/d");
  EXPECT_EQ(get_mib_directory(), std::string("/a:/b;/c:/d"));
}

TEST_F(MibModulesTest, DefaultDirectoriesFindOurModulesWhereTheProgramRuns) {
  // The configured list names the user's directory, ours and the standard
  // places, in that order.
  const std::string configured = TAVRIK_MIB_DIRS;
  // rfind from position 0 tests for a prefix: the result is 0 only if the list begins with this
  // text.
  EXPECT_EQ(configured.rfind("$HOME/.snmp/mibs;" TAVRIK_OWN_MIB_DIR ";", 0), 0U) << configured;
  for (const char* place : {"/usr/share/snmp/mibs/ietf", "/usr/share/snmp/mibs/iana",
                            "/usr/share/mibs/ietf", "/usr/share/mibs/iana"}) {
    EXPECT_NE(configured.find(place), std::string::npos) << place;
  }
  const auto own_entry = [](const std::string& list) {
    // 17 is the length of "$HOME/.snmp/mibs;", so the entry of the program's own modules starts
    // there and runs up to the next semicolon.
    return list.substr(17, list.find(';', 17) - 17);
  };

  // Installed where it was configured for, or somewhere unknown: as configured.
  EXPECT_EQ(default_mib_directories_for(TAVRIK_OWN_MIB_DIR "/../../../" TAVRIK_INSTALL_BINDIR),
            configured);
  EXPECT_EQ(default_mib_directories_for(dir_), configured);
  EXPECT_EQ(default_mib_directories_for(""), configured);
  // The build directory reads the build tree's copy.
  EXPECT_EQ(own_entry(default_mib_directories_for(TAVRIK_BINARY_DIR)),
            std::string(TAVRIK_BINARY_DIR) + "/mibs");
  // An installation moved to another prefix reads the modules beside it,
  // once they are there.
  const std::string moved_bin = path("prefix/" TAVRIK_INSTALL_BINDIR);
  std::filesystem::create_directories(moved_bin);
  // The program's directory alone is not enough. The list changes only when the module directory
  // exists beside it, even an empty one, as the next step shows.
  EXPECT_EQ(default_mib_directories_for(moved_bin), configured);
  std::filesystem::create_directories(path("prefix/" TAVRIK_INSTALL_MIB_DIR));
  const std::string moved = default_mib_directories_for(moved_bin);
  EXPECT_EQ(own_entry(moved), path("prefix/" TAVRIK_INSTALL_MIB_DIR));
  // Only the second entry may differ: from the semicolon after it to the end, the moved list
  // equals the configured one.
  EXPECT_EQ(moved.substr(moved.find(';', 17)), configured.substr(configured.find(';', 17)));

  // The script that fetches the standard modules follows the same rules.
  EXPECT_EQ(standard_mibs_script_for(TAVRIK_BINARY_DIR),
            std::string(TAVRIK_SOURCE_DIR) + "/scripts/get-standard-mibs");
  EXPECT_EQ(standard_mibs_script_for(dir_), std::string(TAVRIK_MIBS_SCRIPT));
  // The script itself is not created under the moved prefix; the path is expected there all the
  // same.
  EXPECT_EQ(standard_mibs_script_for(moved_bin), path("prefix/" TAVRIK_INSTALL_MIBS_SCRIPT));
}

// ---- The corpus and our own modules -------------------------------------------------

TEST_F(MibModulesTest, DefaultListFromTheCorpusAndOurModules) {
  const std::string corpus = test_support::corpus_mib_root();
  // The standard modules are not part of the checkout, so without them the test is skipped and
  // does not fail.
  if (corpus.empty()) GTEST_SKIP() << "no standard MIB modules beside the checkout";
  const std::string root = test_support::link_mib_dirs(
      "mib_modules_corpus",
      {std::string(TAVRIK_SOURCE_DIR) + "/mibs", corpus + "/ietf", corpus + "/iana"});
  ASSERT_FALSE(root.empty());
  const std::string dirs = root + "/mibs;" + root + "/ietf;" + root + "/iana";
  setenv("MIBDIRS", dirs.c_str(), 1);
  test_support::log_capture log;
  init_mib();
  EXPECT_EQ(log.all().find("Cannot find module"), std::string::npos) << log.all();
  EXPECT_EQ(log.all().find("Unlinked OID"), std::string::npos) << log.all();
  // An orphan is a node whose parent was not found. None may be left, so the imports and the load
  // order must have supplied each parent.
  EXPECT_EQ(mib_orphan_count(), 0);
  for (const char* name : {"IF-MIB", "SNMPv2-MIB", "OXA-DEMO-MIB", "TAVRIK-AGENT-MIB",
                           "OXA-DLMOD-MIB", "SNMPv2-TM", "SNMPv2-TC"}) {
    EXPECT_TRUE(loaded(name)) << name;
  }
  const mib_tree_node* mode = lookup_tree_label("oxaDemoMode", -1);
  ASSERT_NE(mode, nullptr);
  // This local string hides the fixture's path() for the rest of the test. The walk goes from the
  // leaf to the root, so each number is put in front: ".2", then ".1.2", until the full identifier
  // stands there.
  std::string path;
  for (const mib_tree_node* n = mode; n != nullptr; n = n->parent) {
    path = "." + std::to_string(n->sub_identifier) + path;
  }
  EXPECT_EQ(path, ".1.3.6.1.4.1.32473.3.1.1.2");
  ASSERT_NE(mode->enumerations, nullptr);
  EXPECT_STREQ(mode->enumerations->label, "off");
  const mib_tree_node* load = lookup_tree_label("oxaDemoLoad", -1);
  ASSERT_NE(load, nullptr);
  EXPECT_STREQ(load->units, "percent");
  EXPECT_EQ(load->node_type, TYPE_GAUGE);
  // sysDescr is defined by SNMPv2-MIB and RFC1213-MIB at the same place.
  EXPECT_EQ(lookup_tree_label("sysDescr", -1)->module_count, 2);

  // Then everything else.
  log.lines.clear();
  // Until now just the default list and its imports were read. After this call no module in the
  // list may still carry the -1 that marks it as noted but unread.
  load_all_mib_modules();
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    EXPECT_NE(m->import_count, -1) << m->name;
  }
  test_support::remove_temp_dir(root);
}

}  // namespace
