// A copy on disk of what loading a MIB list leaves: the state that the parts
// registered with set_mib_state_parts keep of it (snmplib/mib_state.h: the
// lexer's, the grammar's, the tree's and the module loader's records) and
// every message the load logged. The copy knows those records only through
// the parts, each of which encodes its own.
//
// The copy is kept per user ($XDG_CACHE_HOME/tavrik, else
// $HOME/.cache/tavrik) and used only when everything that decides the load
// is what it was: the list, the user and groups, every part's settings and
// records before the load (the module list the scan left, the directories,
// the locale's character classes...), and the status (device, inode, mode,
// size, times) of every file the load read. Then the state is restored and
// the messages are dispatched again in order; otherwise the list is loaded
// as usual and the copy written afresh. A copy that is damaged, truncated,
// not the user's own or writable by others is ignored. Loads with traces
// on, or after anything but a scan, are never kept (nor those the loader
// does not give to the copy). The copy's file is named by the list and the
// parts' settings, so that a later load of the same list from the same
// directories replaces it.
//
// The same directory keeps the listing of each MIB directory a scan read, so
// that a directory that has not changed since is not listed again.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

// One load of a MIB list (the text split at ";", as the start-up takes it).
class mib_load_cache {
 public:
  explicit mib_load_cache(const char* modules);
  ~mib_load_cache();
  mib_load_cache(const mib_load_cache&) = delete;
  mib_load_cache& operator=(const mib_load_cache&) = delete;

  // Restores the state of an earlier load of the same list from its copy;
  // false (nothing changed) when there is no usable copy. After a false,
  // the load is recorded until store().
  [[nodiscard]] bool restore();
  // A module file that the recorded load opened (stream null when it could
  // not be opened); nothing when no load is recorded.
  void note_file(const char* path, std::FILE* stream);
  // After the list was loaded and the orphans adopted: writes the copy when
  // this load may be kept.
  void store();

  struct recording;

 private:
  std::string modules_;
  std::unique_ptr<recording> recording_;
};

// The parts of the state, in the order a copy holds them (the module loader
// registers them when it prepares the MIB tables); none, no copy.
class mib_state_part;
void set_mib_state_parts(std::span<mib_state_part* const> parts);

// How many loads this process restored from a copy (tests).
[[nodiscard]] int mib_cache_restored_count();

// The state a load left (every part's, whole) in the copy's encoding; equal bytes mean an equal
// state, node order and links included. Empty when the state cannot be kept.
[[nodiscard]] std::string mib_cache_state_bytes();
// Decodes state bytes as a restore does, checking every bound, and frees
// the result; gives whether they were well formed (fuzzing).
[[nodiscard]] bool mib_cache_check_state(const std::string& bytes);

// ---- Directory listings ----------------------------------------------------

// One entry of a directory listing that the scan looks at.
struct mib_listed_entry {
  std::size_t name;    // offset of its NUL-terminated name in the names buffer
  std::size_t length;  // of the name
  unsigned char type;  // d_type
};

// The listing kept for the directory at `path` whose status is `directory`:
// its entries in listing order and their names. False (nothing set) when
// there is none, or the directory's device, inode, modification or change
// time differ from the kept ones, or it changed in or after the clock tick
// the listing was taken in.
[[nodiscard]] bool mib_listing_restore(const char* path, const struct stat& directory,
                                       std::vector<mib_listed_entry>& entries, std::string& names);
// Keeps the listing of the directory whose status was `directory` before it
// was listed at `taken` (nothing when it changed in that tick or later).
void mib_listing_store(const char* path, const struct stat& directory, const timespec& taken,
                       const std::vector<mib_listed_entry>& entries, const std::string& names);
