// MIB lexer: reads SMI module text one token at a time, keeps the current
// line and file name for messages, and owns the routine that reports every
// MIB message.
#pragma once

#include <cstdio>
#include <string>

// ---- Token kinds ------------------------------------------------------------
// next_mib_token gives one of these. Kinds with MIB_SYNTAX_BIT set are
// syntax kinds: types that an object's SYNTAX clause can name.

constexpr int MIB_SYNTAX_BIT = 0x80;

// First word of a two-word type name ("OCTET", "BIT"); never returned.
constexpr int MIB_TOK_CONTINUE = -1;
constexpr int MIB_TOK_ENDOFFILE = 0;
// A word that is neither keyword nor number, or a single stray character.
constexpr int MIB_TOK_LABEL = 1;
constexpr int MIB_TOK_SYNTAX = 3;
constexpr int MIB_TOK_SEQUENCE = 14;
constexpr int MIB_TOK_OF = 15;
constexpr int MIB_TOK_OBJECT_TYPE = 16;
// "MAX-ACCESS" and "ACCESS".
constexpr int MIB_TOK_ACCESS = 17;
constexpr int MIB_TOK_READ_ONLY = 18;
constexpr int MIB_TOK_READ_WRITE = 19;
constexpr int MIB_TOK_WRITE_ONLY = 20;
constexpr int MIB_TOK_NOT_ACCESSIBLE = 21;
constexpr int MIB_TOK_STATUS = 22;
constexpr int MIB_TOK_MANDATORY = 23;
constexpr int MIB_TOK_OPTIONAL = 24;
constexpr int MIB_TOK_OBSOLETE = 25;
// "::="
constexpr int MIB_TOK_EQUALS = 28;
// A number, also the value of a binary or hexadecimal constant.
constexpr int MIB_TOK_NUMBER = 29;
constexpr int MIB_TOK_LEFT_BRACE = 30;   // "{"
constexpr int MIB_TOK_RIGHT_BRACE = 31;  // "}"
constexpr int MIB_TOK_LEFT_PAREN = 32;   // "("
constexpr int MIB_TOK_RIGHT_PAREN = 33;  // ")"
constexpr int MIB_TOK_COMMA = 34;        // ","
constexpr int MIB_TOK_DESCRIPTION = 35;
constexpr int MIB_TOK_QUOTED_STRING = 36;
constexpr int MIB_TOK_INDEX = 37;
constexpr int MIB_TOK_DEFVAL = 38;
constexpr int MIB_TOK_DEPRECATED = 39;
constexpr int MIB_TOK_SIZE = 40;
constexpr int MIB_TOK_OBJECT_GROUP = 44;
constexpr int MIB_TOK_NOTIFICATION_TYPE = 45;
constexpr int MIB_TOK_AUGMENTS = 46;
constexpr int MIB_TOK_MODULE_COMPLIANCE = 47;
constexpr int MIB_TOK_READ_CREATE = 48;
constexpr int MIB_TOK_UNITS = 49;
constexpr int MIB_TOK_REFERENCE = 50;
constexpr int MIB_TOK_NUM_ENTRIES = 51;
constexpr int MIB_TOK_MODULE_IDENTITY = 52;
constexpr int MIB_TOK_LAST_UPDATED = 53;
constexpr int MIB_TOK_ORGANIZATION = 54;
constexpr int MIB_TOK_CONTACT_INFO = 55;
constexpr int MIB_TOK_CURRENT = 57;
constexpr int MIB_TOK_DEFINITIONS = 58;
constexpr int MIB_TOK_END = 59;
constexpr int MIB_TOK_SEMICOLON = 60;  // ";"
constexpr int MIB_TOK_TRAP_TYPE = 61;
constexpr int MIB_TOK_ENTERPRISE = 62;
constexpr int MIB_TOK_BEGIN = 64;
constexpr int MIB_TOK_IMPORTS = 65;
constexpr int MIB_TOK_EXPORTS = 66;
constexpr int MIB_TOK_ACCESSIBLE_FOR_NOTIFY = 67;
constexpr int MIB_TOK_BAR = 68;    // "|"
constexpr int MIB_TOK_RANGE = 69;  // ".."
constexpr int MIB_TOK_TEXTUAL_CONVENTION = 70;
constexpr int MIB_TOK_DISPLAY_HINT = 71;
constexpr int MIB_TOK_FROM = 72;
constexpr int MIB_TOK_AGENT_CAPABILITIES = 73;
constexpr int MIB_TOK_MACRO = 74;
constexpr int MIB_TOK_IMPLIED = 75;
constexpr int MIB_TOK_SUPPORTS = 76;
constexpr int MIB_TOK_INCLUDES = 77;
constexpr int MIB_TOK_VARIATION = 78;
constexpr int MIB_TOK_REVISION = 79;
constexpr int MIB_TOK_NOT_IMPLEMENTED = 80;
constexpr int MIB_TOK_OBJECTS = 81;
constexpr int MIB_TOK_NOTIFICATIONS = 82;
constexpr int MIB_TOK_MODULE = 83;
constexpr int MIB_TOK_MIN_ACCESS = 84;
constexpr int MIB_TOK_PRODUCT_RELEASE = 85;
constexpr int MIB_TOK_WRITE_SYNTAX = 86;
constexpr int MIB_TOK_CREATION_REQUIRES = 87;
constexpr int MIB_TOK_NOTIFICATION_GROUP = 88;
constexpr int MIB_TOK_MANDATORY_GROUPS = 89;
constexpr int MIB_TOK_GROUP = 90;
constexpr int MIB_TOK_OBJECT = 91;
constexpr int MIB_TOK_IDENTIFIER = 92;
constexpr int MIB_TOK_CHOICE = 93;
constexpr int MIB_TOK_LEFT_BRACKET = 95;   // "["
constexpr int MIB_TOK_RIGHT_BRACKET = 96;  // "]"
constexpr int MIB_TOK_IMPLICIT = 97;
constexpr int MIB_TOK_VARIABLES = 103;
constexpr int MIB_TOK_OBJECT_IDENTITY = 106;

