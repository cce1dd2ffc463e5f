// The known answers pysnmp gives for the user-based security model's
// cryptography (tests/data/usm/pysnmp_vectors.txt, written by
// tests/data/usm/make_vectors.py): each line a kind and its words.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "snmplib/usm_protocols.h"
#include "tests/test_support.h"

namespace usm_vectors {

// The words after the kind of every line of that kind.
inline std::vector<std::vector<std::string>> lines(const std::string& kind) {
  std::istringstream text(test_support::read_file(TEST_DATA_DIR "/usm/pysnmp_vectors.txt"));
  std::vector<std::vector<std::string>> found;
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first != kind) continue;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) rest.push_back(word);
    found.push_back(rest);
  }
  return found;
}

inline const usm_auth_protocol& auth(const std::string& name) {
  const usm_auth_protocol* protocol = usm_auth_protocol_named(name.c_str());
  if (protocol == nullptr) ADD_FAILURE() << "no authentication protocol " << name;
  return protocol != nullptr ? *protocol : *usm_auth_protocol_named("MD5");
}

inline const usm_priv_protocol& priv(const std::string& name) {
  const usm_priv_protocol* protocol = usm_priv_protocol_named(name.c_str());
  if (protocol == nullptr) ADD_FAILURE() << "no privacy protocol " << name;
  return protocol != nullptr ? *protocol : *usm_priv_protocol_named("DES");
}

}  // namespace usm_vectors
