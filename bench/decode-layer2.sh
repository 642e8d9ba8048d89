#!/usr/bin/env bash
# Decode speed of Layer II: a 10-minute 192 kbit/s stereo file (twolame) decoded
# single-threaded to raw PCM by trackmend-cli, mpg123 and ffmpeg; median wall times and the
# ratios (time ours / time theirs; the goal is at most 1 against ffmpeg). Run after
# scripts/setup; the file is kept in build/bench-corpus.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=build/trackmend-cli
corpus=build/bench-corpus
mkdir -p "$corpus"
runs=${RUNS:-7}
file="$corpus/10min-layer2.mp2"

if [ ! -f "$file" ]; then
  # Pink noise with a tone over it: every subband carries bits.
  sox -n -r 44100 -c 2 -b 16 "$corpus/layer2.wav" synth 600 pinknoise synth 600 sine mix 330 vol 0.5
  twolame --quiet -b 192 "$corpus/layer2.wav" "$file"
  rm -f "$corpus/layer2.wav"
fi
cat "$file" > /dev/null   # into the page cache

t=$(median_seconds "$runs" "$cli" decode "$file" -o /dev/null)
m=$(median_seconds "$runs" mpg123 -q -s "$file")
f=$(median_seconds "$runs" ffmpeg -nostdin -v quiet -threads 1 -i "$file" -f s16le -y /dev/null)
printf 'Layer II, 10 min, 192 kbit/s stereo 44.1 kHz, median of %s runs\n' "$runs"
printf '  %-26s %8s s\n' "trackmend-cli decode" "$t" "mpg123 -s" "$m" "ffmpeg -threads 1 s16le" "$f"
echo "  ratio to mpg123: $(ratio "$t" "$m")"
echo "  ratio to ffmpeg: $(ratio "$t" "$f") (goal: at most 1.00)"
