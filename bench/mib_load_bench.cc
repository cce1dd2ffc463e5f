// MIB start-up speed, heap use and allocations, next to libsmi's smidump
// reading the same modules.
//
// Cases:
// - DefaultList: the MIB start-up with the default MIB list over our own
//   modules (mibs/) and the IETF and IANA corpus folders for their imports;
//   it scans all three folders and loads 21 modules and what they import.
// - ScanOnly: the same start-up with an empty MIB list, which is the scan
//   of the three folders alone.
// - AllModules: the start-up with the list "ALL" over the two corpus
//   folders, every one of its 337 modules.
// - Smidump_...: smidump -f identifiers over the modules that DefaultList
//   and AllModules load, one process per iteration (its output is dropped).
// - Lexer: every token of the whole corpus from one in-memory stream.
//
// Every start-up begins from nothing (reset_mib_modules). The scan writes a
// ".index" into each folder it scans, so the folders are scanned through a
// temporary directory of hard links to the files (copies across file
// systems).
//
// Counters (per iteration): "allocs" counts std::malloc / std::calloc /
// std::realloc calls (operator new included); "bytes" is the size of the
// module files read (lexed); "allocs_per_kb" relates the two, so an
// allocation per character shows as 1024 and more. "heap_kb" is the heap
// the loaded tree holds; "peak_rss_kb" the process's peak resident size so
// far. (A child's peak would include the forked copy of this process, so
// smidump's is best taken with /usr/bin/time -v.)
//
// Run from the repository root (or set TAVRIK_SOURCE_DIR); the corpus is
// looked for at <root>/../shared/mibs.
//
//   mib_load_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"

#include "bench/alloc_counter.h"

namespace {

namespace fs = std::filesystem;

// The module folders, each as the real path and as the temporary folder of
// links (or copies) that the start-up scans.
struct folders {
  fs::path own, ietf, iana;  // real folders
  std::string own_links, ietf_links, iana_links;
  fs::path link_root;
  bool ok = false;

  folders() {
    const char* source = std::getenv("TAVRIK_SOURCE_DIR");
    const fs::path root = fs::absolute(source != nullptr ? source : ".");
    own = root / "mibs";
    ietf = (root / ".." / "shared" / "mibs" / "ietf").lexically_normal();
    iana = (root / ".." / "shared" / "mibs" / "iana").lexically_normal();
    if (!fs::is_directory(own) || !fs::is_directory(ietf) || !fs::is_directory(iana)) return;
    std::string pattern = (fs::temp_directory_path() / "mib_load_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    link_root = pattern;
    own_links = link(own, "own");
    ietf_links = link(ietf, "ietf");
    iana_links = link(iana, "iana");
    ok = !own_links.empty() && !ietf_links.empty() && !iana_links.empty();
  }
  ~folders() {
    std::error_code error;
    if (!link_root.empty()) fs::remove_all(link_root, error);
  }

  // A folder of links to (or copies of) the module files of `from`; "" on
  // failure.
  std::string link(const fs::path& from, const char* name) const {
    std::error_code error;
    const fs::path to = link_root / name;
    fs::create_directory(to, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
      const std::string file = entry.path().filename().string();
      if (!error && entry.is_regular_file() && file[0] != '.') {
        // A hard link opens like the file itself, as an installed module
        // does; across file systems a copy does the same (a symbolic link
        // would add a lookup per open and a status call per entry).
        fs::create_hard_link(entry.path(), to / file, error);
        if (error) {
          error.clear();
          fs::copy_file(entry.path(), to / file, error);
        }
      }
    }
    return error ? std::string() : to.string();
  }
};

const folders& module_folders() {
  static const folders f;
  return f;
}

// The folders, or null with the benchmark skipped when the corpus is not
// there.
const folders* corpus_or_skip(benchmark::State& state) {
  const folders& f = module_folders();
  if (f.ok) return &f;
  state.SkipWithError("no corpus at <root>/../shared/mibs (run from the repository root)");
  return nullptr;
}

// Module names of a folder (its file names).
std::vector<std::string> modules_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file() && file[0] != '.') names.insert(file);
  }
  return {names.begin(), names.end()};
}

void quiet_log() {
  static const bool done = [] {
    log_remove_all_handlers();
    // Without it the messages go to standard error, which changes no figure.
    (void)log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
    return true;
  }();
  (void)done;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Bytes of the files of every module loaded so far.
std::uint64_t loaded_bytes() {
  std::uint64_t total = 0;
  std::error_code error;
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    if (m->import_count < 0 || m->file == nullptr) continue;
    const std::uintmax_t size = fs::file_size(m->file, error);
    if (!error) total += size;
  }
  return total;
}

