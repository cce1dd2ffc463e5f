// Default store: three stores of typed setting slots, and the directives
// bound to them.

#include "snmplib/default_store.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

// Indexed by store number, so the order must follow DS_LIBRARY_ID, DS_APPLICATION_ID and
// DS_TOKEN_ID. It is read only with a store number that ds_slot_exists has accepted.
constexpr const char* kStoreNames[DS_MAX_IDS] = {"LIB", "APP", "TOK"};
constexpr const char* kWordSeparators = " \t\n";
// Longest quoted string value a directive can give.
constexpr std::size_t kQuotedValueSize = 4096;
// One fixed text for every secret, so that a trace does not show even the length of the value.
constexpr const char* kHiddenValue = "********";

// Owns copies of both texts, so the strings given at registration need not outlive the call. A
// null file type is kept as an empty one.
struct ds_registration {
  unsigned char type;
  std::string file_type;
  std::string token;
  int store;
  int slot;
  bool premib;
};

// The configuration reader, once it has installed itself.
constinit const ds_config_reader* g_reader = nullptr;

// Built on first use so that registrations made during static start-up of
// another module find it ready.
std::vector<ds_registration>& registrations() {
  static std::vector<ds_registration> list;
  return list;
}

// Library string slots that hold secrets; their values never appear in traces.
bool secret_slot(int store, int slot) {
  // Slot numbers repeat between stores and between value types: 7 is the community only among the
  // library strings, and the send buffer size among the library integers. Ask this only about
  // string slots.
  if (store != DS_LIBRARY_ID) return false;
  switch (slot) {
    case DS_LIB_PASSPHRASE:
    case DS_LIB_AUTHPASSPHRASE:
    case DS_LIB_PRIVPASSPHRASE:
    case DS_LIB_COMMUNITY:
    case DS_LIB_AUTHMASTERKEY:
    case DS_LIB_PRIVMASTERKEY:
    case DS_LIB_AUTHLOCALIZEDKEY:
    case DS_LIB_PRIVLOCALIZEDKEY:
      return true;
    default:
      return false;
  }
}

// The first blank-separated word of `value`.
std::string first_word(const char* value) {
  // Leading separators are skipped first; a value that is empty or all blanks gives an empty word,
  // which the boolean and the integer branch of the handler both refuse.
  std::size_t start = std::strspn(value, kWordSeparators);
  std::size_t length = std::strcspn(value + start, kWordSeparators);
  return std::string(value + start, length);
}

