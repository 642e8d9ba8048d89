#!/usr/bin/env bash
# Times `trackmend-cli analyze` (the walk and the tracker, without --deep) as whole
# processes against its peers on the same files, each case's commands taking turns:
#   the 2-hour file with --jobs 1 against `cat FILE > /dev/null` (reading it from the page
#   cache) and mp3val, and for reference `mpg123 -t` and `ffmpeg -v error -f null -`;
#   1000 files of 5 s with all cores against mp3val over the same files;
#   for reference, the 10-minute file and 1000 files of 20 s.
# Prints medians and the middle half of the runs, the ratios the goals name, and the peak
# memory of checking the 2-hour file. Goals: the 2-hour file at most 1.2 x cat and 0.8 x
# mp3val with --jobs 1; the 1000 files of 5 s at most 0.3 x mp3val with all cores.
# Run after scripts/setup; the corpus is kept in build/bench-corpus. Every run checks
# afresh (--no-cache). RUNS=n sets the rounds (default 15), CLI=path times another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
nc=$(no_cache "$cli")
corpus=build/bench-corpus
runs=${RUNS:-15}
jobs=$(nproc)

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
if [ ! -f "$corpus/2h.mp3" ]; then
  for i in $(seq 12); do cat "$corpus/10min.mp3"; done > "$corpus/2h.mp3"
fi
make_tone_mp3 "$corpus/short.mp3" 20 -b 128
make_tone_mp3 "$corpus/five.mp3" 5 -b 128
mkdir -p "$corpus/many" "$corpus/five"
for i in $(seq -w 1 1000); do
  [ -f "$corpus/many/$i.mp3" ] || cp "$corpus/short.mp3" "$corpus/many/$i.mp3"
  [ -f "$corpus/five/$i.mp3" ] || cp "$corpus/five.mp3" "$corpus/five/$i.mp3"
done
cat "$corpus/2h.mp3" "$corpus/10min.mp3" "$corpus"/many/*.mp3 "$corpus"/five/*.mp3 > /dev/null   # into the page cache

row() { printf '%-34s %10s s  %s\n' "$1" "$2" "$3"; }
echo "median, and the middle half of $runs runs"

alternate "$runs" "$cli analyze $nc --jobs 1 $corpus/2h.mp3" "cat $corpus/2h.mp3" "mp3val $corpus/2h.mp3"
row "2h.mp3 trackmend --jobs 1" "${MEDIAN[0]}" "${SPREAD[0]}"
row "2h.mp3 cat" "${MEDIAN[1]}" "${SPREAD[1]}"
row "2h.mp3 mp3val" "${MEDIAN[2]}" "${SPREAD[2]}"
ours2h=${MEDIAN[0]} cat2h=${MEDIAN[1]} mp3val2h=${MEDIAN[2]}
# The decoders take seconds on it: three rounds.
alternate 3 "mpg123 -q -t $corpus/2h.mp3" "ffmpeg -v error -i $corpus/2h.mp3 -f null -"
row "2h.mp3 mpg123 -t" "${MEDIAN[0]}" "${SPREAD[0]}"
row "2h.mp3 ffmpeg -f null" "${MEDIAN[1]}" "${SPREAD[1]}"

alternate "$runs" "$cli analyze $nc --jobs $jobs $corpus/five" "mp3val $corpus/five/*.mp3"
row "1000 x 5 s trackmend --jobs $jobs" "${MEDIAN[0]}" "${SPREAD[0]}"
row "1000 x 5 s mp3val" "${MEDIAN[1]}" "${SPREAD[1]}"
oursFive=${MEDIAN[0]} mp3valFive=${MEDIAN[1]}

alternate "$runs" "$cli analyze $nc --jobs 1 $corpus/10min.mp3" "mp3val $corpus/10min.mp3"
row "10min.mp3 trackmend --jobs 1" "${MEDIAN[0]}" "${SPREAD[0]}"
row "10min.mp3 mp3val" "${MEDIAN[1]}" "${SPREAD[1]}"
alternate "$runs" "$cli analyze $nc --jobs 1 $corpus/many" "$cli analyze $nc --jobs $jobs $corpus/many" \
  "mp3val $corpus/many/*.mp3"
row "1000 x 20 s trackmend --jobs 1" "${MEDIAN[0]}" "${SPREAD[0]}"
row "1000 x 20 s trackmend --jobs $jobs" "${MEDIAN[1]}" "${SPREAD[1]}"
row "1000 x 20 s mp3val" "${MEDIAN[2]}" "${SPREAD[2]}"

echo
goal_line "2-hour file, --jobs 1, x cat" "$ours2h" "$cat2h" 1.2
goal_line "2-hour file, --jobs 1, x mp3val" "$ours2h" "$mp3val2h" 0.8
goal_line "1000 files of 5 s, --jobs $jobs, x mp3val" "$oursFive" "$mp3valFive" 0.3
echo "peak memory, 2-hour file: $(peak_rss_mb "$cli" analyze $nc --jobs 1 "$corpus/2h.mp3") MB (goal: under 32 MB)"
