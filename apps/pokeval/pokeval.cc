// pokeval: assigns typed values to up to 128 objects of one agent in one
// SET request.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/mib.h"
#include "snmplib/mib_value_input.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_parse_args.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session_errors.h"
#include "snmplib/system.h"
#include "snmplib/tool_support.h"
#include "snmplib/tools.h"

namespace {

// Most assignments one request may carry, and the arguments they take.
constexpr int kMaxAssignments = 128;
constexpr int kMaxArguments = 3 * kMaxAssignments;

// The letters this tool takes for TYPE.
constexpr const char* kTypeLetters = "=iutaosxdbUIFD";

// -C q: do not print the bindings of a successful answer. Only the option
// handler and main touch it.
bool app_quiet = false;

void usage() {
  std::fprintf(stderr, "USAGE: pokeval ");
  print_common_usage(stderr);
  std::fprintf(stderr, " OID TYPE VALUE [OID TYPE VALUE]...\n\n");
  print_common_descriptions(stderr);
  std::fprintf(stderr, "  -C APPOPTS\t\tSet various application specific behaviours:\n");
  std::fprintf(stderr, "\t\t\t  q:  don't print results on success\n");
  std::fprintf(stderr, "\n  TYPE: one of =, i, u, t, a, o, s, x, d, b, U, I, F, D\n");
  std::fprintf(stderr, "\t=: the type the MIB gives the object\n");
  std::fprintf(stderr, "\ti: INTEGER, u: unsigned INTEGER, t: TIMETICKS, a: IPADDRESS\n");
  std::fprintf(stderr, "\to: OBJID, s: STRING, x: HEX STRING, d: DECIMAL STRING, b: BITS\n");
  std::fprintf(stderr, "\tU: unsigned int64, I: signed int64, F: float, D: double\n");
}

void application_option(int /*argc*/, char* const* /*argv*/, int letter) {
  if (letter != 'C') return;
  for (const char* p = optarg; *p != '\0'; ++p) {
    if (*p == 'q') {
      app_quiet = true;
    } else {
      std::fprintf(stderr, "Unknown flag passed to -C: %c\n", *p);
      std::exit(1);
    }
  }
}

struct assignment {
  const char* name;
  char type;
  const char* value;
};

}  // namespace

int main(int argc, char** argv) {
  // The scanner stops at the first argument that is no option anyway; a
  // value such as -5 after the agent name stays a value. The variable is a
  // second guard only, so a failure to set it changes nothing.
  (void)env_set("POSIXLY_CORRECT", "1", 1);

  agent_session session{};
  parsed_session_guard guard{&session};

  int parse_status = 0;
  const int arg =
      parse_tool_arguments(argc, argv, &session, usage, application_option, &parse_status);
  if (arg < 0) return parse_status;
  if (argc - arg > kMaxArguments) {
    return refuse_too_many("assignments", kMaxAssignments, "request", usage);
  }

  // Every triple is checked before a session is opened, so a malformed
  // command line sends nothing.
  std::vector<assignment> assignments;
  for (int i = arg; i < argc; i += 3) {
    DEBUG_TRACE("snmp_parse_args", "handling (#%d): %s %s %s\n", i, argv[i],
                i + 1 < argc ? argv[i + 1] : "(null)", i + 2 < argc ? argv[i + 2] : "(null)");
    assignment next{argv[i], '\0', nullptr};
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: Needs type and value\n", next.name);
      return 1;
    }
    next.type = argv[i + 1][0];
    if (next.type == '\0' || std::strchr(kTypeLetters, next.type) == nullptr) {
      char shown[TEXT_ESCAPE_SIZE + 1];
      text_show_byte(static_cast<unsigned char>(next.type), shown);
      std::fprintf(stderr, "%s: Bad object type: %s\n", next.name, shown);
      return 1;
    }
    if (i + 2 >= argc) {
      std::fprintf(stderr, "%s: Needs value\n", next.name);
      return 1;
    }
    next.value = argv[i + 2];
    assignments.push_back(next);
  }

  agent_session* open = open_tool_session(&session, "pokeval");
  if (open == nullptr) return 1;
  open_session_guard closer{open};

  held_pdu request;
  if (!request.make(SNMP_MSG_SET, open, "pokeval")) return 1;
  int failures = 0;
  for (const assignment& a : assignments) {
    oid_subid name[MAX_OID_LEN];
    std::size_t name_length = MAX_OID_LEN;
    if (snmp_parse_oid(a.name, name, &name_length) == nullptr ||
        snmp_append_typed_value(request.pdu, name, name_length, a.type, a.value) != 0) {
      // The type from the MIB, or enumeration and bit labels, need the modules.
      const bool labels = (a.type == 'i' || a.type == 'b') && names_something(a.value);
      report_argument_error(a.name, names_something(a.name) || a.type == '=' || labels);
      ++failures;
    }
  }
  if (failures != 0) return 1;

  // One request, never sent again by this tool: an agent that refuses an
  // assignment has its say, and the user decides what to change.
  held_pdu response;
  const int status = snmp_request_sync(open, request.take(), &response.pdu);
  if (status == STAT_SUCCESS && response.pdu != nullptr) {
    if (response.pdu->error_status == SNMP_ERR_NOERROR) {
      // An exception value in the answer to a SET means that object was
      // not set, whatever the error status says: the bindings are shown as
      // the reason, quiet or not, and the run fails. So does a value that
      // did not decode: nobody can tell what the agent holds.
      bool unset = false;
      for (const varbind* binding = response.pdu->variables; binding != nullptr;
           binding = binding->next) {
        if (binding->type == SNMP_NOSUCHOBJECT || binding->type == SNMP_NOSUCHINSTANCE ||
            binding->type == SNMP_ENDOFMIBVIEW || binding->damaged != 0) {
          unset = true;
        }
      }
      if (!app_quiet || unset) {
        for (const varbind* binding = response.pdu->variables; binding != nullptr;
             binding = binding->next) {
          print_varbind(binding->name, binding->name_length, binding);
        }
      }
      return unset ? 1 : 0;
    }
    print_error_status(response.pdu, "Error in packet.");
    return 2;
  }
  if (status == STAT_TIMEOUT) {
    std::fprintf(stderr, "Timeout: No Response from %s\n",
                 session.peer_name != nullptr ? session.peer_name : "");
    return 1;
  }
  snmp_session_report_error("pokeval", open);
  return 1;
}
