// peekval: asks one agent for the values of up to 128 objects in one GET
// request.

#include <cstdio>
#include <cstdlib>

#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_parse_args.h"
#include "snmplib/system.h"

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

// Releases what the option parser put into the session record, its keys
// cleared, however main ends.
struct session_guard {
  agent_session* session;
  ~session_guard() { snmp_parse_args_release(session); }
};

}  // namespace

int main(int argc, char** argv) {
  agent_session session{};
  session_guard guard{&session};

  const int arg = snmp_parse_args(argc, argv, &session, "C:", application_option);
  if (arg == SNMP_PARSE_ARGS_ERROR) return 0;
  if (arg == SNMP_PARSE_ARGS_ERROR_USAGE) {
    usage();
    return 1;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "Missing object name\n");
    usage();
    return 1;
  }
  if (argc - arg > kMaxObjects) {
    std::fprintf(stderr, "Too many object identifiers specified. ");
    std::fprintf(stderr, "Only %d allowed in one request.\n", kMaxObjects);
    usage();
    return 1;
  }

  socket_lib_startup();

  // Sessions cannot be opened by this build yet: end as a failed open ends,
  // with the session error report, and send nothing.
  snmp_set_error_detail("opening a session is not supported yet");
  session.library_error = SNMPERR_GENERR;
  session.system_error = 0;
  snmp_session_report_error("peekval", &session);
  socket_lib_cleanup();
  return 1;
}
