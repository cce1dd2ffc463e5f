// The whole state the MIB start-up leaves, as text, for comparing two builds
// of the MIB layer (a faster lexer or grammar must leave exactly the same):
// every message and trace of the start-up (on standard output, in order),
// then the module list with the imports, the textual conventions, the
// orphan count and the whole tree with every field of every node.
//
//   mib_dump SETTINGS MODE DIRS [MIBS | FILE...]
//
// SETTINGS: six digits, c u w d r t: "strictCommentTerm", "mibAllowUnderline",
// "mibWarningLevel" (0-9), keep descriptions, "mibReplaceWithLatest", traces
// of every debug token (their location lines name source lines, which a
// comparison leaves out). MODE: "all" (the list ALL), "default" (the default
// list), "list" (the list MIBS), "files" (an empty list, then each FILE by
// path, from nothing each time). DIRS: the MIB directory list. With NODUMP
// in the environment only the start-up runs (for instruction counts).
// bench/mib_dumps.sh runs every setting over the corpus.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

void dump_enums(const mib_enum_item* e) {
  for (; e; e = e->next) std::printf(" %s(%d)", e->label ? e->label : "(null)", e->value);
}
void dump_ranges(const mib_range_item* r) {
  for (; r; r = r->next) std::printf(" %d..%d", r->low, r->high);
}
const char* s(const char* t) {
  return t ? t : "(null)";
}

void dump_node(const mib_tree_node* n, int depth) {
  for (; n; n = n->next_sibling) {
    std::printf("%*s%s %u mods", depth, "", s(n->label), n->sub_identifier);
    for (int i = 0; i < n->module_count; ++i) std::printf(" %d", n->module_ids[i]);
    std::printf(" tc %d type %d acc %d st %d fmt %s", n->convention_index, n->node_type, n->access,
                n->status, n->formatter ? "y" : "n");
    std::printf(" enums");
    dump_enums(n->enumerations);
    std::printf(" ranges");
    dump_ranges(n->ranges);
    std::printf(" index");
    for (auto* i = n->index_list; i; i = i->next)
      std::printf(" %s%s", i->implied ? "*" : "", s(i->label));
    std::printf(" aug %s objs", s(n->augments_label));
    for (auto* o = n->object_list; o; o = o->next) std::printf(" %s", s(o->label));
    std::printf(" hint [%s] units [%s] defval [%s] ref [%s] descr [%s]", s(n->display_hint),
                s(n->units), s(n->default_value), s(n->reference), s(n->description));
    if (n->parent && lookup_tree_label(n->label, -1) == nullptr) std::printf(" UNHASHED");
    std::printf("\n");
    dump_node(n->first_child, depth + 1);
  }
}

void dump_all() {
  std::fflush(stdout);
  std::printf("==== modules\n");
  for (const mib_module* m = mib_module_list(); m; m = m->next) {
    std::printf("%s %d %s %d:", m->name, m->module_id, m->file, m->import_count);
    if (m->imports && m->imports != mib_root_imports())
      for (int i = 0; i < m->import_count; ++i)
        std::printf(" %s/%d", s(m->imports[i].label), m->imports[i].module_id);
    std::printf("\n");
  }
  std::printf("==== conventions\n");
  for (int i = 0; i < MAX_TEXTUAL_CONVENTIONS; ++i) {
    const mib_textual_convention* c = textual_convention_at(i);
    if (!c) break;
    std::printf("%d %s %d %d hint [%s] descr [%s] enums", i, s(c->descriptor), c->base_kind,
                c->module_id, s(c->display_hint), s(c->description));
    dump_enums(c->enumerations);
    std::printf(" ranges");
    dump_ranges(c->ranges);
    std::printf("\n");
  }
  std::printf("==== orphans %d\n==== tree\n", mib_orphan_count());
  dump_node(mib_tree_top() ? mib_tree_top()->first_child : mib_root_list(), 0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strlen(argv[1]) != 6) return 2;
  const char* st = argv[1];
  log_remove_all_handlers();
  if (log_register_handler(LOG_KIND_STDOUT, LOG_DEBUG) == nullptr) return 1;
  register_mib_printers();
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, st[0] - '0');
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, st[1] - '0');
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, st[2] - '0');
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, st[3] - '0');
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE, st[4] - '0');
  if (st[5] == '1') {
    debug_set_enabled(1);
    debug_add_tokens("ALL");
  }
  const std::string mode = argv[2];
  unsetenv("MIBS");
  unsetenv("MIBFILES");
  unsetenv("PREFIX");
  setenv("MIBDIRS", argv[3], 1);
  if (mode == "all") {
    setenv("MIBS", "ALL", 1);
  } else if (mode == "list" && argc > 4) {
    setenv("MIBS", argv[4], 1);
  } else if (mode == "files") {
    setenv("MIBS", "", 1);
  }
  init_mib();
  if (mode != "files") {
    if (std::getenv("NODUMP") == nullptr) dump_all();
    return 0;
  }
  std::string base_dirs = argv[3];
  for (int i = 4; i < argc; ++i) {
    std::printf("######## %s\n", argv[i]);
    reset_mib_modules();
    setenv("MIBDIRS", base_dirs.c_str(), 1);
    init_mib();
    // A file that cannot be opened has been reported; the dump shows the rest.
    (void)load_mib_file(argv[i]);
    adopt_orphan_nodes();
    dump_all();
  }
  return 0;
}
