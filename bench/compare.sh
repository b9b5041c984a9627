#!/usr/bin/env bash
# Times quillon-render beside ffmpeg and sox doing comparable work on the same generated
# files, every program on one thread, in one run, and prints the ratios.
#
#   bench/compare.sh [--before OLD_BUILD_DIR] [SECONDS] [ROUNDS]
#   (default 240 seconds of audio per file, 5 rounds)
# With --before, the quillon-render of another build (for example one from before a change)
# runs every case too, in the same rounds, and the table gives its times beside ours.
#
# (a) ten single-precision peaking equalizers on stereo 16-bit 48 kHz: ours with surround off
#     and the equalizer on; ffmpeg equalizer x10 (precision=f32); sox equalizer x10.
# (b) 7.1 24-bit 48 kHz to headphones: ours with surround, equalizer and volume; ffmpeg
#     headphone with eight 32-tap impulse responses in the time domain, equalizer x10,
#     volume, 16-bit out (ours keeps the input's 24-bit width). sox has no binaural renderer
#     and sits this one out.
# (c) stereo 16-bit 48 kHz through a surround upmix to headphones: ours with the Pro Logic II
#     decoder, surround and equalizer; ffmpeg surround (stereo to 7.1), headphone as in (b),
#     equalizer x10, 16-bit out.
# ffmpeg gets -threads 1 -filter_threads 1 -filter_complex_threads 1: without the last, a
# filter graph runs on several threads. Each round runs every command once, in turn, so load on
# the machine falls on all alike; each command's median CPU time (user + system) counts, with
# the fastest and slowest round beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
before=
if [ "${1:-}" = --before ]; then
  before=$2/tools/quillon-render
  shift 2
  [ -x "$before" ] || { echo "compare: no $before" >&2; exit 1; }
fi
seconds=${1:-240}
rounds=${2:-5}
bin=build/default/tools
for tool in "$bin/quillon-render" "$bin/quillon-gen"; do
  [ -x "$tool" ] || { echo "compare: build $tool first (cmake --build --preset default)" >&2; exit 1; }
done
for tool in ffmpeg sox; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Band centres and widths of the equalizer; a level L boosts its centre by L/2 dB.
centres=(32 63.83 127.33 253.98 506.63 1010.6 2015.87 4021.14 8021.11 16000)
widths=(0.5 0.5268 0.555 0.5848 0.6162 0.6492 0.684 0.7207 0.7593 0.8)
levels=(6 -3 2 4 12 -12 5 -1 8 3)
ffeq=() soxeq=()
for i in "${!centres[@]}"; do
  gain=$(awk -v l="${levels[$i]}" 'BEGIN { printf "%g", l / 2 }')
  ffeq+=("equalizer=f=${centres[$i]}:t=o:w=${widths[$i]}:g=$gain:precision=f32")
  soxeq+=(equalizer "${centres[$i]}" "${widths[$i]}o" "$gain")
done
ffeq_chain=$(IFS=,; echo "${ffeq[*]}")
eq_levels=$(IFS=,; echo "${levels[*]}")

echo "compare: generating ${seconds} s inputs in $work"
"$bin/quillon-gen" --layout stereo --kind noise --bits 16 --seconds "$seconds" "$work/stereo.wav" >/dev/null
"$bin/quillon-gen" --layout 7.1 --kind noise --bits 24 --seconds "$seconds" "$work/71.wav" >/dev/null
irs=()
for k in 0 1 2 3 4 5 6 7; do
  ffmpeg -hide_banner -loglevel error -f lavfi \
    -i "aevalsrc=exprs=0.6*exp(-n/6)*cos(n*0.$((k + 1)))|0.4*exp(-n/5)*sin(n+$k):s=48000,atrim=end_sample=32" \
    -c:a pcm_f32le -y "$work/ir$k.wav"
  irs+=(-i "$work/ir$k.wav")
done

# cpu CMD...: runs CMD once, prints its user+system time in seconds.
cpu() {
  local times
  if ! times=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>"$work/stderr"; } 2>&1 ); then
    echo "compare: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  awk '{ printf "%.3f", $1 + $2 }' <<<"$times"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# stats T...: median, fastest and slowest of the times.