// Syntax kinds.
// OBJECT IDENTIFIER: no keyword yields it; the grammar makes it of the two words.
constexpr int MIB_TOK_OBJID = 132;
// "OCTETSTRING", also "OCTET STRING".
constexpr int MIB_TOK_OCTETSTR = 133;
constexpr int MIB_TOK_INTEGER = 134;
constexpr int MIB_TOK_NETADDR = 135;
constexpr int MIB_TOK_IPADDR = 136;
// "Counter" and "Counter32".
constexpr int MIB_TOK_COUNTER = 137;
// "Gauge" and "Gauge32".
constexpr int MIB_TOK_GAUGE = 138;
constexpr int MIB_TOK_TIMETICKS = 139;
constexpr int MIB_TOK_OPAQUE = 140;
constexpr int MIB_TOK_NULL = 141;
// "BITSTRING", "BIT STRING" and "BITS".
constexpr int MIB_TOK_BITSTRING = 169;
constexpr int MIB_TOK_NSAPADDRESS = 170;
constexpr int MIB_TOK_COUNTER64 = 171;
constexpr int MIB_TOK_UINTEGER32 = 184;
constexpr int MIB_TOK_APPSYNTAX = 226;
constexpr int MIB_TOK_OBJSYNTAX = 227;
constexpr int MIB_TOK_SIMPLESYNTAX = 228;
constexpr int MIB_TOK_OBJNAME = 229;
constexpr int MIB_TOK_NOTIFNAME = 230;
constexpr int MIB_TOK_UNSIGNED32 = 232;
constexpr int MIB_TOK_INTEGER32 = 233;

// Whether a kind is a syntax kind.
constexpr bool mib_is_syntax_kind(int kind) {
  return kind > 0 && (kind & MIB_SYNTAX_BIT) != 0;
}

// Text limits callers pass: ordinary tokens, and long quoted texts
// (DESCRIPTION, REFERENCE and the like).
constexpr int MIB_TOKEN_LIMIT = 128;
constexpr int MIB_LONG_TOKEN_LIMIT = 4096;

// ---- Keyword table ------------------------------------------------------------

constexpr int MIB_KEYWORD_COUNT = 92;
constexpr int MIB_KEYWORD_BUCKETS = 32;