// Reads a whole word as a signed 32-bit decimal number.
bool parse_int32(const std::string& word, int* out) {
  // strtol would read an empty word as 0 with nothing left over, so it has to be refused here.
  if (word.empty()) return false;
  // strtol reports overflow only through errno and does not reset it, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(word.c_str(), &end, 10);
  // The whole word must be used up: "12abc" stops at "a" and is refused. The explicit bounds are
  // needed where long has 64 bits, since 3000000000 then converts without ERANGE.
  if (*end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  *out = static_cast<int>(number);
  return true;
}

// The help text the reader shows for a value type; null for a type that
// gets no handler.
const char* help_text(int type) {
  switch (type) {
    case DS_TYPE_BOOLEAN:
      return "(1|yes|true|0|no|false)";
    case DS_TYPE_INTEGER:
      return "integerValue";
    case DS_TYPE_STRING:
      return "string";
    default:
      return nullptr;
  }
}

// Hands one registration on to the reader. The file type is the caller's
// (null stays null), as the reader was given it before.
void hand_on(const char* file_type, const char* token, int type, bool premib) {
  const char* help = help_text(type);
  // Without a reader nothing is lost: the registration is already in the list, and
  // tavrik_ds_set_config_reader hands it on later. A type without help text stays in the list but
  // gets no handler.
  if (g_reader == nullptr || help == nullptr) return;
  g_reader->add_handler(file_type, token, premib, tavrik_ds_handle_config, help);
}

int register_directive(int type, const char* file_type, const char* token, int store, int slot,
                       bool premib) {
  // These are the only refusals. The type is not checked, and a token that is already registered
  // is added again, though tavrik_ds_handle_config acts on the first match only.
  if (!ds_slot_exists(store, slot) || token == nullptr) return -1;
  // Recorded before it is handed on, so that the lookup in tavrik_ds_handle_config finds the token
  // as soon as the reader can call the handler.
  registrations().push_back(ds_registration{static_cast<unsigned char>(type),
                                            file_type != nullptr ? file_type : "", token, store,
                                            slot, premib});
  hand_on(file_type, token, type, premib);
  return 0;
}

void report_error(const char* message) {
  if (g_reader != nullptr) g_reader->report_error(message);
}

// The slot number means something only together with the type, which picks the boolean, integer or
// string table; both must come from the same group of DS_LIB constants.
struct slot_directive {
  const char* token;
  int type;
  int slot;
  bool premib;
};

// The library directives of the start-up, in registration order.
constexpr slot_directive kLibraryDirectives[] = {
    {"dumpPacket", DS_TYPE_BOOLEAN, DS_LIB_DUMP_PACKET, false},
    {"reverseEncodeBER", DS_TYPE_BOOLEAN, DS_LIB_REVERSE_ENCODE, false},
    {"defaultPort", DS_TYPE_INTEGER, DS_LIB_DEFAULT_PORT, false},
    {"defCommunity", DS_TYPE_STRING, DS_LIB_COMMUNITY, false},
    {"noTokenWarnings", DS_TYPE_BOOLEAN, DS_LIB_NO_TOKEN_WARNINGS, true},
    {"noRangeCheck", DS_TYPE_BOOLEAN, DS_LIB_DONT_CHECK_RANGE, false},
    {"persistentDir", DS_TYPE_STRING, DS_LIB_PERSISTENT_DIR, true},
    {"tempFilePattern", DS_TYPE_STRING, DS_LIB_TEMP_FILE_PATTERN, false},
    {"noDisplayHint", DS_TYPE_BOOLEAN, DS_LIB_NO_DISPLAY_HINT, false},
    {"16bitIDs", DS_TYPE_BOOLEAN, DS_LIB_16BIT_IDS, false},
    {"clientaddr", DS_TYPE_STRING, DS_LIB_CLIENT_ADDR, false},
    {"serverSendBuf", DS_TYPE_INTEGER, DS_LIB_SERVERSENDBUF, false},
    {"serverRecvBuf", DS_TYPE_INTEGER, DS_LIB_SERVERRECVBUF, false},
    {"clientSendBuf", DS_TYPE_INTEGER, DS_LIB_CLIENTSENDBUF, false},
    {"clientRecvBuf", DS_TYPE_INTEGER, DS_LIB_CLIENTRECVBUF, false},
    {"streamReceiveLimit", DS_TYPE_INTEGER, DS_LIB_STREAM_RECEIVE_LIMIT, false},
    {"noPersistentLoad", DS_TYPE_BOOLEAN, DS_LIB_DISABLE_PERSISTENT_LOAD, false},
    {"noPersistentSave", DS_TYPE_BOOLEAN, DS_LIB_DISABLE_PERSISTENT_SAVE, false},
};

void register_slot_directive(const slot_directive& entry) {
  if (entry.premib) {
    // Fails only for a slot out of range or a missing token, which these are not.
    (void)tavrik_ds_register_premib_directive(entry.type, "snmp", entry.token, DS_LIBRARY_ID,
                                              entry.slot);
  } else {
    (void)tavrik_ds_register_directive(entry.type, "snmp", entry.token, DS_LIBRARY_ID, entry.slot);
  }
}

}  // namespace

int tavrik_ds_set_boolean(int store, int slot, int value) {
  // The range check must come first: both kStoreNames and the ds_slot writers index their arrays
  // without checking.
  if (!ds_slot_exists(store, slot)) return -1;
  DEBUG_TRACE("tavrik_ds_set_boolean", "Setting %s:%d = %d/%s\n", kStoreNames[store], slot, value,
              value != 0 ? "True" : "False");
  ds_slot_put_boolean(store, slot, value > 0);
  return 0;
}

int tavrik_ds_toggle_boolean(int store, int slot) {
  if (!ds_slot_exists(store, slot)) return -1;
  // Flipped before tracing, unlike in the setters, because the new value is known only from the
  // flip.
  const int now = ds_slot_flip_boolean(store, slot);
  DEBUG_TRACE("tavrik_ds_toggle_boolean", "Setting %s:%d = %d/%s\n", kStoreNames[store], slot, now,
              now != 0 ? "True" : "False");
  return 0;
}

int tavrik_ds_set_int(int store, int slot, int value) {
  if (!ds_slot_exists(store, slot)) return -1;
  DEBUG_TRACE("tavrik_ds_set_int", "Setting %s:%d = %d\n", kStoreNames[store], slot, value);
  ds_slot_put_int(store, slot, value);
  return 0;
}

int tavrik_ds_set_string(int store, int slot, const char* text) {
  if (!ds_slot_exists(store, slot)) return -1;
  // Compares pointers, not contents: handing back the pointer the reader gave, or null for an
  // empty slot, changes nothing. In other cases the new copy is made before the old text is freed,
  // so `text` may even point into the old value. Pointers read from this slot earlier are dangling
  // afterwards.
  if (text == tavrik_ds_get_string(store, slot)) return 0;
  const char* shown = text == nullptr ? "(null)" : secret_slot(store, slot) ? kHiddenValue : text;
  DEBUG_TRACE("tavrik_ds_set_string", "Setting %s:%d = \"%s\"\n", kStoreNames[store], slot, shown);
  // A failed copy leaves the slot empty.
  std::free(ds_slot_swap_string(store, slot, text != nullptr ? strdup(text) : nullptr));
  return 0;
}

int tavrik_ds_register_directive(int type, const char* file_type, const char* token, int store,
                                 int slot) {
  return register_directive(type, file_type, token, store, slot, false);
}