stats() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END {
  m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
  printf "%.3f %.3f %.3f", m, t[1], t[NR] }'; }

ff=(ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -filter_complex_threads 1)
jobs=(ours_a ff_a sox_a ours_b ff_b ours_c ff_c)
[ -n "$before" ] && jobs+=(before_a before_b before_c)
run_job() {
  local render=$bin/quillon-render
  case $1 in
    before_*) render=$before ;;&
    ours_a | before_a) cpu "$render" --surround off --eq "$eq_levels" "$work/stereo.wav" "$work/$1.wav" ;;
    ff_a) cpu "${ff[@]}" -i "$work/stereo.wav" -af "$ffeq_chain" -c:a pcm_s16le -y "$work/ff_a.wav" ;;
    sox_a) cpu sox "$work/stereo.wav" "$work/sox_a.wav" "${soxeq[@]}" ;;
    ours_b | before_b) cpu "$render" --surround on --eq "$eq_levels" --volume-db -6 \
      "$work/71.wav" "$work/$1.wav" ;;
    ff_b) cpu "${ff[@]}" -i "$work/71.wav" "${irs[@]}" \
      -filter_complex "[0:a][1:a][2:a][3:a][4:a][5:a][6:a][7:a][8:a]headphone=map=FL|FR|FC|LFE|BL|BR|SL|SR:type=time,${ffeq_chain},volume=-6dB" \
      -c:a pcm_s16le -y "$work/ff_b.wav" ;;
    ours_c | before_c) cpu "$render" --surround on --pl2 on --eq "$eq_levels" \
      "$work/stereo.wav" "$work/$1.wav" ;;
    ff_c) cpu "${ff[@]}" -i "$work/stereo.wav" "${irs[@]}" \
      -filter_complex "[0:a]surround=chl_out=7.1[up];[up][1:a][2:a][3:a][4:a][5:a][6:a][7:a][8:a]headphone=map=FL|FR|FC|LFE|BL|BR|SL|SR:type=time,${ffeq_chain}" \
      -c:a pcm_s16le -y "$work/ff_c.wav" ;;
  esac
}

declare -A times
for ((round = 1; round <= rounds; round++)); do
  echo "compare: round $round of $rounds" >&2
  for job in "${jobs[@]}"; do times[$job]+="$(run_job "$job") "; done
done
declare -A median spread
for job in "${jobs[@]}"; do
  read -r m lo hi <<<"$(stats ${times[$job]})"
  median[$job]=$m
  spread[$job]="$lo-$hi"
done

row() {  # job label ours-job
  printf '%-58s %9s %15s %8s\n' "$2" "${median[$1]}" "${spread[$1]}" "$(ratio "${median[$1]}" "${median[$3]}")"
}
printf '\n%-58s %9s %15s %8s\n' "job (${seconds} s of audio, ${rounds} rounds, CPU seconds)" \
  "median" "fastest-slowest" "x ours"
row ours_a "(a) quillon-render: stereo 16-bit, EQ only" ours_a
row ff_a "(a) ffmpeg: 10 x equalizer (f32)" ours_a
row sox_a "(a) sox: 10 x equalizer" ours_a
row ours_b "(b) quillon-render: 7.1 24-bit, surround + EQ + volume" ours_b
row ff_b "(b) ffmpeg: headphone (8 x 32 taps, time) + 10 EQ + volume" ours_b
row ours_c "(c) quillon-render: stereo 16-bit, decoder + surround + EQ" ours_c
row ff_c "(c) ffmpeg: surround to 7.1 + headphone + 10 EQ" ours_c
if [ -n "$before" ]; then
  row before_a "(a) quillon-render of the --before build" ours_a
  row before_b "(b) quillon-render of the --before build" ours_b
  row before_c "(c) quillon-render of the --before build" ours_c
  for case in a b c; do
    cmp -s "$work/ours_$case.wav" "$work/before_$case.wav" && same=same || same=different
    echo "($case) output of the two builds: $same bytes"
  done
fi
printf '\nreal time: ours (a) %sx, ours (b) %sx, ours (c) %sx\n' \
  "$(ratio "$seconds" "${median[ours_a]}")" "$(ratio "$seconds" "${median[ours_b]}")" \
  "$(ratio "$seconds" "${median[ours_c]}")"