// One keyword. `hash` and `next` are filled by prepare_mib_keywords; `next`
// chains the entries of one bucket.
struct mib_keyword {
  const char* text;
  int length;
  int kind;
  unsigned hash;
  const mib_keyword* next;
};

// Hashes the keyword table into its 32 buckets (bucket = hash % 32, each
// entry pushed on the front, in table order). Done once by the MIB start-up;
// further calls rebuild the same buckets. next_mib_token prepares the table
// itself when nobody has yet.
void prepare_mib_keywords();

// Reads the locale's character classes again when LC_CTYPE changed since
// they were last read. The grammar calls this when it starts on a file (not
// again for the files loaded while that one is parsed); the lexer reads them
// itself when nobody has yet.
void prepare_mib_char_classes();

// The keyword entry whose text equals `text` exactly (case-sensitive), or
// null.
[[nodiscard]] const mib_keyword* find_mib_keyword(const char* text);

// First entry of one of the 32 buckets (null for an empty bucket or an index
// outside 0 to 31).
[[nodiscard]] const mib_keyword* mib_keyword_bucket(int bucket);

// Sum of the lower-cased character codes of the text (0 for none or null).
// Modulo 32 it picks a keyword bucket; modulo 128 it spreads tree labels and
// parse nodes.
[[nodiscard]] unsigned mib_name_hash(const char* text);

// ---- Lexer state ----------------------------------------------------------------

// Where the lexer is reading: the line it has reached and the file's name.
// The lexer counts into the current position; the parse of a module's file
// brings its own (snmplib/parse.h), so that the file it was loaded from
// keeps its place. Outside such a parse the lexer's own position is current.
struct mib_position {
  int line = 0;
  std::string file_name = "(none)";
};

// Makes `position` the current one (null: the lexer's own) and gives the one
// that was current.
// The result is no status (nothing failed when it is dropped).
mib_position* use_mib_position(mib_position* position);

// Current line of the file being read. Set it to 1 when a file is opened;
// the lexer counts every line feed it consumes.
[[nodiscard]] int mib_line();
void set_mib_line(int line);

// Name of the file being read, "(none)" before any. The lexer keeps its own
// copy; the pointer stays valid until the next set_mib_file_name. A null
// name restores "(none)".
[[nodiscard]] const char* mib_file_name();
void set_mib_file_name(const char* name);

// The lexer's part of the load's state (snmplib/mib_state.h): the settings
// and character classes it reads, and its position.
class mib_state_part;
[[nodiscard]] mib_state_part& mib_lexer_state_part();

// ---- Tokens ------------------------------------------------------------------------

// Reads the next token from the stream, writes its text (NUL-terminated, at
// most limit - 1 characters) into `text` and gives its kind; the end of
// the input (MIB_TOK_ENDOFFILE) comes with an empty text. The stream is left
// right behind the token (the character that ended a word pushed back), so
// that other readers may take turns with it.
// Settings read: library booleans DS_LIB_MIB_COMMENT_TERM ("strictCommentTerm")
// and DS_LIB_MIB_PARSE_LABEL ("mibAllowUnderline"), library integer
// DS_LIB_MIB_WARNINGS ("mibWarningLevel").
// The result is no status (nothing failed when it is dropped).
int next_mib_token(FILE* stream, char* text, int limit);

// The quoted-string reader, called after the opening double quote: the text
// between the quotes (carriage returns dropped, line feeds kept), kind
// MIB_TOK_QUOTED_STRING, or MIB_TOK_ENDOFFILE when the input ends first.
[[nodiscard]] int read_quoted_text(FILE* stream, char* text, int limit);

// ---- Messages ------------------------------------------------------------------------

// Logs one MIB message at LOG_ERR with the current line and file, after a
// "\n" trace under "parse-mibs":
//   kind MIB_TOK_ENDOFFILE: "<message> (EOF): At line <n> in <file>"
//   a non-empty token:      "<message> (<token>): At line <n> in <file>"
//   otherwise:              "<message>: At line <n> in <file>"
// `token` may be null.
void report_mib_error(const char* message, const char* token, int kind);
