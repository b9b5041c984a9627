#!/usr/bin/env bash
# Levels of the processing chain, offline through quillon-render (the same chain the sink
# runs): BS.1770 integrated loudness of pink noise with surround off and on, per layout
# and per speaker, and how often 7.1 tones clip against the downmix's listed gains.
#   bench/levels.sh [BUILD_DIR]        (default build/default)
# Layouts are measured in their own channel mask and, as the 7.1 sink hands them to the
# chain, inside 0x63F with the missing channels silent. The surround figure leaves out the
# first second (the renderer starts the virtualizer's room empty).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
gen=$build/tools/quillon-gen render=$build/tools/quillon-render meter=$build/tools/quillon-loudness
for tool in "$gen" "$render" "$meter"; do
  [ -x "$tool" ] || { echo "levels: $tool is missing (build quillon-gen, quillon-render, quillon-loudness)" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "levels: sox is missing (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lufs() { "$meter" "$@" | awk '{print $2}'; }
# on/off FILE MASK: "off on difference" for a clip rendered with the given input mask
on_off() {
  "$render" --mask "$2" "$1" "$work/off.wav" >/dev/null
  "$render" --mask "$2" --surround on "$1" "$work/on.wav" >/dev/null
  local off on
  off=$(lufs "$work/off.wav")
  on=$(lufs --from 1 "$work/on.wav")
  printf '%8s %8s %+6.2f' "$off" "$on" "$(awk -v a="$on" -v b="$off" 'BEGIN { print a - b }')"
}

echo "Loudness of pink noise (-12 dBFS peaks, 10 s), LUFS: surround off, on, difference"
for layout in stereo 5.1 7.1; do
  "$gen" --layout "$layout" --kind pink --level -12 --seconds 10 "$work/$layout.wav" >/dev/null
  mask=$(case $layout in stereo) echo 0x3 ;; 5.1) echo 0x3F ;; 7.1) echo 0x63F ;; esac)
  printf '  %-7s %-30s %s\n' "$layout" "in its own layout ($mask)" "$(on_off "$work/$layout.wav" "$mask")"
  if [ "$layout" != 7.1 ]; then
    # The same channels at their places in the 7.1 sink's eight.
    remix=$(case $layout in stereo) echo "1 2 0 0 0 0 0 0" ;; 5.1) echo "1 2 3 4 5 6 0 0" ;; esac)
    sox "$work/$layout.wav" -b 16 "$work/$layout-in-8.wav" remix $remix 2>/dev/null
    printf '  %-7s %-30s %s\n' "$layout" "inside the 7.1 sink (0x63F)" "$(on_off "$work/$layout-in-8.wav" 0x63F)"
  fi
done

echo
echo "Per speaker of the 7.1 sink (pink noise on that channel alone)"
"$gen" --layout mono --kind pink --level -12 --seconds 10 "$work/mono.wav" >/dev/null
names=(FL FR FC LFE RL RR SL SR)
for i in 0 2 3 4 6; do
  remix=""
  for j in 0 1 2 3 4 5 6 7; do if [ "$j" = "$i" ]; then remix+=" 1"; else remix+=" 0"; fi; done
  sox "$work/mono.wav" -b 16 "$work/one.wav" remix $remix 2>/dev/null
  printf '  %-38s %s\n' "${names[$i]}" "$(on_off "$work/one.wav" 0x63F)"
done

# Samples at full scale in a 16-bit rendering, per output channel.
clipped() {
  sox "$1" -t dat - 2>/dev/null | awk '
    /^;/ { next }
    { if ($2 >= 0.99996 || $2 <= -1) l++; if ($3 >= 0.99996 || $3 <= -1) r++ }
    END { printf "%6d %6d", l, r }'
}
echo
echo "7.1 tones (a pitch per channel, 2 s): clipped samples left, right"
for level in -24 -12 0; do
  "$gen" --layout 7.1 --kind tones --level "$level" --seconds 2 "$work/tones.wav" >/dev/null
  "$render" "$work/tones.wav" "$work/t-off.wav" >/dev/null
  "$render" --surround on "$work/tones.wav" "$work/t-on.wav" >/dev/null
  printf '  %4s dBFS per channel: off %s   on %s\n' "$level" "$(clipped "$work/t-off.wav")" \
    "$(clipped "$work/t-on.wav")"
done
awk 'BEGIN {
  sum = 1 + 0.707 + 2 * 0.707106781 * 0.871 + 2 * 0.707106781 * 0.49 + 1
  printf "  listed 7.1 downmix: an ear sums FL 1 + FC 0.707 + 2 x 0.616 + 2 x 0.346 + LFE 1 = %.3f\n", sum
  printf "  of the channels, so equal peaks in phase clip above %.1f dBFS per channel\n", -20 * log(sum) / log(10)
}'
