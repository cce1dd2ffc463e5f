// A fast SNMPv2c agent for the walk benchmark, so that its times measure the
// managers and not the agent: it answers GET, GETNEXT and GETBULK over UDP on
// 127.0.0.1 from one .snmprec file (the community is the file's name), held
// in memory as a table sorted by name with every binding encoded in advance.
//
//   walk_agent DIR/COMMUNITY.snmprec
//
// Data lines are OID|TAG|VALUE with the tags 2 (INTEGER), 4 (OCTET STRING),
// 6 (OBJECT IDENTIFIER), 64 (IpAddress), 65, 66 and 67 (Counter32, Gauge32,
// TimeTicks). It prints "READY port=P" once it listens on a free port and
// serves until its standard input ends or it is killed. An answer never
// exceeds the largest UDP datagram: a GETBULK answer loses bindings at its
// end, a GET or GETNEXT answer that would not fit is tooBig. Requests that do
// not decode, of another version or another community, are dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "snmplib/asn1.h"

namespace {

constexpr std::size_t kMaxMessage = 65507;  // the largest UDP datagram over IPv4
constexpr std::size_t kMaxNameLength = 128;
constexpr std::size_t kMaxRequestBindings = 256;
constexpr std::int32_t kVersion2c = 1;
constexpr unsigned char kGet = 0xA0;
constexpr unsigned char kGetNext = 0xA1;
constexpr unsigned char kResponse = 0xA2;
constexpr unsigned char kGetBulk = 0xA5;
constexpr std::int32_t kTooBig = 1;

using Name = std::vector<oid_subid>;
using Bytes = std::vector<unsigned char>;

struct Object {
  Name name;
  Bytes binding;  // the whole VarBind: SEQUENCE { name, value }
};

struct Table {
  std::string community;
  std::vector<Object> objects;  // sorted by name
};

struct Request {
  unsigned char command = 0;
  std::int32_t id = 0;
  std::int32_t non_repeaters = 0;
  std::int32_t max_repetitions = 0;
  std::size_t count = 0;
  std::array<std::array<oid_subid, kMaxNameLength>, kMaxRequestBindings> names{};
  std::array<std::size_t, kMaxRequestBindings> lengths{};
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "walk_agent: %s\n", why.c_str());
  std::exit(1);
}

bool parse_name(const std::string& text, Name* name) {
  name->clear();
  std::size_t at = text[0] == '.' ? 1 : 0;
  while (at < text.size()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long sub = std::strtoul(text.c_str() + at, &end, 10);
    const std::size_t next = static_cast<std::size_t>(end - text.c_str());
    if (next == at || errno != 0 || sub > 0xFFFFFFFFUL || (next < text.size() && *end != '.'))
      return false;
    name->push_back(static_cast<oid_subid>(sub));
    at = next + 1;
  }
  return name->size() >= 2 && name->size() <= kMaxNameLength;
}

// The value's BER at out (of room bytes); null when the text does not fit its tag.
unsigned char* build_value(unsigned char* out, std::size_t* room, long tag,
                           const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  switch (tag) {
    case ASN_INTEGER: {
      const long value = std::strtol(begin, &end, 10);
      if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return nullptr;
      const auto v = static_cast<std::int32_t>(value);
      return asn_build_int(out, room, ASN_INTEGER, &v, sizeof v);
    }
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: {
      const unsigned long value = std::strtoul(begin, &end, 10);
      if (*end != '\0' || value > 0xFFFFFFFFUL) return nullptr;
      const auto v = static_cast<std::uint32_t>(value);
      return asn_build_uint(out, room, static_cast<unsigned char>(tag), &v, sizeof v);
    }
    case ASN_OCTET_STR:
      return asn_build_string(out, room, ASN_OCTET_STR,
                              reinterpret_cast<const unsigned char*>(begin), text.size());
    case ASN_IPADDRESS: {
      in_addr address{};
      if (inet_pton(AF_INET, begin, &address) != 1) return nullptr;
      return asn_build_string(out, room, ASN_IPADDRESS,
                              reinterpret_cast<const unsigned char*>(&address), 4);
    }
    case ASN_OBJECT_ID: {
      Name value;
      if (!parse_name(text, &value)) return nullptr;
      return asn_build_objid(out, room, ASN_OBJECT_ID, value.data(), value.size());
    }
    default:
      return nullptr;
  }
}

