// The whole IETF and IANA module corpus loaded with the MIB list "ALL",
// checked against libsmi's smidump, an SMI parser written independently of
// ours: every name it gives an object identifier (nodes, scalars, tables,
// rows, columns, notifications, groups, compliances) must sit at the same
// place in our tree under its own module, and our tree may name nothing
// smidump does not. The messages of the load (at warning level 1) are
// checked against a reviewed list.
//
// The corpus is read in place from the shared folder beside the checkout
// (<repo>/../shared/mibs); the test is skipped when it or smidump is absent.
// The directory scan writes a ".index" into every directory it scans, so
// ours scans a temporary copy of the two folders made of links to the files.
// Known disagreements that come from broken corpus files, and the expected
// messages, are kept in tests/data/mib/corpus/ with the reason for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/system.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = test_support::corpus_mib_path();
const std::string kExpectations = TEST_DATA_DIR "/mib/corpus/";

bool corpus_present() {
  return !test_support::corpus_mib_root().empty();
}

// The module files of the corpus as (folder, file name); each file is named
// after its module.
std::vector<std::pair<std::string, std::string>> corpus_files() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* folder : {"ietf", "iana"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus / folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name[0] != '.') files.emplace_back(folder, name);
    }
  }
  return files;
}

// A temporary directory holding ietf/ and iana/ with a link to every module
// file of the corpus; "" when it could not be made.
std::string link_corpus() {
  return test_support::link_mib_dirs("mib_corpus",
                                     {(kCorpus / "ietf").string(), (kCorpus / "iana").string()});
}

// One line of smidump's identifier list: module, label, kind and, for
// everything but types, the dotted OID.
struct reference_entry {
  std::string module, label, kind, oid;
};

// smidump over every module in one call. Our start-up reads a module found
// in both folders from the later one (iana); smidump takes the first found,
// so its path lists iana first to read the same file.
std::vector<reference_entry> run_smidump(const std::vector<std::string>& modules) {
  std::string command = "SMIPATH='" + (kCorpus / "iana").string() + ":" +
                        (kCorpus / "ietf").string() + "' smidump -k -q -f identifiers";
  for (const std::string& module : modules) command += " " + module;
  command += " 2>/dev/null";
  std::vector<reference_entry> entries;
  for (const std::string& line : test_support::run_command(command).lines) {
    std::istringstream fields(line);
    reference_entry e;
    if (!(fields >> e.module >> e.label >> e.kind) || e.module[0] == '#') continue;
    if (fields >> e.oid) entries.push_back(e);
  }
  return entries;
}

// Our tree as "module label" -> the places of the nodes with that label that
// the module defines (in a sound tree one place each).
using tree_listing = std::map<std::string, std::set<std::string>>;

void list_subtree(const mib_tree_node* node, const std::string& parent_oid, tree_listing& out) {
  for (; node != nullptr; node = node->next_sibling) {
    const std::string oid =
        (parent_oid.empty() ? "" : parent_oid + ".") + std::to_string(node->sub_identifier);
    char name[256];
    for (int i = 0; i < node->module_count; ++i) {
      module_name_of(node->module_ids[i], name, sizeof name);
      out[std::string(name) + " " + (node->label != nullptr ? node->label : "")].insert(oid);
    }
    list_subtree(node->first_child, oid, out);
  }
}

