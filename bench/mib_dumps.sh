#!/usr/bin/env bash
# Dumps the MIB start-up's whole state (bench/mib_dump) under every setting,
# for comparing two builds of the MIB layer:
#
#   bench/mib_dumps.sh BUILD_DIR WORK_DIR LABEL
#   (build before, run with LABEL before; build after, run with LABEL after)
#   diff -r WORK_DIR/before WORK_DIR/after
#
# Every combination of "strictCommentTerm", "mibAllowUnderline", warning
# levels 0-2, kept descriptions, "mibReplaceWithLatest" and traces, with the
# list ALL and the default list over our modules and the standard corpus
# (../shared/mibs), and each test fixture and fuzz seed of the MIB layer
# loaded by path; each once without a scan index and once with the index
# the first run wrote. WORK_DIR keeps the directories of links that both runs
# must scan (the listing order of a directory decides the module order).
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
label=$3
repo=$(cd "$(dirname "$0")/.." && pwd)
dump="$build/bench/mib_dump"
[ -x "$dump" ] || dump="$build/mib_dump"
[ -x "$dump" ] || { echo "no mib_dump in $build (configure with -DTAVRIK_BENCH=ON)" >&2; exit 1; }
corpus="$repo/../shared/mibs"
[ -d "$corpus/ietf" ] || { echo "no corpus at $corpus" >&2; exit 1; }

farm="$work/farm"
if [ ! -d "$farm" ]; then
  mkdir -p "$farm/own" "$farm/ietf" "$farm/iana" "$work/inputs"
  for source in own:"$repo/mibs" ietf:"$corpus/ietf" iana:"$corpus/iana"; do
    for file in "${source#*:}"/*; do
      [ -f "$file" ] && ln -s "$file" "$farm/${source%%:*}/"
    done
  done
  # Fuzz seeds without their first byte (the settings byte of the targets).
  for file in "$repo"/fuzz/corpus/mib_parse_fuzz/* "$repo"/fuzz/corpus/mib_lexer_fuzz/*; do
    tail -c +2 "$file" > "$work/inputs/$(basename "$(dirname "$file")")-$(basename "$file")"
  done
fi
files=$(ls -d "$repo"/tests/data/mib/{modules,parse,tree}/* "$work"/inputs/* | sort)
everything="$farm/own;$farm/ietf;$farm/iana"

out="$work/$label"
rm -rf "$out"
mkdir -p "$out"
for c in 0 1; do for u in 0 1; do for w in 0 1 2; do for d in 0 1; do for r in 0 1; do
  for t in 0 1; do
    settings=$c$u$w$d$r$t
    for pass in noindex index; do
      [ $pass = noindex ] && rm -f "$farm"/*/.index
      for mode in all default files; do
        if [ $mode = files ]; then
          # shellcheck disable=SC2086
          "$dump" "$settings" files "$farm/ietf;$farm/iana" $files
        else
          "$dump" "$settings" $mode "$everything"
        fi | grep -v '^trace:  [^ ]*, [0-9]*:$' > "$out/$settings-$mode-$pass.txt" || true
      done
    done
  done
done; done; done; done; done
echo "$(ls "$out" | wc -l) dumps in $out"