// Appends SEQUENCE { name, value } to out, value being the encoded bytes given.
bool build_binding(const oid_subid* name, std::size_t length, const unsigned char* value,
                   std::size_t value_size, Bytes* out) {
  std::array<unsigned char, 2048> content{};
  std::size_t room = content.size();
  unsigned char* at = asn_build_objid(content.data(), &room, ASN_OBJECT_ID, name, length);
  if (at == nullptr || value_size > room) return false;
  std::memcpy(at, value, value_size);
  const std::size_t content_size = static_cast<std::size_t>(at - content.data()) + value_size;
  std::array<unsigned char, 4> header{};
  room = header.size();
  unsigned char* header_end = asn_build_header(header.data(), &room, ASN_SEQUENCE, content_size);
  if (header_end == nullptr) return false;
  out->insert(out->end(), header.data(), header_end);
  out->insert(out->end(), content.data(), content.data() + content_size);
  return true;
}

Object load_line(const std::string& line) {
  const std::size_t bar = line.find('|');
  const std::size_t bar2 = bar == std::string::npos ? bar : line.find('|', bar + 1);
  Object object;
  if (bar2 == std::string::npos || !parse_name(line.substr(0, bar), &object.name))
    fail("bad data line: " + line);
  const std::string tag_text = line.substr(bar + 1, bar2 - bar - 1);
  char* tag_end = nullptr;
  const long tag = std::strtol(tag_text.c_str(), &tag_end, 10);
  if (tag_text.empty() || *tag_end != '\0') fail("bad tag in data line: " + line);
  std::array<unsigned char, 1024> value{};
  std::size_t room = value.size();
  unsigned char* end = build_value(value.data(), &room, tag, line.substr(bar2 + 1));
  if (end == nullptr ||
      !build_binding(object.name.data(), object.name.size(), value.data(),
                     static_cast<std::size_t>(end - value.data()), &object.binding))
    fail("bad value in data line: " + line);
  return object;
}

Table load_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  Table table;
  const std::size_t slash = path.rfind('/');
  table.community = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = table.community.rfind(".snmprec");
  if (dot == std::string::npos) fail(path + " is no .snmprec file");
  table.community.resize(dot);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') table.objects.push_back(load_line(line));
  }
  std::sort(table.objects.begin(), table.objects.end(),
            [](const Object& a, const Object& b) { return a.name < b.name; });
  return table;
}

// Fills the request from a whole message; false for anything but a
// well-formed SNMPv2c GET, GETNEXT or GETBULK of the table's community.
bool parse_request(const unsigned char* data, std::size_t size, const Table& table,
                   Request* request) {
  unsigned char type = 0;
  std::size_t left = size;
  const unsigned char* at = asn_parse_sequence(data, &left, &type, ASN_SEQUENCE, "message");
  std::int32_t version = -1;
  if (at != nullptr) at = asn_parse_int(at, &left, &type, &version, sizeof version);
  std::array<unsigned char, 256> community{};
  std::size_t community_size = community.size();
  if (at != nullptr) at = asn_parse_string(at, &left, &type, community.data(), &community_size);
  if (at == nullptr || version != kVersion2c || community_size != table.community.size() ||
      std::memcmp(community.data(), table.community.data(), community_size) != 0)
    return false;
  at = asn_parse_header(at, &left, &request->command);
  if (at == nullptr ||
      (request->command != kGet && request->command != kGetNext && request->command != kGetBulk))
    return false;
  std::int32_t* fields[] = {&request->id, &request->non_repeaters, &request->max_repetitions};
  for (std::int32_t* field : fields) {
    if (at != nullptr) at = asn_parse_int(at, &left, &type, field, sizeof *field);
  }
  if (at != nullptr) at = asn_parse_sequence(at, &left, &type, ASN_SEQUENCE, "bindings");
  if (at == nullptr) return false;
  request->count = 0;
  while (left > 0) {
    if (request->count == kMaxRequestBindings) return false;
    std::size_t binding_left = left;
    const unsigned char* content =
        asn_parse_sequence(at, &binding_left, &type, ASN_SEQUENCE, "binding");
    if (content == nullptr) return false;
    const unsigned char* end = content + binding_left;
    std::size_t length = kMaxNameLength;
    if (asn_parse_objid(content, &binding_left, &type, request->names[request->count].data(),
                        &length) == nullptr)
      return false;
    request->lengths[request->count++] = length;
    left -= static_cast<std::size_t>(end - at);
    at = end;
  }
  return true;
}

std::size_t header_size(std::size_t length) {
  return length < 0x80 ? 2 : length <= 0xFF ? 3 : 4;
}

// The answer's bindings as they are collected: pieces of the table's
// encodings or of the answer's own exceptions (noSuchInstance, endOfMibView).
class Answer {
 public:
  Answer() {
    pieces_.reserve(kMaxMessage / 4);
    exceptions_.reserve(2 * kMaxMessage);
  }

  void start(const Table& table, const Request& request) {
    pieces_.clear();
    exceptions_.clear();
    bindings_size_ = 0;
    request_id_ = request.id;
    build_tail(0);
    fixed_size_ = 3 + header_size(table.community.size()) + table.community.size();
  }

