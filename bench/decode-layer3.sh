#!/bin/sh
# Layer III decoding speed: trackmend-cli decode against mpg123 and ffmpeg, each decoding the
# same files single-threaded to raw PCM, best of several runs.
#   bench/decode-layer3.sh [RUNS]
# Files: a 10-minute 128 kbit/s CBR stereo file and a lame -V2 VBR file, made with sox and
# lame in a temporary folder. The project is built in build-release (Release at -O2).
set -eu

runs=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for tool in sox lame mpg123 ffmpeg; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRACKMEND_BUILD_GUI=OFF \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTRACKMEND_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target trackmend-cli >/dev/null
cli="$build/trackmend-cli"

# Ten minutes of music-like material: a chord with vibrato over pink noise, in stereo.
sox -n -r 44100 -c 2 -b 16 "$work/source.wav" \
    synth 600 pinknoise vol 0.15 \
    synth 600 sine mix 220-880 synth 600 sine mix 330 synth 600 square mix 110 \
    tremolo 5 40 2>/dev/null
lame --quiet -b 128 "$work/source.wav" "$work/cbr128.mp3"
lame --quiet -V2 "$work/source.wav" "$work/vbr-v2.mp3"

# Best wall-clock time of $runs runs of a command, in seconds.
best() {
    bestTime=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$bestTime" ] || [ "$(echo "$t < $bestTime" | bc -l)" = 1 ]; then
            bestTime=$t
        fi
        i=$((i + 1))
    done
    echo "$bestTime"
}

printf '%-12s %10s %10s %10s %12s %12s\n' file trackmend mpg123 ffmpeg "vs mpg123" "vs ffmpeg"
for file in cbr128 vbr-v2; do
    mp3="$work/$file.mp3"
    ours=$(best "$cli" decode "$mp3")
    mpg=$(best mpg123 -q -s "$mp3")
    ff=$(best ffmpeg -nostdin -v quiet -threads 1 -i "$mp3" -threads 1 -f s16le -y /dev/null)
    printf '%-12s %9.3fs %9.3fs %9.3fs %11.2fx %11.2fx\n' "$file" "$ours" "$mpg" "$ff" \
        "$(echo "$ours / $mpg" | bc -l)" "$(echo "$ours / $ff" | bc -l)"
    # The PCM itself, so that a faster build can be shown to give the same output.
    printf '%-12s pcm md5 %s\n' "$file" "$("$cli" decode "$mp3" | md5sum | cut -d' ' -f1)"
done
echo "ratios are trackmend's time over the peer's: below 1 is faster"
