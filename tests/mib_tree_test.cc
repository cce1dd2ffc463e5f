// MIB tree linking: roots, lookups, placeholders, multiple definitions,
// conflicting labels, aliases, sibling order, orphans and the removal
// helpers, with small modules of our own loaded file by file.
#include "snmplib/mib_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "tests/test_support.h"

namespace {

const std::string kTreeDir = TEST_DATA_DIR "/mib/tree/";

// Fixture for the link tests. The MIB tables and the library settings are global, so the same
// reset runs before and after a test, and no test depends on what an earlier one loaded.
class MibTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old modules go before prepare_mib_tables builds the starting tables again. Tests that
    // need a second fresh start repeat this pair in the same order.
    reset_mib_modules();
    set_mib_file_name(nullptr);
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, 0);
    register_mib_printers();
    prepare_mib_tables();
  }
  void TearDown() override {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, 0);
    reset_mib_modules();
  }

  // Modules are loaded in the order given, and several tests depend on that order. ASSERT_NE
  // returns from this helper alone: a failed load skips the remaining modules and marks the test
  // failed, but the calling test carries on.
  static void load(std::initializer_list<const char*> modules) {
    for (const char* module : modules)
      ASSERT_NE(load_mib_file((kTreeDir + module).c_str()), nullptr);
  }

  // Labels of a node's children in list order.
  static std::vector<std::string> children(const char* label) {
    // Entries read "label.number", such as "org.3". An unknown label gives an empty list, just
    // like a node without children, so comparing with a non-empty list also proves that the parent
    // exists.
    std::vector<std::string> out;
    const mib_tree_node* node = lookup_tree_label(label, -1);
    if (node == nullptr) return out;
    for (const mib_tree_node* c = node->first_child; c != nullptr; c = c->next_sibling) {
      out.push_back(std::string(c->label) + "." + std::to_string(c->sub_identifier));
    }
    return out;
  }

  // The bracketed markers keep an unknown label and a root apart without touching a null pointer,
  // and a failed comparison then shows which of the two was met.
  static std::string parent_of(const char* label) {
    const mib_tree_node* node = lookup_tree_label(label, -1);
    if (node == nullptr) return "<missing>";
    return node->parent != nullptr ? node->parent->label : "<root>";
  }
};

TEST_F(MibTreeTest, RootsAndRootImports) {
  const mib_tree_node* iso = mib_root_list();
  ASSERT_NE(iso, nullptr);
  std::vector<std::string> roots;
  // The roots have no common parent. They hang together through next_sibling alone, so this walk
  // covers the whole top level.
  for (const mib_tree_node* r = iso; r != nullptr; r = r->next_sibling) {
    roots.push_back(std::string(r->label) + "." + std::to_string(r->sub_identifier));
    EXPECT_EQ(r->module_id, -1);
    EXPECT_EQ(r->parent, nullptr);
    EXPECT_EQ(r->formatter, sprint_by_type);
  }
  EXPECT_EQ(roots, (std::vector<std::string>{"iso.1", "ccitt.0", "joint-iso-ccitt.2"}));
  // The import array holds the same three roots as the list, but in the opposite order, with iso
  // last.
  const mib_import* imports = mib_root_imports();
  EXPECT_STREQ(imports[0].label, "joint-iso-ccitt");
  EXPECT_STREQ(imports[1].label, "ccitt");
  EXPECT_STREQ(imports[2].label, "iso");
  EXPECT_EQ(lookup_tree_label("ccitt", -1), iso->next_sibling);
}

