// The tools' hidden listing of object names for shell completion.
#pragma once

// The argument that asks for the listing; it comes first, before the word to
// complete.
constexpr const char SNMP_LIST_NAMES_ARGUMENT[] = "--list-object-names";

// When argv[1] is SNMP_LIST_NAMES_ARGUMENT: loads the MIB as the tool would
// (configuration files, MIBS/MIBDIRS, and the -m, -M and -P options among
// argv[3...], every other argument ignored), writes to standard output the
// names that complete argv[2] (a label, MODULE::label or a dotted path ending
// in part of a child's label), sorted, one a line, with no message of any
// kind, and gives the exit status 0. Gives -1 for any other command line.
[[nodiscard]] int snmp_list_object_names(int argc, char** argv);