  // Adds the binding when the message still fits; false when it does not.
  bool add(const Object& object) {
    return add_piece({object.binding.data(), 0, object.binding.size()});
  }
  bool add_exception(const oid_subid* name, std::size_t length, unsigned char tag) {
    const unsigned char value[] = {tag, 0};
    const std::size_t offset = exceptions_.size();
    if (build_binding(name, length, value, sizeof value, &exceptions_) &&
        add_piece({nullptr, offset, exceptions_.size() - offset}))
      return true;
    exceptions_.resize(offset);
    return false;
  }

  // The whole RESPONSE message into out; its size.
  std::size_t write(const Table& table, bool too_big, unsigned char* out) {
    if (too_big) {
      pieces_.clear();
      bindings_size_ = 0;
      build_tail(kTooBig);
    }
    const std::size_t pdu = pdu_size(bindings_size_);
    std::size_t room = kMaxMessage;
    unsigned char* at = asn_build_header(out, &room, ASN_SEQUENCE, fixed_size_ + pdu);
    const std::int32_t version = kVersion2c;
    at = asn_build_int(at, &room, ASN_INTEGER, &version, sizeof version);
    at = asn_build_string(at, &room, ASN_OCTET_STR,
                          reinterpret_cast<const unsigned char*>(table.community.data()),
                          table.community.size());
    at = asn_build_header(at, &room, kResponse, pdu_content(bindings_size_));
    return finish(at, out);
  }

 private:
  struct Piece {
    const unsigned char* data;  // null: in exceptions_ at offset
    std::size_t offset;
    std::size_t size;
  };

  void build_tail(std::int32_t status) {
    std::size_t room = tail_.size();
    const std::int32_t index = 0;
    unsigned char* at =
        asn_build_int(tail_.data(), &room, ASN_INTEGER, &request_id_, sizeof request_id_);
    at = asn_build_int(at, &room, ASN_INTEGER, &status, sizeof status);
    at = asn_build_int(at, &room, ASN_INTEGER, &index, sizeof index);
    tail_size_ = static_cast<std::size_t>(at - tail_.data());
  }

  // The PDU's content size (then with its own header) for this binding list size.
  std::size_t pdu_content(std::size_t bindings) const {
    return tail_size_ + header_size(bindings) + bindings;
  }
  std::size_t pdu_size(std::size_t bindings) const {
    const std::size_t content = pdu_content(bindings);
    return header_size(content) + content;
  }
  std::size_t message_size(std::size_t bindings) const {
    const std::size_t content = fixed_size_ + pdu_size(bindings);
    return header_size(content) + content;
  }

  bool add_piece(Piece piece) {
    if (message_size(bindings_size_ + piece.size) > kMaxMessage) return false;
    pieces_.push_back(piece);
    bindings_size_ += piece.size;
    return true;
  }

  std::size_t finish(unsigned char* at, const unsigned char* out) {
    std::memcpy(at, tail_.data(), tail_size_);
    at += tail_size_;
    std::size_t room = 4;
    at = asn_build_header(at, &room, ASN_SEQUENCE, bindings_size_);
    for (const Piece& piece : pieces_) {
      const unsigned char* from = piece.data ? piece.data : exceptions_.data() + piece.offset;
      std::memcpy(at, from, piece.size);
      at += piece.size;
    }
    return static_cast<std::size_t>(at - out);
  }

  std::vector<Piece> pieces_;
  Bytes exceptions_;
  std::array<unsigned char, 24> tail_{};  // request-id, error-status, error-index
  std::size_t tail_size_ = 0;
  std::int32_t request_id_ = 0;
  std::size_t fixed_size_ = 0;
  std::size_t bindings_size_ = 0;
};

// The first object after the name, or the table's end.
std::vector<Object>::const_iterator next_object(const Table& table, const oid_subid* name,
                                                std::size_t length) {
  struct Key {
    const oid_subid* name;
    std::size_t length;
  };
  const auto before = [](const Key& key, const Object& object) {
    return std::lexicographical_compare(key.name, key.name + key.length, object.name.begin(),
                                        object.name.end());
  };
  return std::upper_bound(table.objects.begin(), table.objects.end(), Key{name, length}, before);
}