// Lines of a kept list, without comments ("#" first) and blank lines.
std::vector<std::string> read_list(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(kExpectations + file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Lines of `have` not in `want` (as multisets), each prefixed by `sign`.
std::string multiset_difference(std::vector<std::string> have, std::vector<std::string> want,
                                const char* sign) {
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  std::vector<std::string> extra;
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(),
                      std::back_inserter(extra));
  std::string text;
  for (const std::string& line : extra) text += sign + line + "\n";
  return text;
}

// The dotted place of the first tree node labelled `label`, or the label
// itself when there is none.
std::string place_of(const std::string& label) {
  const mib_tree_node* node = lookup_tree_label(label.c_str(), -1);
  if (node == nullptr) return label;
  std::string oid;
  for (; node != nullptr; node = node->parent) {
    oid = std::to_string(node->sub_identifier) + (oid.empty() ? "" : "." + oid);
  }
  return oid;
}

// The start-up's messages, paths relative to the corpus. Which of two
// labels at one place is linked first, and so which labels and file a
// conflict warning names, follows the order of the directory listing,
// which differs between file systems; those warnings are therefore reduced
// to one line per place listing every label seen there:
// "labels at 1.3.6.1.2.1.15.0: bgp# bgpNotification".
std::vector<std::string> normalised_messages(const std::vector<std::string>& lines,
                                             const std::string& root) {
  static const std::regex conflict(R"(Warning: (\S+)\.(\d+) is both (\S+) and (\S+) \(.*\)\n)");
  std::vector<std::string> out;
  std::map<std::string, std::set<std::string>> labels_at;
  for (std::string text : lines) {
    std::smatch m;
    if (std::regex_match(text, m, conflict)) {
      labels_at[place_of(m[1]) + "." + m[2].str()].insert({m[3], m[4]});
      continue;
    }
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.push_back(text);
  }
  for (const auto& [place, labels] : labels_at) {
    std::string line = "labels at " + place + ":";
    for (const std::string& label : labels) line += " " + label;
    out.push_back(line);
  }
  return out;
}

// What one run over the corpus gives: the modules, our tree, smidump's
// list and the start-up's messages.
struct corpus_run {
  std::vector<std::string> modules;
  tree_listing tree;
  std::vector<reference_entry> reference;
  std::vector<std::string> messages;
};

// Why the corpus tests cannot run here, or "".
std::string skip_reason() {
  static const std::string reason =
      !corpus_present() ? "no MIB corpus at " + kCorpus.string()
      : !test_support::run_command("smidump --version >/dev/null 2>&1").ok()
          ? "smidump (Debian smitools) is not installed"
          : "";
  return reason;
}

class MibCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!skip_reason().empty()) return;
    const std::string links = link_corpus();
    if (links.empty()) return;
    auto* run = new corpus_run;
    std::set<std::string> names;
    for (const auto& file : corpus_files()) names.insert(file.second);
    run->modules.assign(names.begin(), names.end());
    // smidump works while our parser loads the same files.
    auto reference = std::async(std::launch::async, run_smidump, run->modules);
    EXPECT_EQ(env_set("MIBDIRS", (links + "/ietf;" + links + "/iana").c_str(), 1), 0);
    EXPECT_EQ(env_set("MIBS", "ALL", 1), 0);
    unsetenv("MIBFILES");
    unsetenv("PREFIX");
    // Level 1 adds the warnings about what the files really hold: bounds
    // beyond 32 bits, skipped macros, two labels at one place, a module
    // found in both folders.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
    register_mib_printers();
    {
      test_support::log_capture log;
      init_mib();
      run->messages = normalised_messages(log.lines, links + "/");
    }
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    test_support::remove_temp_dir(links);
    list_subtree(mib_root_list(), "", run->tree);
    run->reference = reference.get();
    run_ = run;
  }
  void SetUp() override {
    if (!skip_reason().empty()) GTEST_SKIP() << skip_reason();
    ASSERT_NE(run_, nullptr) << "cannot link the corpus into a temporary directory";
  }

  static const corpus_run* run_;
};

const corpus_run* MibCorpus::run_ = nullptr;

TEST_F(MibCorpus, EveryModuleIsLoaded) {
  std::string not_loaded;
  for (const std::string& name : run_->modules) {
    const mib_module* module = find_mib_module(name.c_str());
    if (module == nullptr || module->import_count < 0) not_loaded += " " + name;
  }
  EXPECT_EQ(not_loaded, "");
  EXPECT_EQ(mib_init_done(), 1);
}

// Our own helper nodes, which smidump has no names for: the roots (no
// module), placeholders for unnamed OID components and the "E#" parents of
// SMIv1 traps.
bool is_helper_node(const std::string& key) {
  return key.rfind("#-1 ", 0) == 0 || key.find(" anonymous#") != std::string::npos ||
         key.back() == '#';
}

// Each disagreement is "module label smidump-oid our-oids", either side "-"
// when it has no such name in that module (ours may list several places,
// joined by ","); the kept list holds the ones the corpus files explain,
// each with its reason after the four fields.
TEST_F(MibCorpus, ObjectIdentifiersAgreeWithSmidump) {
  ASSERT_GT(run_->reference.size(), 20000u) << "smidump listed too little";
  const auto places = [](const std::set<std::string>& oids) {
    std::string text;
    for (const std::string& oid : oids) text += (text.empty() ? "" : ",") + oid;
    return text;
  };
  std::vector<std::string> found;
  std::set<std::string> named;
  for (const reference_entry& e : run_->reference) {
    const std::string key = e.module + " " + e.label;
    named.insert(key);
    const auto it = run_->tree.find(key);
    if (it == run_->tree.end()) {
      found.push_back(key + " " + e.oid + " -");
    } else if (it->second != std::set<std::string>{e.oid}) {
      found.push_back(key + " " + e.oid + " " + places(it->second));
    }
  }
  for (const auto& [key, oids] : run_->tree) {
    if (named.count(key) == 0 && !is_helper_node(key)) found.push_back(key + " - " + places(oids));
  }
  std::vector<std::string> known;
  for (const std::string& line : read_list("disagreements.txt")) {
    std::istringstream fields(line);
    std::string module, label, theirs, ours;
    fields >> module >> label >> theirs >> ours;
    known.push_back(module + " " + label + " " + theirs + " " + ours);
  }
  EXPECT_EQ(multiset_difference(found, known, "+ "), "") << "disagreements not in the kept list";
  EXPECT_EQ(multiset_difference(known, found, "- "), "") << "kept disagreements that are gone";
}

TEST_F(MibCorpus, MessagesAreTheReviewedOnes) {
  const std::vector<std::string> expected = read_list("messages.txt");
  EXPECT_EQ(multiset_difference(run_->messages, expected, "+ "), "") << "unexpected messages";
  EXPECT_EQ(multiset_difference(expected, run_->messages, "- "), "") << "expected messages missing";
}

}  // namespace
