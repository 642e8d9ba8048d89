#!/usr/bin/env bash
# Times `trackmend-cli analyze` against mp3val and `mpg123 -t` on the same files:
# a 10-minute file, a 2-hour file and 1000 short files (work enough that the start of a
# process counts little); prints the ratios and the peak
# memory of checking the 2-hour file. Run after scripts/setup; the corpus is kept in
# build/bench-corpus.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}   # CLI=path times another build (say, one from before a change)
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
cat "$corpus/2h.mp3" > /dev/null   # into the page cache

printf '%-28s %10s %10s %10s %10s\n' case trackmend mp3val "mpg123 -t" "vs mp3val"
for f in 10min 2h; do
  t=$(median_seconds "$runs" "$cli" analyze --jobs 1 "$corpus/$f.mp3")
  m=$(median_seconds "$runs" mp3val "$corpus/$f.mp3")
  g=$(median_seconds 3 mpg123 -q -t "$corpus/$f.mp3")
  printf '%-28s %10s %10s %10s %10s\n' "$f.mp3 --jobs 1" "$t" "$m" "$g" "$(ratio "$t" "$m")"
done
t1=$(median_seconds "$runs" "$cli" analyze --jobs 1 "$corpus/many")
tn=$(median_seconds "$runs" "$cli" analyze --jobs "$jobs" "$corpus/many")
m=$(median_seconds "$runs" bash -c "mp3val $corpus/many/*.mp3")
g=$(median_seconds 3 bash -c "mpg123 -q -t $corpus/many/*.mp3")
printf '%-28s %10s %10s %10s %10s\n' "1000 files --jobs 1" "$t1" "$m" "$g" "$(ratio "$t1" "$m")"
printf '%-28s %10s %10s %10s %10s\n' "1000 files --jobs $jobs" "$tn" "$m" "$g" "$(ratio "$tn" "$m")"
copy=$(median_seconds "$runs" cat "$corpus/2h.mp3")
echo "copying the 2-hour file from the page cache: ${copy} s"
echo "peak memory, 2-hour file: $(peak_rss_mb "$cli" analyze --jobs 1 "$corpus/2h.mp3") MB (goal: under 32 MB)"
