// Helpers of the object-identifier text tests: loading MIB modules once per
// process, resetting the -O/-I settings, and OIDs as dotted text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/system.h"
#include "snmplib/types.h"
#include "tests/test_support.h"

namespace oid_support {

// Our own test modules (tests/data/mib/oid/), scanned through a temporary
// directory of links so the scan's index is not written into the source
// tree; the directory goes when the process ends.
inline const std::string& fixture_dir() {
  struct linked {
    std::string root = test_support::link_mib_dirs("mib_oid_fixture", {TEST_DATA_DIR "/mib/oid"});
    ~linked() {
      if (!root.empty()) test_support::remove_temp_dir(root);
    }
  };
  static const linked links;
  static const std::string dir = links.root.empty() ? std::string() : links.root + "/oid";
  return dir;
}

// Runs the MIB start-up over the directories and module list given (once
// per process: the start-up runs only once).
inline void start_mibs(const std::string& directories, const std::string& modules) {
  EXPECT_EQ(env_set("MIBDIRS", directories.c_str(), 1), 0);
  EXPECT_EQ(env_set("MIBS", modules.c_str(), 1), 0);
  unsetenv("MIBFILES");
  unsetenv("PREFIX");
  register_mib_printers();
  init_mib();
}

// Every setting the OID readers and printers look at, back to its default.
inline void reset_oid_settings() {
  for (int slot :
       {DS_LIB_PRINT_NUMERIC_ENUM, DS_LIB_DONT_BREAKDOWN_OIDS, DS_LIB_QUICK_PRINT,
        DS_LIB_RANDOM_ACCESS, DS_LIB_REGEX_ACCESS, DS_LIB_DONT_CHECK_RANGE, DS_LIB_ESCAPE_QUOTES,
        DS_LIB_PRINT_BARE_VALUE, DS_LIB_EXTENDED_INDEX, DS_LIB_READ_UCD_STYLE_OID,
        DS_LIB_QUICKE_PRINT, DS_LIB_NO_DISPLAY_HINT, DS_LIB_2DIGIT_HEX_OUTPUT,
        DS_LIB_NUMERIC_TIMETICKS, DS_LIB_PRINT_HEX_TEXT, DS_LIB_DONT_PRINT_UNITS}) {
    tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, 0);
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 0);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT, 0);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OIDSUFFIX, nullptr);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OIDPREFIX, nullptr);
}

// "1.3.6.1" from sub-identifiers.
inline std::string dotted(const oid_subid* name, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(name[i]);
  }
  return text;
}

// Sub-identifiers from "1.3.6.1" ("" gives none).
inline std::vector<oid_subid> parse_dotted(const std::string& text) {
  std::vector<oid_subid> name;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = text.find('.', i);
    if (end == std::string::npos) end = text.size();
    name.push_back(static_cast<oid_subid>(std::stoul(text.substr(i, end - i))));
    i = end + 1;
  }
  return name;
}

// What a stream function writes, as text.
template <typename Writer>
std::string written_text(Writer write) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  write(stream);
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

}  // namespace oid_support
