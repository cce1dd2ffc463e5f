// walkval: lists every object of one subtree of an agent, one GETNEXT or
// GETBULK request at a time, each starting at the last name of the answer
// before. Only the answer in hand is held, however long the walk.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmplib/asn1.h"
#include "snmplib/mib.h"
#include "snmplib/mib_output.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_parse_args.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session_errors.h"
#include "snmplib/tool_support.h"
#include "snmplib/tools.h"

namespace {

// The subtree walked without an OID argument: mib-2.
constexpr oid_subid kMib2[] = {1, 3, 6, 1, 2, 1};

constexpr std::uint32_t kDefaultRepetitions = 10;
// A response copy keeps this many bindings; more repetitions gain nothing.
constexpr std::uint32_t kMaxRepetitions = PDU_COPY_MAX_VARBINDS;

// The -C letters. Only the option handler and main touch them.
struct walk_options {
  bool check_increasing = true;                     // c switches the check off
  bool force_getnext = false;                       // n
  bool print_statistics = false;                    // p
  std::uint32_t repetitions = kDefaultRepetitions;  // rN
};
walk_options g_options;

// Set by the SIGINT handler: the walk stops after the answer in hand.
volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int /*signal*/) {
  g_interrupted = 1;
}

void usage() {
  std::fprintf(stderr, "USAGE: walkval ");
  print_common_usage(stderr);
  std::fprintf(stderr, " [OID]\n\n");
  print_common_descriptions(stderr);
  std::fprintf(stderr, "  -C APPOPTS\t\tSet various application specific behaviours:\n");
  std::fprintf(stderr, "\t\t\t  c:  do not check that returned OIDs are increasing\n");
  std::fprintf(stderr, "\t\t\t  n:  walk with GETNEXT also for SNMPv2c and SNMPv3\n");
  std::fprintf(stderr, "\t\t\t  p:  print the number of objects found and the time taken\n");
  std::fprintf(stderr,
               "\t\t\t  r N:  GETBULK max-repetitions N, written with the letter "
               "(-Cr20; default %u)\n",
               kDefaultRepetitions);
  std::fprintf(stderr, "\n  OID: the subtree to walk (default: mib-2, .1.3.6.1.2.1)\n");
}

// The number after -C r; moves *p to its last digit.
void repetitions_option(const char** p) {
  const char* end = nullptr;
  std::uint32_t value = 0;
  if (decimal_text_to_u32(*p + 1, &end, &value) == 0 || value == 0 || value > kMaxRepetitions) {
    std::fprintf(stderr, "Invalid max-repetitions after -Cr: 1 to %u allowed\n", kMaxRepetitions);
    std::exit(1);
  }
  g_options.repetitions = value;
  *p = end - 1;
}

void application_option(int /*argc*/, char* const* /*argv*/, int letter) {
  if (letter != 'C') return;
  for (const char* p = optarg; *p != '\0'; ++p) {
    switch (*p) {
      case 'c':
        g_options.check_increasing = false;
        break;
      case 'n':
        g_options.force_getnext = true;
        break;
      case 'p':
        g_options.print_statistics = true;
        break;
      case 'r':
        repetitions_option(&p);
        break;
      default:
        std::fprintf(stderr, "Unknown flag passed to -C: %c\n", *p);
        std::exit(1);
    }
  }
}

// A name held by value: the subtree's root, the start of the next request.
struct held_name {
  oid_subid subids[MAX_OID_LEN] = {};
  std::size_t length = 0;

  bool assign(const oid_subid* name, std::size_t count) {
    if (count > MAX_OID_LEN) return false;
    std::memcpy(subids, name, count * sizeof(oid_subid));
    length = count;
    return true;
  }
};

// Whether the binding's name lies in the subtree (the root itself included).
bool in_subtree(const held_name& root, const varbind* binding) {
  return binding->name_length >= root.length &&
         std::memcmp(binding->name, root.subids, root.length * sizeof(oid_subid)) == 0;
}

// Writes "NAME: text" and a line end to standard error.
void report_under(const held_name& name, const char* text) {
  fprint_oid_text(stderr, name.subids, name.length);
  std::fprintf(stderr, ": %s\n", text);
}

// How one answer leaves the walk.
enum class walk_step { go_on, done, failed };

struct walk {
  agent_session* open;
  const char* peer_name;
  bool v1;
  held_name root;
  held_name last;
  std::uint32_t repetitions;
  unsigned long found = 0;
  int exit_status = 0;
};

// Sends one request of the command from the walk's last name; gives the
// synchronous status, with the answer in *response.
int ask(walk* w, int command, held_pdu* response) {
  pdu_record* request = snmp_pdu_new(command);
  if (request == nullptr) return STAT_ERROR;
  if (command == SNMP_MSG_GETBULK) {
    request->error_status = 0;                                         // non-repeaters
    request->error_index = static_cast<std::int32_t>(w->repetitions);  // max-repetitions
  }
  const held_name& start = command == SNMP_MSG_GET ? w->root : w->last;
  if (snmp_pdu_append_null(request, start.subids, start.length) == nullptr) {
    snmp_pdu_release(request);
    return STAT_ERROR;
  }
  return snmp_request_sync(w->open, request, &response->pdu);
}

// The end of a request that brought no answer: an interrupt, a time-out or
// another failure, reported as peekval reports them.
walk_step request_failed(walk* w, int status) {
  w->exit_status = 1;
  if (g_interrupted != 0) return walk_step::failed;
  if (status == STAT_TIMEOUT) {
    std::fprintf(stderr, "Timeout: No Response from %s.\n", w->peer_name);
  } else {
    snmp_session_report_error("walkval", w->open);
  }
  return walk_step::failed;
}

