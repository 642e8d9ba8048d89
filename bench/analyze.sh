#!/usr/bin/env bash
# Times `trackmend-cli analyze` against mp3val and `mpg123 -t` on the same files:
# a 10-minute file, a 2-hour file (also against `cat FILE > /dev/null`, reading it from the
# page cache, the two taking turns), 1000 short files of 20 s and 1000 files of 5 s (one
# process each side); prints the ratios and the peak memory of checking the 2-hour file. Run
# after scripts/setup; the corpus is kept in build/bench-corpus.
# Goals: the 2-hour file at most 1.2 x cat and 0.8 x mp3val with --jobs 1; the 1000 files of
# 5 s at most 0.3 x mp3val with all cores.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}   # CLI=path times another build (say, one from before a change)
nc=$(no_cache "$cli")   # every run checks afresh
corpus=build/bench-corpus
mkdir -p "$corpus/many"
runs=${RUNS:-7}
jobs=$(nproc)

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
if [ ! -f "$corpus/2h.mp3" ]; then
  for i in $(seq 12); do cat "$corpus/10min.mp3"; done > "$corpus/2h.mp3"
fi
make_tone_mp3 "$corpus/short.mp3" 20 -b 128
for i in $(seq -w 1 1000); do [ -f "$corpus/many/$i.mp3" ] || cp "$corpus/short.mp3" "$corpus/many/$i.mp3"; done
mkdir -p "$corpus/five"
make_tone_mp3 "$corpus/five.mp3" 5 -b 128
for i in $(seq -w 1 1000); do [ -f "$corpus/five/$i.mp3" ] || cp "$corpus/five.mp3" "$corpus/five/$i.mp3"; done
cat "$corpus/2h.mp3" > /dev/null   # into the page cache

printf '%-28s %10s %10s %10s %10s\n' case trackmend mp3val "mpg123 -t" "vs mp3val"
for f in 10min 2h; do
  t=$(median_seconds "$runs" "$cli" analyze $nc --jobs 1 "$corpus/$f.mp3")
  m=$(median_seconds "$runs" mp3val "$corpus/$f.mp3")
  g=$(median_seconds 3 mpg123 -q -t "$corpus/$f.mp3")
  printf '%-28s %10s %10s %10s %10s\n' "$f.mp3 --jobs 1" "$t" "$m" "$g" "$(ratio "$t" "$m")"
done
t1=$(median_seconds "$runs" "$cli" analyze $nc --jobs 1 "$corpus/many")
tn=$(median_seconds "$runs" "$cli" analyze $nc --jobs "$jobs" "$corpus/many")
m=$(median_seconds "$runs" bash -c "mp3val $corpus/many/*.mp3")
g=$(median_seconds 3 bash -c "mpg123 -q -t $corpus/many/*.mp3")
printf '%-28s %10s %10s %10s %10s\n' "1000 files --jobs 1" "$t1" "$m" "$g" "$(ratio "$t1" "$m")"
printf '%-28s %10s %10s %10s %10s\n' "1000 files --jobs $jobs" "$tn" "$m" "$g" "$(ratio "$tn" "$m")"
t5=$(median_seconds "$runs" "$cli" analyze $nc --jobs "$jobs" "$corpus/five")
m5=$(median_seconds "$runs" bash -c "mp3val $corpus/five/*.mp3")
printf '%-28s %10s %10s %10s %10s\n' "1000 x 5 s --jobs $jobs" "$t5" "$m5" "" "$(ratio "$t5" "$m5")"
# The 2-hour file against reading it: ours and cat take turns.
ours=() copies=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(median_seconds 1 "$cli" analyze $nc --jobs 1 "$corpus/2h.mp3")")
  copies+=("$(median_seconds 1 cat "$corpus/2h.mp3")")
done
t=$(printf '%s\n' "${ours[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
copy=$(printf '%s\n' "${copies[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
echo "2-hour file --jobs 1: ${t} s, cat from the page cache: ${copy} s, ratio $(ratio "$t" "$copy") (goal: at most 1.20)"
echo "peak memory, 2-hour file: $(peak_rss_mb "$cli" analyze $nc --jobs 1 "$corpus/2h.mp3") MB (goal: under 32 MB)"
