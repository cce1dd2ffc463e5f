// Fuzz target for the MIB grammar and the tree linking behind it.
//
// The first input byte chooses the settings: bits 0-1 "mibWarningLevel",
// bit 2 keep descriptions, bit 3 "strictCommentTerm", bit 4
// "mibAllowUnderline", bit 5 "mibReplaceWithLatest", bit 7 file mode. The
// rest is module text. In stream mode it is parsed from memory under a file
// name that cannot be opened, so imports of its modules find nothing to
// load; in file mode it is written to a file in memory and loaded by a path
// naming it, so a module that imports another module of the same text loads
// the file again, nested.
// Afterwards the whole tree must hang together, every recorded textual
// convention must be found again, and releasing it all must leave no leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_logging.h"
#include "fuzz/fuzz_support.h"

namespace {

// The file of file mode: a file in memory, made once and rewritten for every
// input, loaded by a path that names it (no disk is touched).
std::string g_path;
int g_file = -1;

int setup() {
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  register_mib_printers();
  g_file = memfd_create("mib_parse_fuzz.mib", 0);
  FUZZ_CHECK(g_file >= 0);
  g_path = "/proc/self/fd/" + std::to_string(g_file);
  return 0;
}

void write_file(const unsigned char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g_file, text + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(ftruncate(g_file, static_cast<off_t>(size)) == 0);
}

// Parent links, labels and module lists of every node, walked without
// recursion (a chain of definitions can be as deep as the input is long).
void check_tree() {
  std::vector<const mib_tree_node*> pending;
  for (const mib_tree_node* root = mib_root_list(); root != nullptr; root = root->next_sibling) {
    FUZZ_CHECK(root->parent == nullptr);
    pending.push_back(root);
  }
  std::size_t nodes = 0;
  while (!pending.empty()) {
    const mib_tree_node* node = pending.back();
    pending.pop_back();
    FUZZ_CHECK(++nodes < 10000000);
    FUZZ_CHECK(node->label != nullptr);
    FUZZ_CHECK(node->module_count >= 1 && node->module_ids != nullptr);
    FUZZ_CHECK(node->module_count > 1 || node->module_ids == &node->module_id);
    FUZZ_CHECK(node->node_type >= TYPE_OTHER && node->node_type <= TYPE_OBJIDENTITY);
    FUZZ_CHECK(node->formatter != nullptr);
    // A NUL byte reads as a one-character label with an empty text, which
    // no lookup finds.
    FUZZ_CHECK(node->label[0] == '\0' || lookup_tree_label(node->label, -1) != nullptr);
    for (const mib_tree_node* child = node->first_child; child != nullptr;
         child = child->next_sibling) {
      FUZZ_CHECK(child->parent == node);
      pending.push_back(child);
    }
  }
}

void check_conventions() {
  for (int i = 0; i < MAX_TEXTUAL_CONVENTIONS; ++i) {
    const mib_textual_convention* entry = textual_convention_at(i);
    if (entry == nullptr) {
      FUZZ_CHECK(textual_convention_at(i + 1) == nullptr);
      break;
    }
    FUZZ_CHECK(mib_is_syntax_kind(entry->base_kind));
    const int found = textual_convention_index(entry->descriptor, -1);
    FUZZ_CHECK(found >= 0 && found <= i);
    int index = -2;
    mib_enum_item* enums = nullptr;
    mib_range_item* ranges = nullptr;
    char* hint = nullptr;
    FUZZ_CHECK(lookup_textual_convention(entry->descriptor, -1, &index, &enums, &ranges, &hint) ==
               textual_convention_at(found)->base_kind);
    FUZZ_CHECK(index == found);
    release_enum_list(&enums);
    release_range_list(&ranges);
    std::free(hint);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 2) return 0;
  const unsigned options = data[0];
  // Every input ends with everything released (below), so each starts from
  // nothing.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, options & 3);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, (options >> 2) & 1);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, (options >> 3) & 1);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, (options >> 4) & 1);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, (options >> 5) & 1);
  prepare_mib_tables();

  fuzz_support::ExactBlock text(data + 1, size - 1);
  if ((options & 0x80) != 0) {
    write_file(text.get(), text.size);
    // Whatever the file holds is the parser's to refuse; the result is the
    // tree, which the target does not look at.
    (void)load_mib_file(g_path.c_str());
  } else {
    std::FILE* stream = fmemopen(text.get(), text.size, "r");
    FUZZ_CHECK(stream != nullptr);
    set_mib_file_name("/nonexistent/fuzz.mib");
    set_mib_line(1);
    // A fatal error in the text is a result, not a failure of the target.
    (void)parse_mib_file(stream);
    std::fclose(stream);
  }
  adopt_orphan_nodes();
  // Lookups below are not to be steered by the imports of the last module.
  set_current_mib_module_id(-1);
  check_tree();
  check_conventions();
  reset_mib_modules();
  return 0;
}