// Prints one binding of the walk and counts it; a value that did not
// decode is printed as such and fails the run.
void print_found(walk* w, const varbind* binding) {
  print_varbind(binding->name, binding->name_length, binding);
  ++w->found;
  if (binding->damaged != 0) w->exit_status = 1;
}

// The bindings of an answer without error status, in order: each is
// printed until one leaves the subtree, says endOfMibView or does not
// increase.
walk_step take_bindings(walk* w, const pdu_record* response) {
  if (response->variables == nullptr) {
    report_under(w->last, "Answer without variable bindings");
    w->exit_status = 1;
    return walk_step::failed;
  }
  for (const varbind* binding = response->variables; binding != nullptr; binding = binding->next) {
    if (!in_subtree(w->root, binding) || binding->type == SNMP_ENDOFMIBVIEW) {
      return walk_step::done;
    }
    if (g_options.check_increasing &&
        snmp_oid_order(binding->name, binding->name_length, w->last.subids, w->last.length) <= 0) {
      std::fprintf(stderr, "OID not increasing: ");
      fprint_oid_text(stderr, w->last.subids, w->last.length);
      std::fprintf(stderr, " >= ");
      fprint_oid_text(stderr, binding->name, binding->name_length);
      std::fprintf(stderr, "\n");
      w->exit_status = 1;
      return walk_step::failed;
    }
    print_found(w, binding);
    if (!w->last.assign(binding->name, binding->name_length)) {
      w->exit_status = 1;
      return walk_step::failed;
    }
  }
  return walk_step::go_on;
}

// An answer with an error status: SNMPv1's noSuchName is the end of the
// MIB view; any other status is reported as peekval reports it (exit 2).
walk_step error_status_step(walk* w, const pdu_record* answer) {
  if (w->v1 && answer->error_status == SNMP_ERR_NOSUCHNAME) return walk_step::done;
  print_error_status(answer, "Error in packet");
  w->exit_status = 2;
  return walk_step::failed;
}

// One round of the walk: a request from the last name and its answer.
walk_step walk_round(walk* w, int command) {
  held_pdu response;
  const int status = ask(w, command, &response);
  if (status != STAT_SUCCESS || response.pdu == nullptr) return request_failed(w, status);
  const pdu_record* answer = response.pdu;
  if (answer->error_status == SNMP_ERR_NOERROR) return take_bindings(w, answer);
  // Fewer repetitions fit; the same start is asked again.
  if (answer->error_status == SNMP_ERR_TOOBIG && command == SNMP_MSG_GETBULK &&
      w->repetitions > 1) {
    w->repetitions /= 2;
    return walk_step::go_on;
  }
  return error_status_step(w, answer);
}

// Nothing below the root: the root may be an instance itself (a scalar),
// fetched with one GET and printed when the agent has a value for it.
walk_step fetch_root(walk* w) {
  held_pdu response;
  const int status = ask(w, SNMP_MSG_GET, &response);
  if (status != STAT_SUCCESS || response.pdu == nullptr) return request_failed(w, status);
  const pdu_record* answer = response.pdu;
  if (answer->error_status != SNMP_ERR_NOERROR) return error_status_step(w, answer);
  const varbind* binding = answer->variables;
  if (binding != nullptr && binding->type != SNMP_NOSUCHOBJECT &&
      binding->type != SNMP_NOSUCHINSTANCE && binding->type != SNMP_ENDOFMIBVIEW &&
      snmp_oid_equal(binding->name, binding->name_length, w->root.subids, w->root.length) == 0) {
    print_found(w, binding);
  }
  return walk_step::done;
}

// The whole walk; gives the exit status.
int run_walk(walk* w) {
  const int command = w->v1 || g_options.force_getnext ? SNMP_MSG_GETNEXT : SNMP_MSG_GETBULK;
  walk_step step = walk_step::go_on;
  while (step == walk_step::go_on) {
    if (g_interrupted != 0) {
      w->exit_status = 1;
      return 1;
    }
    step = walk_round(w, command);
  }
  if (step == walk_step::done && w->found == 0) {
    if (fetch_root(w) == walk_step::done && w->found == 0) {
      report_under(w->root, "No objects found under OID");
    }
  }
  return w->exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  agent_session session{};
  parsed_session_guard guard{&session};

  int parse_status = 0;
  const int arg =
      parse_tool_options(argc, argv, &session, usage, application_option, &parse_status);
  if (arg < 0) return parse_status;
  if (argc - arg > 1) return refuse_too_many("object identifiers", 1, "walk", usage);

  walk w{};
  w.peer_name = session.peer_name != nullptr ? session.peer_name : "";
  w.v1 = session.version == SNMP_VERSION_1;
  w.repetitions = g_options.repetitions;
  if (arg < argc) {
    w.root.length = MAX_OID_LEN;
    if (snmp_parse_oid(argv[arg], w.root.subids, &w.root.length) == nullptr) {
      report_argument_error(argv[arg], names_something(argv[arg]));
      return 1;
    }
  } else {
    (void)w.root.assign(kMib2, sizeof kMib2 / sizeof kMib2[0]);
  }
  w.last = w.root;

  w.open = open_tool_session(&session, "walkval");
  if (w.open == nullptr) return 1;
  open_session_guard closer{w.open};

  // An interrupt ends the walk with what was printed; output writes go on
  // after it (select and the wait are never restarted).
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGINT, &action, nullptr);
  snmp_request_sync_stop_flag(&g_interrupted);

  const auto started = std::chrono::steady_clock::now();
  const int exit_status = run_walk(&w);
  if (g_options.print_statistics) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
    std::fflush(stdout);
    std::fprintf(stderr, "Objects found: %lu in %.3f seconds\n", w.found, taken.count());
  }
  snmp_request_sync_stop_flag(nullptr);
  return exit_status;
}