// GET and GETNEXT: one binding for each name asked; false when they do not fit.
bool answer_each(const Table& table, const Request& request, Answer* answer) {
  for (std::size_t i = 0; i < request.count; ++i) {
    const oid_subid* name = request.names[i].data();
    const std::size_t length = request.lengths[i];
    auto found = next_object(table, name, length);
    bool added = false;
    if (request.command == kGet) {
      const bool exact =
          found != table.objects.begin() &&
          std::equal(name, name + length, (found - 1)->name.begin(), (found - 1)->name.end());
      added = exact ? answer->add(*(found - 1))
                    : answer->add_exception(name, length, SNMP_NOSUCHINSTANCE);
    } else {
      added = found != table.objects.end() ? answer->add(*found)
                                           : answer->add_exception(name, length, SNMP_ENDOFMIBVIEW);
    }
    if (!added) return false;
  }
  return true;
}

// GETBULK: the non-repeaters once, then rows of the repeaters until
// max-repetitions, a row that is all endOfMibView, or a full message.
void answer_bulk(const Table& table, const Request& request, Answer* answer) {
  const std::size_t non_repeaters = std::min(
      request.count, static_cast<std::size_t>(std::max<std::int32_t>(request.non_repeaters, 0)));
  for (std::size_t i = 0; i < non_repeaters; ++i) {
    const oid_subid* name = request.names[i].data();
    auto found = next_object(table, name, request.lengths[i]);
    const bool added = found != table.objects.end()
                           ? answer->add(*found)
                           : answer->add_exception(name, request.lengths[i], SNMP_ENDOFMIBVIEW);
    if (!added) return;
  }
  // Each repeater's next position, and whether it had one to start with
  // (past the end it repeats the last name it had: the table's or its own).
  std::array<std::size_t, kMaxRequestBindings> next{};
  std::array<bool, kMaxRequestBindings> had_next{};
  const std::size_t end = table.objects.size();
  for (std::size_t i = non_repeaters; i < request.count; ++i) {
    next[i] = static_cast<std::size_t>(
        next_object(table, request.names[i].data(), request.lengths[i]) - table.objects.begin());
    had_next[i] = next[i] < end;
  }
  for (std::int32_t row = 0; row < request.max_repetitions && non_repeaters < request.count;
       ++row) {
    bool all_ended = true;
    for (std::size_t i = non_repeaters; i < request.count; ++i) {
      bool added = false;
      if (next[i] < end) {
        added = answer->add(table.objects[next[i]++]);
        all_ended = false;
      } else if (had_next[i]) {
        const Name& last = table.objects.back().name;
        added = answer->add_exception(last.data(), last.size(), SNMP_ENDOFMIBVIEW);
      } else {
        added =
            answer->add_exception(request.names[i].data(), request.lengths[i], SNMP_ENDOFMIBVIEW);
      }
      if (!added) return;
    }
    if (all_ended) return;
  }
}

std::size_t answer(const Table& table, const Request& request, Answer* answer, unsigned char* out) {
  answer->start(table, request);
  bool too_big = false;
  if (request.command == kGetBulk)
    answer_bulk(table, request, answer);
  else
    too_big = !answer_each(table, request, answer);
  return answer->write(table, too_big, out);
}

int open_socket() {
  const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_fd < 0) fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail(std::string("bind: ") + std::strerror(errno));
  socklen_t size = sizeof address;
  if (getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    fail(std::string("getsockname: ") + std::strerror(errno));
  std::printf("READY port=%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  return socket_fd;
}

// Waits until a request can be read; false once standard input has ended.
bool wait_for_request(int socket_fd) {
  pollfd watched[] = {{socket_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("poll: ") + std::strerror(errno));
    }
    if (watched[1].revents != 0) {
      char ignored[256];
      if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) return false;
    }
    if ((watched[0].revents & POLLIN) != 0) return true;
  }
}

// Answers every request until standard input ends. After an answer it polls
// the socket without sleeping for a moment: a walk's next request comes
// within microseconds, and waking a sleeping process takes longer than
// answering.
void serve(const Table& table, int socket_fd) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSpin = std::chrono::milliseconds(2);
  std::vector<unsigned char> received(kMaxMessage + 1);
  std::vector<unsigned char> sent(kMaxMessage);
  const auto request = std::make_unique<Request>();  // the names take 128 KiB
  Answer reply;
  Clock::time_point spin_until{};
  for (;;) {
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    const ssize_t got = recvfrom(socket_fd, received.data(), received.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&peer), &peer_size);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() < spin_until || wait_for_request(socket_fd)) continue;
      return;
    }
    if (got <= 0 ||
        !parse_request(received.data(), static_cast<std::size_t>(got), table, request.get()))
      continue;
    const std::size_t size = answer(table, *request, &reply, sent.data());
    sendto(socket_fd, sent.data(), size, 0, reinterpret_cast<const sockaddr*>(&peer), peer_size);
    spin_until = Clock::now() + kSpin;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: walk_agent DIR/COMMUNITY.snmprec");
  const Table table = load_table(argv[1]);
  serve(table, open_socket());
  return 0;
}