TEST_F(MibTreeTest, LookupByLabelAndModule) {
  load({"TREE-BASE-MIB"});
  const int base = module_id_of("TREE-BASE-MIB");
  const mib_tree_node* dod = lookup_tree_label("dod", -1);
  ASSERT_NE(dod, nullptr);
  EXPECT_EQ(lookup_tree_label("dod", base), dod);
  // The label exists, but a lookup with another module's id must not return it. Passing -1 instead
  // accepts a node from any module.
  EXPECT_EQ(lookup_tree_label("dod", base + 1), nullptr);
  EXPECT_EQ(lookup_tree_label("DOD", -1), nullptr);  // case matters
  EXPECT_EQ(lookup_tree_label("", -1), nullptr);
  EXPECT_EQ(lookup_tree_label(nullptr, -1), nullptr);
  // A module that imports nothing is linked with the root imports.
  EXPECT_EQ(find_mib_module("TREE-BASE-MIB")->import_count, MIB_ROOT_IMPORT_COUNT);
  // The pointers are compared, not the contents: such a module refers to the shared root array and
  // has no import list of its own.
  EXPECT_EQ(find_mib_module("TREE-BASE-MIB")->imports, mib_root_imports());
}

TEST_F(MibTreeTest, PlaceholdersMergeIntoLaterOrEarlierDefinitions) {
  // Named levels first: the placeholders for 3 and 6 vanish into org and dod.
  load({"TREE-BASE-MIB", "TREE-ANON-MIB"});
  EXPECT_EQ(parent_of("internet"), "dod");
  EXPECT_EQ(parent_of("dod"), "org");
  EXPECT_EQ(children("iso"), (std::vector<std::string>{"org.3"}));
  // Siblings are not sorted by number, as 99 stands before 1 here. Code that walks the children
  // must not rely on ascending order.
  EXPECT_EQ(children("dod"), (std::vector<std::string>{"treeBase.99", "internet.1"}));
  EXPECT_EQ(lookup_tree_label("anonymous#0", -1), nullptr);
  EXPECT_EQ(lookup_tree_label("anonymous#1", -1), nullptr);

  // Placeholders first: they take the labels and keep their place.
  reset_mib_modules();
  prepare_mib_tables();
  load({"TREE-ANON-MIB"});
  // The pointer is kept across the next load to show that the later definition renames this very
  // node instead of putting a new one in its place.
  mib_tree_node* placeholder = lookup_tree_label("anonymous#0", -1);
  ASSERT_NE(placeholder, nullptr);
  load({"TREE-BASE-MIB"});
  EXPECT_EQ(lookup_tree_label("org", -1), placeholder);
  EXPECT_EQ(lookup_tree_label("anonymous#0", -1), nullptr);
  EXPECT_EQ(lookup_tree_label("anonymous#1", -1), nullptr);
  EXPECT_EQ(children("iso"), (std::vector<std::string>{"org.3"}));
  EXPECT_EQ(parent_of("internet"), "dod");
  EXPECT_EQ(parent_of("treeBranch"), "internet");
  // The surviving node belongs to the module that named it, not to the one whose OID merely passed
  // through that level.
  EXPECT_EQ(lookup_tree_label("dod", -1)->module_id, module_id_of("TREE-BASE-MIB"));
  // When nodes merge, the children's parent pointers must lead to the surviving node as well. A
  // correct child list alone would not show a stale pointer upwards.
  EXPECT_EQ(lookup_tree_label("dod", -1)->first_child->parent, lookup_tree_label("dod", -1));
}

TEST_F(MibTreeTest, SecondDefinitionAddsModuleAndReplacesOnlyWhenAsked) {
  // Both passes load the same three modules. The tables are rebuilt in between, since otherwise
  // the second pass would start with treeShared already defined.
  for (const int replace : {0, 1}) {
    SCOPED_TRACE(replace);
    reset_mib_modules();
    prepare_mib_tables();
    // The setting has to be in place before the load, because the choice between the two
    // definitions is made while the second module is linked.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, replace);
    load({"TREE-BASE-MIB", "TREE-MULTI-A-MIB", "TREE-MULTI-B-MIB"});
    const mib_tree_node* node = lookup_tree_label("treeShared", -1);
    ASSERT_NE(node, nullptr);
    // Two definitions of one label at one number share a single node; the second module is added
    // to module_ids, and lookups by its id then find the node too.
    EXPECT_EQ(children("treeBase"), (std::vector<std::string>{"treeShared.1"}));
    ASSERT_EQ(node->module_count, 2);
    EXPECT_EQ(node->module_ids[0], module_id_of("TREE-MULTI-A-MIB"));
    EXPECT_EQ(node->module_ids[1], module_id_of("TREE-MULTI-B-MIB"));
    EXPECT_EQ(lookup_tree_label("treeShared", module_id_of("TREE-MULTI-B-MIB")), node);
    // The units show whose definition won: with replacement off the first one loaded stays
    // (alpha), with it on the later one takes over (beta).
    EXPECT_STREQ(node->units, replace ? "beta" : "alpha");
    EXPECT_EQ(node->node_type, TYPE_INTEGER32);
    EXPECT_EQ(node->formatter, format_integer);
  }
}

