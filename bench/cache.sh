#!/usr/bin/env bash
# Times rescans with the results cache: a generated tree of 10 000 files of 3 s (a few
# encoded files, each copy a file of its own with an ID3v1 tag of its own), first checked by
# `analyze --deep --jobs 1` with an empty cache, then the same run again unchanged, then
# with 1 % of the files changed (their tag rewritten). Each round starts from an empty cache
# in a folder of its own; prints the medians, the spread and the two ratios.
# Goals: the unchanged rerun at most 2 % of the first run, the 1 % changed at most 4 %.
# Run after scripts/setup; the tree is kept in build/bench-corpus/cache-tree.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
corpus=build/bench-corpus
runs=${RUNS:-5}
files=${FILES:-10000}
tree=$corpus/cache-tree
mkdir -p "$corpus"

for i in 1 2 3 4 5; do
  [ -f "$corpus/cache-base-$i.mp3" ] && continue
  wav="$corpus/cache-base-$i.wav"
  sox -n -r 44100 -c 2 -b 16 "$wav" synth 3 pluck $((180 + 40 * i)) pluck $((270 + 30 * i)) tremolo 3 40 vol 0.6 2>/dev/null
  lame --quiet --noreplaygain -b $((96 + 32 * (i % 3))) "$wav" "$corpus/cache-base-$i.mp3"
  rm -f "$wav"
done

# The tree: files of their own (no links), older than the check, written in one process.
if [ ! -d "$tree" ] || [ "$(find "$tree" -name '*.mp3' | wc -l)" -ne "$files" ]; then
  rm -rf "$tree"
  python3 - "$corpus" "$tree" "$files" <<'EOF'
import os, sys, time
corpus, tree, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
bases = [open(os.path.join(corpus, "cache-base-%d.mp3" % i), "rb").read() for i in range(1, 6)]
old = time.time() - 86400
for n in range(count):
    folder = os.path.join(tree, "%03d" % (n // 100))
    os.makedirs(folder, exist_ok=True)
    tag = b"TAG" + (b"track %05d" % n).ljust(30, b" ") + b"bench".ljust(30, b" ") + b" " * 30 + b"2027" + b" " * 30 + b"\x0c"
    path = os.path.join(folder, "%05d.mp3" % n)
    with open(path, "wb") as f:
        f.write(bases[n % 5] + tag)
    os.utime(path, (old, old))
EOF
fi
cat "$tree"/*/*.mp3 > /dev/null   # into the page cache

# Rewrites the tag of every hundredth file (from an offset that moves each round): the same
# size, new bytes, a new modification time.
change_files() {
  python3 - "$tree" "$files" "$1" <<'EOF'
import os, sys
tree, count, offset = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(offset % 100, count, 100):
    path = os.path.join(tree, "%03d" % (n // 100), "%05d.mp3" % n)
    with open(path, "r+b") as f:
        f.seek(-128 + 3 + 24, os.SEEK_END)
        f.write(b"%06d" % offset)
EOF
}

seconds() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/[.,]/}
  awk -v us=$((end - start)) 'BEGIN { printf "%.4f\n", us / 1e6 }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.4f", a[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%.4f-%.4f", lo, hi}'; }

caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
first=() again=() changed=()
for ((r = 0; r < runs; r++)); do
  export XDG_CACHE_HOME=$caches/round-$r
  first+=("$(seconds "$cli" analyze --deep --jobs 1 -r "$tree")")
  again+=("$(seconds "$cli" analyze --deep --jobs 1 -r "$tree")")
  change_files "$r"
  changed+=("$(seconds "$cli" analyze --deep --jobs 1 -r "$tree")")
done
# The rerun gives what the first run gave, byte for byte.
export XDG_CACHE_HOME=$caches/check
"$cli" analyze --deep --details --jobs 1 -r "$tree" > "$caches/fresh.txt" 2>/dev/null || true
"$cli" analyze --deep --details --jobs 1 -r "$tree" > "$caches/kept.txt" 2>/dev/null || true
cmp -s "$caches/fresh.txt" "$caches/kept.txt" && same=yes || same=NO

f=$(median "${first[@]}"); a=$(median "${again[@]}"); c=$(median "${changed[@]}")
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %%", 100 * a / b }'; }
echo "results cache, $files files of 3 s, analyze --deep --jobs 1 ($runs rounds, median and spread in s)"
printf '%-34s %10s  %s\n' "first run (empty cache)" "$f" "$(spread "${first[@]}")"
printf '%-34s %10s  %s\n' "again, unchanged" "$a" "$(spread "${again[@]}")"
printf '%-34s %10s  %s\n' "again, 1 % of the files changed" "$c" "$(spread "${changed[@]}")"
echo "unchanged: $(pct "$a" "$f") of the first run (goal: at most 2 %)"
echo "1 % changed: $(pct "$c" "$f") of the first run (goal: at most 4 %)"
echo "output of the rerun identical to the first run's: $same"
