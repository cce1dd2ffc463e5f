// MIB modules: the list of known modules and their files, the MIB directory
// list and its scan, loading on demand, the IMPORTS clause with the
// replacement table, the MIB start-up and the MIB configuration directives.
//
// The module list and the settings of this module are process-wide and live
// until the process ends. Module names are compared exactly (case-sensitive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "snmplib/mib_tree.h"

// One known module. The list is newest first.
struct mib_module {
  char* name;  // owned
  char* file;  // owned
  // An owned array of import_count entries, or the root imports.
  mib_import* imports;
  // -1 while the module has not been loaded; 0 once loading has started.
  int import_count;
  std::int32_t module_id;  // 0, 1, 2 ... in order of first registration
  mib_module* next;
};

// One entry of the fixed replacement table. A null tag replaces the whole
// module; with a tag, tag_length 0 asks for the whole symbol to equal it,
// otherwise its first tag_length characters.
struct mib_replacement {
  const char* old_name;
  const char* new_name;
  const char* tag;
  int tag_length;
  mib_replacement* next;
};

// One entry of the OID prefix table; the table ends with a null text.
struct mib_prefix {
  const char* text;
  int length;
};

// ---- Start-up and directives ------------------------------------------------

// The MIB start-up: directories, MIB list, orphans, MIBFILES, prefix, the
// start-up hook (the debug printers of the layer above), top node. Runs
// once; later calls return at once.
void init_mib();
// Run by every init_mib that does the start-up (again after
// reset_mib_modules): the layer above installs the MIB printers of the
// debug traces there. None by default.
using mib_startup_hook = void (*)();
void set_mib_startup_hook(mib_startup_hook hook);
// Whether init_mib has run.
[[nodiscard]] int mib_init_done();
// One-time preparation of the keyword hash, the replacement chain, the tree
// tables, the textual conventions, the node-type table and the roots (after
// giving the tree this module list's names).
void prepare_mib_tables();
// Registers "mibdirs", "mibs", "mibfile", "printNumericOids" and the MIB
// slot directives (configuration type "snmp").
void register_mib_directives();

// ---- Directories ----------------------------------------------------------------

// The MIB directory list (";"- or ":"-separated), settled from MIBDIRS, the
// "mibdirs" directive or the default when not set yet. Valid until the list
// changes.
// The result is no status (nothing failed when it is dropped).
const char* get_mib_directory();
// The default directory list: the configured one, with our own modules'
// directory taken from where the running program lives (see
// default_mib_directories_for).
[[nodiscard]] const char* default_mib_directories();
// The default list for a program in program_directory: in the build
// directory, our modules are the build tree's copy; in <P>/<bindir> of an
// installation moved away from the configured prefix, <P>/<datadir>/snmp/mibs
// when that exists; otherwise the configured directory.
[[nodiscard]] std::string default_mib_directories_for(const std::string& program_directory);
// The script that fetches the standard MIB modules, for a program in
// program_directory: the checkout's in the build directory, else the one of
// the installation, moved or not (as for default_mib_directories_for).
[[nodiscard]] std::string standard_mibs_script_for(const std::string& program_directory);
// Stores the list; "+rest" appends and "-rest" prepends to a stored list.
// Null does nothing.
void set_mib_directory(const char* text);
// Replaces "$HOME" in the list by the value of HOME.
void fixup_mib_directory();
// Registers every module file of the directory, in listing order, and
// writes its ".index" when that is missing or out of date. A file that has
// not changed since the index was written (and may be read by this process)
// is registered from its index line without being opened; the modules, their
// order and every message are those of reading every file. Gives the number
// of modules found, or -1 when the directory cannot be listed.
[[nodiscard]] int scan_mib_directory(const char* path);
// register_mib_file's results.
constexpr int MIB_FILE_HOLDS_MODULE = 0;
constexpr int MIB_FILE_HOLDS_NONE = 1;
// Registers the module of one file: MIB_FILE_HOLDS_MODULE when it holds a
// module, MIB_FILE_HOLDS_NONE otherwise.
// With an index stream and a name, writes "<module> <name>\n" to it.
[[nodiscard]] int register_mib_file(const char* path, const char* name, std::FILE* index);

// ---- Module list --------------------------------------------------------------------

// Lists the module (or, when listed, moves it to the newer file).
void note_module(const char* name, const char* file);
// Module id, or -1 (traced) for an unknown name.
[[nodiscard]] int module_id_of(const char* name);
// Copies the module's name, or "#" and the id when unknown, into buffer (cut
// to size - 1 characters); gives buffer.
// The result is no status (nothing failed when it is dropped).
const char* module_name_of(int id, char* buffer, std::size_t size);
// The module record by name or by id, or null; no trace.
[[nodiscard]] mib_module* find_mib_module(const char* name);
[[nodiscard]] mib_module* find_mib_module_by_id(int id);
// Head of the module list (newest first).
[[nodiscard]] mib_module* mib_module_list();
// Traces the list under "parse-mibs".
void dump_module_list();

// ---- Loading ---------------------------------------------------------------------------

// load_module_file's results.
constexpr int MODULE_NOT_LOADED = 0;  // not listed, or its file not readable
constexpr int MODULE_LOADED_NOW = 1;
constexpr int MODULE_LOADED_BEFORE = 2;
// Loads the listed module's file unless that was done before.
[[nodiscard]] int load_module_file(const char* name);
// Loads a module (or its replacement); reports a missing one. Gives the root
// list.
// The result is no status (nothing failed when it is dropped).
mib_tree_node* load_mib_module(const char* name);
// Notes and loads the module of a file; null when it cannot be opened.
[[nodiscard]] mib_tree_node* load_mib_file(const char* path);
// Loads every listed module not loaded yet, then adopts orphans.
// The result is no status (nothing failed when it is dropped).
mib_tree_node* load_all_mib_modules();

// Parses every module in the stream (parse_mib_stream) with this loader
// deciding what they import and where their nodes go: IMPORTS load the
// modules they name and become the module's import list, a finished
// module is linked into the tree. The caller has set the lexer's line to 1
// and its file name. Gives 0, or -1 after a fatal error.
[[nodiscard]] int parse_mib_file(std::FILE* stream);
// Whether the start-up found no SNMPv2-SMI in the MIB directories with the
// default MIB list (which rests on it), and so loaded no module.
[[nodiscard]] bool mib_standard_modules_missing();
// In that case, once per process: one line naming the MIB directories and
// the script that fetches the standard modules. Nothing otherwise.
void report_standard_modules_missing();
// "Cannot find module" through the MIB error report, unless this name was
// the last one reported.
void report_missing_module(const char* name);
// Forgets the name last reported missing (at the start of every file).
void forget_missing_module();

// The replacement table as a chain, in table order.
[[nodiscard]] const mib_replacement* mib_replacement_chain();

// ---- Prefix table and top node ----------------------------------------------------------

// The OID prefix table: entry 0 is the current prefix (PREFIX or
// ".1.3.6.1.2.1"), then five fixed label paths, then a null text.
[[nodiscard]] const mib_prefix* mib_prefix_table();
// The "(top)" node whose child list is the root list; null before init_mib.
[[nodiscard]] mib_tree_node* mib_tree_top();

// Forgets every module, the directory list, the directive values, the
// start-up mark, the debug printers and the tree, so that a test can start
// afresh.
void reset_mib_modules();