TEST_F(MibTreeTest, DifferentLabelsAtOneNumberStayBothNewerFirst) {
  // SetUp leaves warnings at 0, so the level is raised before the load that should report the
  // conflict.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
  test_support::log_capture log;
  load({"TREE-BASE-MIB", "TREE-CONFLICT-A-MIB", "TREE-CONFLICT-B-MIB"});
  // Both nodes keep number 2, and the one loaded last comes first. The warning names them the
  // other way round, the existing label before the new one.
  EXPECT_EQ(children("treeBase"), (std::vector<std::string>{"treeSecond.2", "treeFirst.2"}));
  EXPECT_TRUE(log.has("Warning: treeBase.2 is both treeFirst and treeSecond (" + kTreeDir +
                      "TREE-CONFLICT-B-MIB)\n"))
      << log.all();
}

TEST_F(MibTreeTest, AliasGoesFirstAndColumnsReverse) {
  load({"TREE-BASE-MIB", "TREE-ORDER-MIB"});
  // The alias and its target are separate nodes with the same number, so a number alone does not
  // identify a child.
  EXPECT_EQ(children("treeBase"), (std::vector<std::string>{"treeAlias.3", "treeTable.3"}));
  EXPECT_EQ(children("treeTable"), (std::vector<std::string>{"treeColumnB.2", "treeColumnA.1"}));

  // An alias of a root heads the root list; what hangs below it goes to iso.
  load({"TREE-ROOT-ALIAS-MIB"});
  // After this load the head of the root list is no longer iso. Code that needs iso must look it
  // up by label.
  ASSERT_STREQ(mib_root_list()->label, "treeIsoAlias");
  EXPECT_EQ(mib_root_list()->sub_identifier, 1u);
  EXPECT_STREQ(mib_root_list()->next_sibling->label, "iso");
  EXPECT_EQ(parent_of("treeUnderAlias"), "iso");
}

TEST_F(MibTreeTest, OrphansWaitForTheirParentModule) {
  test_support::log_capture log;
  load({"TREE-CHILD-MIB"});
  const std::string file = kTreeDir + "TREE-CHILD-MIB";
  // Only the top of the unlinked branch is reported.
  EXPECT_EQ(log.count("Unlinked OID in TREE-CHILD-MIB: treeLeaf ::= { treeLater 5 }\n"), 1);
  EXPECT_EQ(log.count("Undefined identifier: treeLater near line 4 of " + file + "\n"), 1);
  EXPECT_EQ(log.all().find("treeLeafBranch"), std::string::npos) << log.all();
  // Both nodes are held back, treeLeaf and the treeLeafBranch below it, although just the first
  // was reported.
  EXPECT_EQ(mib_orphan_count(), 2);

  // A failed attempt costs nothing: the missing parent is reported again and both orphans stay
  // queued for a later call.
  adopt_orphan_nodes();
  EXPECT_TRUE(log.has("Cannot adopt OID in TREE-CHILD-MIB: treeLeaf ::= { treeLater 5 }\n"));
  EXPECT_EQ(mib_orphan_count(), 2);

  load({"TREE-LATER-MIB"});
  adopt_orphan_nodes();
  EXPECT_EQ(mib_orphan_count(), 0);
  EXPECT_EQ(parent_of("treeLeaf"), "treeLater");
  // Once treeLeaf has its parent, the branch below it is linked in the same call.
  EXPECT_EQ(parent_of("treeLeafBranch"), "treeLeaf");
  adopt_orphan_nodes();  // nothing left: no effect
  EXPECT_EQ(mib_orphan_count(), 0);
}

