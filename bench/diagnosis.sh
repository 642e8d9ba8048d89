#!/usr/bin/env bash
# Times the thorough check (`analyze --deep`) as whole processes against the decoders that
# test a stream by decoding it, each case's commands taking turns: `mpg123 -t` and
# `ffmpeg -v error -f null -` on the 10-minute file with --jobs 1, and `mpg123 -t` over
# 200 files of 20 s with all cores; for reference the plain check (walk and tracker) of the
# 10-minute file. Prints medians and the middle half of the runs, and the ratios against
# the goals: one file at most 0.5 x mpg123 -t; the folder at most max(0.1, 1.6 / cores) x
# mpg123 -t. Run after scripts/setup; the corpus is shared with analyze.sh in
# build/bench-corpus. Every run checks afresh (--no-cache). RUNS=n, CLI=path as there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
nc=$(no_cache "$cli")
corpus=build/bench-corpus
runs=${RUNS:-7}
jobs=$(nproc)

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
make_tone_mp3 "$corpus/short.mp3" 20 -b 128
mkdir -p "$corpus/short"
for i in $(seq -w 1 200); do [ -f "$corpus/short/$i.mp3" ] || cp "$corpus/short.mp3" "$corpus/short/$i.mp3"; done
cat "$corpus/10min.mp3" "$corpus"/short/*.mp3 > /dev/null   # into the page cache

row() { printf '%-40s %10s s  %s\n' "$1" "$2" "$3"; }
echo "median, and the middle half of $runs runs"
alternate "$runs" "$cli analyze $nc --deep --jobs 1 $corpus/10min.mp3" "mpg123 -q -t $corpus/10min.mp3" \
  "ffmpeg -v error -i $corpus/10min.mp3 -f null -" "$cli analyze $nc --jobs 1 $corpus/10min.mp3"
row "10min.mp3 trackmend --deep --jobs 1" "${MEDIAN[0]}" "${SPREAD[0]}"
row "10min.mp3 mpg123 -t" "${MEDIAN[1]}" "${SPREAD[1]}"
row "10min.mp3 ffmpeg -f null" "${MEDIAN[2]}" "${SPREAD[2]}"
row "10min.mp3 trackmend (walk and tracker)" "${MEDIAN[3]}" "${SPREAD[3]}"
one=${MEDIAN[0]} mpgOne=${MEDIAN[1]} ffOne=${MEDIAN[2]}

alternate "$runs" "$cli analyze $nc --deep --jobs $jobs $corpus/short" "mpg123 -q -t $corpus/short/*.mp3"
row "200 x 20 s trackmend --deep --jobs $jobs" "${MEDIAN[0]}" "${SPREAD[0]}"
row "200 x 20 s mpg123 -t" "${MEDIAN[1]}" "${SPREAD[1]}"
goal=$(awk -v c="$jobs" 'BEGIN { g = 1.6 / c; if (g < 0.1) g = 0.1; printf "%.2f", g }')

echo
goal_line "10-minute file, --deep --jobs 1, x mpg123 -t" "$one" "$mpgOne" 0.5
printf '%-52s %6s\n' "10-minute file, --deep --jobs 1, x ffmpeg" "$(ratio "$one" "$ffOne")"
goal_line "200 files, --deep --jobs $jobs, x mpg123 -t" "${MEDIAN[0]}" "${MEDIAN[1]}" "$goal"
