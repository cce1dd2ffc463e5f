// peekval: asks one agent for the values of up to 128 objects in one GET
// request.

#include <cstdio>
#include <cstdlib>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_output.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_parse_args.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session_errors.h"
#include "snmplib/system.h"
#include "snmplib/tool_support.h"

namespace {

// Most objects one request may carry.
constexpr int kMaxObjects = 128;

// Application boolean: do not retry a failed request without the failed object.
constexpr int kAppDontFixPdus = 0;

void usage() {
  std::fprintf(stderr, "USAGE: peekval ");
  print_common_usage(stderr);
  std::fprintf(stderr, " OID [OID]...\n\n");
  print_common_descriptions(stderr);
  std::fprintf(stderr, "  -C APPOPTS\t\tSet various application specific behaviours:\n");
  std::fprintf(stderr, "\t\t\t  f:  do not fix errors and retry the request\n");
}

void application_option(int /*argc*/, char* const* /*argv*/, int letter) {
  if (letter != 'C') return;
  for (const char* p = optarg; *p != '\0'; ++p) {
    if (*p == 'f') {
      tavrik_ds_toggle_boolean(DS_APPLICATION_ID, kAppDontFixPdus);
    } else {
      std::fprintf(stderr, "Unknown flag passed to -C: %c\n", *p);
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  agent_session session{};
  parsed_session_guard guard{&session};

  int parse_status = 0;
  const int arg =
      parse_tool_arguments(argc, argv, &session, usage, application_option, &parse_status);
  if (arg < 0) return parse_status;
  if (argc - arg > kMaxObjects) {
    return refuse_too_many("object identifiers", kMaxObjects, "request", usage);
  }

  agent_session* open = open_tool_session(&session, "peekval");
  if (open == nullptr) return 1;
  open_session_guard closer{open};

  held_pdu request;
  if (!request.make(SNMP_MSG_GET, open, "peekval")) return 1;
  int failures = 0;
  for (int i = arg; i < argc; ++i) {
    oid_subid name[MAX_OID_LEN];
    std::size_t name_length = MAX_OID_LEN;
    if (snmp_parse_oid(argv[i], name, &name_length) == nullptr) {
      report_argument_error(argv[i], names_something(argv[i]));
      ++failures;
    } else if (snmp_pdu_append_null(request.pdu, name, name_length) == nullptr) {
      snmp_report_error(argv[i]);
      ++failures;
    }
  }
  if (failures != 0) return 1;

  int exit_status = 0;
  held_pdu response;
  // A copy of the request in flight: a retry is built from what was sent,
  // never from what the agent answered, so each round has one object less.
  held_pdu sent;
  while (request.pdu != nullptr) {
    snmp_pdu_release(sent.take());
    sent.pdu = snmp_pdu_copy(request.pdu);
    if (sent.pdu == nullptr) {
      snmp_session_report_error("peekval", open);
      return 1;
    }
    const int status = snmp_request_sync(open, request.take(), &response.pdu);
    if (status == STAT_SUCCESS && response.pdu != nullptr) {
      if (response.pdu->error_status == SNMP_ERR_NOERROR) {
        for (const varbind* binding = response.pdu->variables; binding != nullptr;
             binding = binding->next) {
          print_varbind(binding->name, binding->name_length, binding);
          // A value that did not decode is printed as such, and fails the run.
          if (binding->damaged != 0) exit_status = 1;
        }
        break;
      }
      print_error_status(response.pdu, "Error in packet");
      exit_status = 2;
      if (tavrik_ds_get_boolean(DS_APPLICATION_ID, kAppDontFixPdus)) break;
      request.pdu = snmp_pdu_retry_without(sent.pdu, response.pdu, SNMP_MSG_GET);
      snmp_pdu_release(response.take());
    } else if (status == STAT_TIMEOUT) {
      std::fprintf(stderr, "Timeout: No Response from %s.\n",
                   session.peer_name != nullptr ? session.peer_name : "");
      exit_status = 1;
      break;
    } else {
      snmp_session_report_error("peekval", open);
      exit_status = 1;
      break;
    }
  }
  return exit_status;
}