void run_start_up(benchmark::State& state, const std::string& directories, const char* list) {
  if (corpus_or_skip(state) == nullptr) return;
  quiet_log();
  register_mib_printers();
  if (env_set("MIBDIRS", directories.c_str(), 1) != 0) {
    state.SkipWithError("cannot set MIBDIRS");
    return;
  }
  if (list != nullptr) {
    if (env_set("MIBS", list, 1) != 0) {
      state.SkipWithError("cannot set MIBS");
      return;
    }
  } else {
    unsetenv("MIBS");
  }
  unsetenv("MIBFILES");
  unsetenv("PREFIX");
  std::uint64_t allocations = 0;
  std::size_t heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_mib_modules();
    const std::size_t heap_before = mallinfo2().uordblks;
    const std::uint64_t before = allocation_count();
    state.ResumeTiming();
    init_mib();
    state.PauseTiming();
    allocations = allocation_count() - before;
    heap = mallinfo2().uordblks - heap_before;
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(loaded_bytes());
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["bytes"] = bytes;
  if (bytes > 0)
    state.counters["allocs_per_kb"] = static_cast<double>(allocations) * 1024.0 / bytes;
  state.counters["heap_kb"] = static_cast<double>(heap) / 1024.0;
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
  reset_mib_modules();
}

void BM_DefaultList(benchmark::State& state) {
  const folders& f = module_folders();
  run_start_up(state, f.own_links + ";" + f.ietf_links + ";" + f.iana_links, nullptr);
}
BENCHMARK(BM_DefaultList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The directory scan of DefaultList alone (an empty MIB list).
void BM_ScanOnly(benchmark::State& state) {
  const folders& f = module_folders();
  run_start_up(state, f.own_links + ";" + f.ietf_links + ";" + f.iana_links, "");
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AllModules(benchmark::State& state) {
  const folders& f = module_folders();
  run_start_up(state, f.ietf_links + ";" + f.iana_links, "ALL");
}
BENCHMARK(BM_AllModules)->Unit(benchmark::kMillisecond)->UseRealTime();

// smidump takes the first folder of its path that has a module, our
// start-up the last one scanned, so the path is given in reverse.
void run_smidump(benchmark::State& state, const std::string& path,
                 const std::vector<std::string>& modules) {
  if (corpus_or_skip(state) == nullptr) return;
  std::string command = "SMIPATH='" + path + "' smidump -k -f identifiers";
  for (const std::string& m : modules) command += " " + m;
  command += " >/dev/null 2>&1";
  if (std::system("smidump --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("smidump (Debian smitools) is not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("smidump failed");
      return;
    }
  }
}

// smidump is given every module the default start-up loads, the default
// list and its imports, so that both sides read the same files.
void BM_Smidump_DefaultList(benchmark::State& state) {
  const folders& f = module_folders();
  std::vector<std::string> loaded;
  if (f.ok) {
    quiet_log();
    if (env_set("MIBDIRS", (f.own_links + ";" + f.ietf_links + ";" + f.iana_links).c_str(), 1) !=
        0) {
      state.SkipWithError("cannot set MIBDIRS");
      return;
    }
    unsetenv("MIBS");
    register_mib_printers();
    reset_mib_modules();
    init_mib();
    for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
      if (m->import_count >= 0) loaded.emplace_back(m->name);
    }
    reset_mib_modules();
  }
  run_smidump(state, f.iana.string() + ":" + f.ietf.string() + ":" + f.own.string(), loaded);
}
BENCHMARK(BM_Smidump_DefaultList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Smidump_AllModules(benchmark::State& state) {
  const folders* f = corpus_or_skip(state);
  if (f == nullptr) return;
  std::set<std::string> names;
  for (const fs::path& folder : {f->ietf, f->iana}) {
    for (const std::string& m : modules_in(folder)) names.insert(m);
  }
  run_smidump(state, f->iana.string() + ":" + f->ietf.string(), {names.begin(), names.end()});
}
BENCHMARK(BM_Smidump_AllModules)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every token of the corpus, lexed from one in-memory stream holding all
// its files one after the other.
void BM_Lexer(benchmark::State& state) {
  const folders* f = corpus_or_skip(state);
  if (f == nullptr) return;
  std::string text;
  for (const fs::path& folder : {f->ietf, f->iana}) {
    for (const std::string& m : modules_in(folder)) {
      std::ifstream in(folder / m, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      text += content.str();
      text += '\n';
    }
  }
  quiet_log();
  prepare_mib_keywords();
  char token[4096];
  std::uint64_t allocations = 0;
  std::uint64_t tokens = 0;
  for (auto _ : state) {
    const std::uint64_t before = allocation_count();
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    tokens = 0;
    set_mib_line(1);
    // The grammar reads quoted texts with the long limit; the lexer's own
    // work is the same either way.
    while (next_mib_token(stream, token, sizeof token) != MIB_TOK_ENDOFFILE) ++tokens;
    std::fclose(stream);
    allocations = allocation_count() - before;
  }
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lexer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