int tavrik_ds_register_premib_directive(int type, const char* file_type, const char* token,
                                        int store, int slot) {
  return register_directive(type, file_type, token, store, slot, true);
}

// Keeps the pointer, not a copy, so the structure must stay alive while it is installed. Replacing
// one reader by another hands nothing on again; installing one after null hands on the whole list.
void tavrik_ds_set_config_reader(const ds_config_reader* reader) {
  const bool first = g_reader == nullptr;
  // Set before the loop below, because hand_on does nothing while g_reader is null.
  g_reader = reader;
  if (!first || reader == nullptr) return;
  // Copies: the reader may register directives of its own meanwhile.
  const std::vector<ds_registration> made = registrations();
  for (const ds_registration& entry : made) {
    hand_on(entry.file_type.c_str(), entry.token.c_str(), entry.type, entry.premib);
  }
}

void tavrik_ds_handle_config(const char* token, char* value) {
  if (token == nullptr) return;
  DEBUG_TRACE("tavrik_ds_handle_config", "handling %s\n", token);
  const ds_registration* found = nullptr;
  // Case is ignored and the first registration wins, so "DEFAULTPORT" finds "defaultPort".
  for (const ds_registration& entry : registrations()) {
    if (strcasecmp(entry.token.c_str(), token) == 0) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) {
    log_message(LOG_ERR, "tavrik_ds_handle_config: no registration for %s\n", token);
    return;
  }
  // Copies: a handler may register further directives and move the list.
  const int type = found->type;
  const int store = found->store;
  const int slot = found->slot;
  DEBUG_TRACE("tavrik_ds_handle_config", "setting: token=%s, type=%d, id=%s, which=%d\n", token,
              type, kStoreNames[store], slot);
  // A null value is read as empty text: booleans and integers then report an error, while a string
  // slot is set to the empty string.
  const char* text = value != nullptr ? value : "";
  switch (type) {
    case DS_TYPE_BOOLEAN: {
      std::string word = first_word(text);
      // Stays -1 for a word that is not recognised. Only the first word counts: "YES please" gives
      // 1, "01" parses as 1, and "2" is refused with the slot unchanged.
      int flag = -1;
      if (strcasecmp(word.c_str(), "yes") == 0 || strcasecmp(word.c_str(), "true") == 0) {
        flag = 1;
      } else if (strcasecmp(word.c_str(), "no") == 0 || strcasecmp(word.c_str(), "false") == 0) {
        flag = 0;
      } else if (int number = 0; parse_int32(word, &number) && (number == 0 || number == 1)) {
        flag = number;
      }
      if (flag < 0) {
        report_error("Should be yes|no|true|false|0|1");
        return;
      }
      tavrik_ds_set_boolean(store, slot, flag);
      DEBUG_TRACE("tavrik_ds_handle_config", "bool: %d\n", flag);
      break;
    }
    case DS_TYPE_INTEGER: {
      int number = 0;
      // A bad number leaves the slot with its earlier value.
      if (!parse_int32(first_word(text), &number)) {
        report_error("Bad integer value");
        return;
      }
      tavrik_ds_set_int(store, slot, number);
      DEBUG_TRACE("tavrik_ds_handle_config", "int: %d\n", number);
      break;
    }
    case DS_TYPE_STRING: {
      // Only a value that starts with a quote goes through the reader's copy_word, which takes the
      // first word without its quotes. Any other text is stored whole, blanks included: my dir x
      // stays as it is, while "my dir" x becomes my dir. Without a reader the quotes are stored
      // too.
      if (value != nullptr && value[0] == '"' && g_reader != nullptr) {
        char word[kQuotedValueSize] = {};
        g_reader->copy_word(value, word, sizeof(word));
        tavrik_ds_set_string(store, slot, word);
      } else {
        tavrik_ds_set_string(store, slot, text);
      }
      // Read back rather than reusing the input, because a failed copy leaves the slot null.
      const char* stored = tavrik_ds_get_string(store, slot);
      DEBUG_TRACE("tavrik_ds_handle_config", "string: %s\n",
                  secret_slot(store, slot) ? kHiddenValue
                  : stored != nullptr      ? stored
                                           : "(null)");
      break;
    }
    // Reached for a registered type that has no help text. hand_on gives such a type no handler,
    // so the call did not come through a handler installed for this entry.
    default:
      log_message(LOG_ERR, "tavrik_ds_handle_config: type %d (0x%02x)\n", type,
                  static_cast<unsigned>(type));
      break;
  }
}

void tavrik_ds_register_logging_directive() {
  register_slot_directive({"logTimestamp", DS_TYPE_BOOLEAN, DS_LIB_LOG_TIMESTAMP, true});
}

// Meant to run once: nothing guards against a second call, which would append every entry again
// and hand it to the reader again.
void tavrik_ds_register_library_directives() {
  for (const slot_directive& entry : kLibraryDirectives) register_slot_directive(entry);
}
