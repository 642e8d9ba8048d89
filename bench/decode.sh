#!/usr/bin/env bash
# Decode speed of every layer, single-threaded, PCM out: trackmend-cli decode against
# `mpg123 -s` and ffmpeg (-threads 1, s16le) on the same files, the three taking turns so that
# a change in the machine's load hits all alike. Prints each one's median CPU time (user +
# system, from perf's task clock where perf runs, else from /usr/bin/time) with the spread
# (lowest..highest) and the ratios ours / theirs (below 1 is faster).
#   bench/decode.sh            RUNS=9 by default; CLI=path times another build
# Files (made once into build/bench-corpus): Layer III 10 minutes CBR 128 kbit/s and lame -V2
# VBR, Layer II 10 minutes 192 kbit/s (twolame), Layer I from the compliance streams in
# ../shared/vectors repeated to 11 minutes (skipped when they are not there).
# Goals: Layer III CBR and VBR at most 0.8 x mpg123, Layer II at most 1.0 x mpg123.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
corpus=build/bench-corpus
mkdir -p "$corpus"
runs=${RUNS:-9}

for tool in sox lame twolame mpg123 ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 1; }
done

if [ ! -f "$corpus/l3-cbr128.mp3" ] || [ ! -f "$corpus/l3-vbr-v2.mp3" ]; then
  # Ten minutes of music-like material: a chord with vibrato over pink noise, in stereo.
  sox -R -n -r 44100 -c 2 -b 16 "$corpus/l3.wav" \
      synth 600 pinknoise vol 0.15 \
      synth 600 sine mix 220-880 synth 600 sine mix 330 synth 600 square mix 110 \
      tremolo 5 40 2>/dev/null
  lame --quiet -b 128 "$corpus/l3.wav" "$corpus/l3-cbr128.mp3"
  lame --quiet -V2 "$corpus/l3.wav" "$corpus/l3-vbr-v2.mp3"
  rm -f "$corpus/l3.wav"
fi
if [ ! -f "$corpus/10min-layer2.mp2" ]; then
  # Pink noise with a tone over it: every subband carries bits.
  sox -n -r 44100 -c 2 -b 16 "$corpus/layer2.wav" synth 600 pinknoise synth 600 sine mix 330 vol 0.5
  twolame --quiet -b 192 "$corpus/layer2.wav" "$corpus/10min-layer2.mp2"
  rm -f "$corpus/layer2.wav"
fi
files=(l3-cbr128.mp3 l3-vbr-v2.mp3 10min-layer2.mp2)
vector=../shared/vectors/l1-fl1.bit
if [ -f "$vector" ]; then
  [ -f "$corpus/l1-11min.mp1" ] || for i in $(seq 60); do cat "$vector"; done > "$corpus/l1-11min.mp1"
  files+=(l1-11min.mp1)
fi

# CPU milliseconds of one run, the output thrown away.
if perf stat -e task-clock true >/dev/null 2>&1; then
  cpu_ms() { perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { printf "%.1f\n", $1 }'; }
else
  cpu_ms() {
    local t; t=$(mktemp)
    /usr/bin/time -f '%U %S' -o "$t" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.1f\n", ($1 + $2) * 1000 }' "$t"; rm -f "$t"
  }
fi
# "median lowest highest" of the numbers given.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

printf '%-18s %-24s %-24s %-24s %9s %9s\n' file "trackmend ms (spread)" "mpg123 -s ms (spread)" "ffmpeg ms (spread)" "/ mpg123" "/ ffmpeg"
for name in "${files[@]}"; do
  file="$corpus/$name"
  cat "$file" > /dev/null   # into the page cache
  ours=() mpg=() ff=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(cpu_ms "$cli" decode "$file")")
    mpg+=("$(cpu_ms mpg123 -q -s "$file")")
    ff+=("$(cpu_ms ffmpeg -nostdin -v quiet -threads 1 -i "$file" -threads 1 -f s16le -y /dev/null)")
  done
  read -r om olo ohi <<<"$(stats "${ours[@]}")"
  read -r mm mlo mhi <<<"$(stats "${mpg[@]}")"
  read -r fm flo fhi <<<"$(stats "${ff[@]}")"
  printf '%-18s %-24s %-24s %-24s %9s %9s\n' "$name" "$om ($olo..$ohi)" "$mm ($mlo..$mhi)" "$fm ($flo..$fhi)" \
    "$(ratio "$om" "$mm")" "$(ratio "$om" "$fm")"
done
echo "median of $runs alternating runs; goals: Layer III at most 0.80 x mpg123, Layer II at most 1.00 x"
