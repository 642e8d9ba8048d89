#!/usr/bin/env bash
# Times the thorough check (`analyze --deep`) against the decoders that test a stream by
# decoding it: `mpg123 -t` and `ffmpeg -v error -f null -` on the 10-minute file with one
# job, and `mpg123 -t` over 200 short files with all cores. Prints the ratios and the goals
# (one file: at most 0.5 x mpg123; the folder: at most max(0.1, 1.6 / cores) x mpg123).
# Run after scripts/setup; the corpus is shared with analyze.sh in build/bench-corpus.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
nc=$(no_cache "$cli")   # every run checks afresh
corpus=build/bench-corpus
mkdir -p "$corpus/short"
runs=${RUNS:-7}
jobs=$(nproc)

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
make_tone_mp3 "$corpus/short.mp3" 20 -b 128
for i in $(seq -w 1 200); do [ -f "$corpus/short/$i.mp3" ] || cp "$corpus/short.mp3" "$corpus/short/$i.mp3"; done
cat "$corpus/10min.mp3" "$corpus"/short/*.mp3 > /dev/null   # into the page cache

one=$(median_seconds "$runs" "$cli" analyze $nc --deep --jobs 1 "$corpus/10min.mp3")
walk=$(median_seconds "$runs" "$cli" analyze $nc --jobs 1 "$corpus/10min.mp3")
mpg=$(median_seconds "$runs" mpg123 -q -t "$corpus/10min.mp3")
ff=$(median_seconds "$runs" ffmpeg -v error -i "$corpus/10min.mp3" -f null -)
folder=$(median_seconds "$runs" "$cli" analyze $nc --deep --jobs "$jobs" "$corpus/short")
mpgFolder=$(median_seconds 3 bash -c "mpg123 -q -t $corpus/short/*.mp3")
goal=$(awk -v c="$jobs" 'BEGIN { g = 1.6 / c; if (g < 0.1) g = 0.1; printf "%.2f", g }')

printf '%-34s %10s %10s %10s %10s\n' case "--deep" "mpg123 -t" "ffmpeg" "ratio"
printf '%-34s %10s %10s %10s %10s\n' "10min.mp3 --jobs 1" "$one" "$mpg" "$ff" "$(ratio "$one" "$mpg") (goal 0.50)"
printf '%-34s %10s %10s %10s %10s\n' "200 files --jobs $jobs" "$folder" "$mpgFolder" "" "$(ratio "$folder" "$mpgFolder") (goal $goal)"
echo "10min.mp3 without --deep (walk and tracker): ${walk} s"