TEST_F(MibTreeTest, ModuleListIsDumpedBeforeLinkingAtDebugLevelTwo) {
  for (const int level : {1, 2}) {
    SCOPED_TRACE(level);
    reset_mib_modules();
    prepare_mib_tables();
    // The capture lives for one pass of the loop, so the text checked below comes from a single
    // debug level.
    test_support::log_capture log("parse-mibs");
    debug_set_enabled(level);
    load({"TREE-BASE-MIB"});
    const std::string text = log.all();
    const std::string entry = "parse-mibs:   TREE-BASE-MIB 0 " + kTreeDir + "TREE-BASE-MIB 0\n";
    // Comparing the search result with level == 2 checks both directions at once: the dump must
    // appear at level 2 and must be absent at level 1.
    EXPECT_EQ(text.find("parse-mibs: Module list:\n") != std::string::npos, level == 2) << text;
    EXPECT_EQ(text.find(entry) != std::string::npos, level == 2) << text;
    EXPECT_NE(text.find("parse-mibs: Processing IMPORTS for module 0 TREE-BASE-MIB\n"),
              std::string::npos);
  }
}

TEST_F(MibTreeTest, MissingImportIsReportedAndSkipped) {
  load({"TREE-BASE-MIB"});
  const std::string path = test_support::make_temp_dir("mibtree");
  // With an empty path the module file would be written to the root directory, so the test stops
  // here.
  ASSERT_FALSE(path.empty());
  const std::string file = path + "/TREE-IMPORT-MIB";
  {
    // The inner block ends the stream's life, which flushes and closes the file before
    // load_mib_file reads it.
    std::ofstream out(file);
    out << "TREE-IMPORT-MIB DEFINITIONS ::= BEGIN\n"
           "IMPORTS treeNowhere, treeBase FROM TREE-BASE-MIB;\n"
           "treeHere OBJECT IDENTIFIER ::= { treeBase 4 }\n"
           "END\n";
  }
  test_support::log_capture log;
  ASSERT_NE(load_mib_file(file.c_str()), nullptr);
  EXPECT_TRUE(log.has("Did not find 'treeNowhere' in module TREE-BASE-MIB (" + file + ")\n"))
      << log.all();
  // One unknown name does not spoil the rest of the clause: treeBase from the same IMPORTS still
  // resolves and treeHere is linked below it.
  EXPECT_EQ(parent_of("treeHere"), "treeBase");
  test_support::remove_temp_dir(path);
}

TEST_F(MibTreeTest, RemovalHelpersAndTheirMessages) {
  load({"TREE-BASE-MIB"});
  mib_tree_node* dod = lookup_tree_label("dod", -1);
  ASSERT_NE(dod, nullptr);
  mib_tree_node* base = dod->first_child;
  ASSERT_STREQ(base->label, "treeBase");

  test_support::log_capture log;
  unlink_tree(base);
  EXPECT_EQ(dod->first_child, nullptr);
  // The second call finds nothing to remove and says so. Its message still names dod, so unlinking
  // leaves the node's parent pointer set.
  unlink_tree(base);
  EXPECT_TRUE(log.has("Can't find treeBase in dod's children\n")) << log.all();
  // The node is released after it has left dod's child list, so no list still leads to it. The
  // base pointer must not be used from here on.
  release_tree_node(base);
  EXPECT_EQ(lookup_tree_label("treeBase", -1), nullptr);

  // This node was never put into the tables. It is zeroed, and module_ids points at its own
  // module_id, the layout for a node with one module.
  mib_tree_node stray{};
  stray.module_count = 1;
  stray.module_ids = &stray.module_id;
  stray.label = strdup("stray");
  unhash_tree_node(&stray);
  EXPECT_TRUE(log.has("Can't find stray in tbuckets\n")) << log.all();
  // The second argument decides about the label: 1 keeps it, 0 clears it to null.
  clear_tree_node(&stray, 1);
  EXPECT_STREQ(stray.label, "stray");
  clear_tree_node(&stray, 0);
  EXPECT_EQ(stray.label, nullptr);
}

}  // namespace
