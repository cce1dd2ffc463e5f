#!/usr/bin/env bash
# Build every libFuzzer target with clang and run each for a bounded time over
# its kept corpus. New findings land in fuzz/findings/<target>/.
#   fuzz/run.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# clang warns about long message texts split over several literals, which
# g++ accepts; the warning stays visible but does not stop the fuzz build.
CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIK_FUZZ=ON -DTAVRIK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
for src in fuzz/*_fuzz.cc; do
  name=$(basename "$src" .cc)
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus" fuzz/findings/"$name" build-fuzz/new-corpus/"$name"
  echo "== $name for ${seconds}s"
  build-fuzz/fuzz/"$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=fuzz/findings/"$name"/ build-fuzz/new-corpus/"$name" "$corpus" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Done)' || true
done
