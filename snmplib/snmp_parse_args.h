// The option parser shared by the tools, its option scanner and the usage
// fragments the tools build their usage texts from.
#pragma once

#include <unistd.h>

#include <cstdio>

struct agent_session;

// Called for every option letter the common parser leaves to the tool (the
// tool's own letters, and -s / -S); the option's argument is in `optarg`.
using tool_option_handler = void (*)(int argc, char* const* argv, int letter);

// Results of snmp_parse_args besides an argument index.
// A usage error or a help request: the message, if any, has been printed;
// the tool prints its usage text and exits with 1.
constexpr int SNMP_PARSE_ARGS_ERROR_USAGE = -1;
// The request has been answered (-V, --version, -H): the tool exits with 0.
constexpr int SNMP_PARSE_ARGS_ANSWERED = -2;
// The request cannot go on and nothing may be sent (an SNMPv3 key could not
// be derived); the messages have been printed and the tool exits with 1.
constexpr int SNMP_PARSE_ARGS_FAILED = -3;

// Parses the common options into `session` and the default store, runs the
// library start-up for "snmpapp", derives SNMPv3 keys and takes the agent
// name. Gives the index of the first argument after the agent name, or one
// of the results above.
// `tool_letters` (may be null) are appended to the common option string.
[[nodiscard]] int snmp_parse_args(int argc, char** argv, agent_session* session,
                                  const char* tool_letters, tool_option_handler handler);

// Releases what snmp_parse_args allocated into a caller's record (engine
// IDs, localized keys, protocol identifiers) and clears its key material.
// Texts that point into the argument vector or at retained copies are left
// alone. Use it on a record that was never handed to a session open.
void snmp_parse_args_release(agent_session* session);

// "[OPTIONS] AGENT" without a line end.
void print_common_usage(FILE* stream);
// The descriptions of every common option; flushes the stream.
void print_common_descriptions(FILE* stream);

// The option scanner, in the POSIX manner without permutation. Its state is
// the C library's `optind`, `optarg`, `optopt` and `opterr` (<unistd.h>),
// shared with the option handlers that consume further arguments, plus the
// position inside a cluster of letters. An argument "--text" is the option
// '-' with `optarg` "text". Messages name the program "getopt".
[[nodiscard]] int tavrik_getopt(int argc, char* const* argv, const char* option_string);
// Forgets the position inside a cluster of letters (the parser does this
// when it sets `optind` back to 1).
void tavrik_getopt_reset();
