#!/usr/bin/env bash
# The microphone check's added delay, microphone to ear, in a private PipeWire: a stand-in
# headset (null sink) with a virtual microphone on the same bus path, sonavexd serving the
# headset and `quillonctl monitor` holding the check on.
#   bench/mic_check_latency.sh [BUILD_DIR] [QUANTUM...]
# (default build/default and the server's default quantum; a QUANTUM forces that one.)
# Delay: a click is played into the microphone while the same player is also linked straight
# to the headset's right input. In the headset's monitor the left channel carries the click
# through the microphone, the check's loopback and sonavexd's sink, the right one the click
# itself first: the distance between their onsets is the delay the check adds, to the sample.
# The same is measured for sonavexd's sink alone (the click played into it), so the loopback's
# own share shows. Xruns: pw-profiler over 10 s of a tone through the check counts the cycles
# in which a node of the path did not finish (what pw-top shows as ERR).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
shift $(($# > 0 ? 1 : 0))
quanta=("$@")
((${#quanta[@]})) || quanta=(default)
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need mic_check_latency pw-play pw-record pw-link pw-cli pw-metadata pw-profiler sox awk
bench_pipewire_start mic_check_latency
work=$(mktemp -d)
daemon= monitor=
cleanup() {
  for pid in $monitor $daemon; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  quillon_pipewire_stop
  rm -rf "$work"
}
trap cleanup EXIT

headset=qbench_headset
mic=qbench_headset_mic
ours=quillon_sonavex.$headset
pactl load-module module-null-sink sink_name=$headset channels=2 \
  channel_map=front-left,front-right rate=48000 \
  sink_properties="device.description=Bench-Headset device.bus-path=bench:headset" >/dev/null
pactl load-module module-null-sink sink_name=$mic channels=1 channel_map=mono rate=48000 \
  sink_properties="media.class=Audio/Source/Virtual device.description=Bench-Microphone device.bus-path=bench:headset" >/dev/null
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
"$build/driver/linux/sonavexd" --device $headset 2>"$work/sonavexd.log" &
daemon=$!
for _ in $(seq 200); do pactl list short sinks | grep -q "$ours" && break; sleep 0.05; done
pactl list short sinks | grep -q "$ours" || { echo "sonavexd's sink did not appear" >&2; cat "$work/sonavexd.log" >&2; exit 1; }
"$build/tools/quillonctl" -d $headset set volume 100 >/dev/null

# A click on the left channel at 0.5 s of 2 s; a tone for the xrun count.
awk 'BEGIN { print "; Sample Rate 48000"; print "; Channels 2"
  for (n = 0; n < 96000; n++) print n / 48000, (n == 24000 ? 0.5 : 0), 0 }' |
  sox -t dat - -b 16 -e signed "$work/click.wav"
"$build/tools/quillon-gen" --layout mono --kind tones --seconds 12 "$work/tone.wav" >/dev/null

# play FILE PORT: plays the mono FILE unlinked, then links it to PORT.
play() {
  pw-play --target 0 --properties node.name=qbench_player "$1" &
  player=$!
  for _ in $(seq 100); do pw-link -o 2>/dev/null | grep -q "^qbench_player:" && break; sleep 0.01; done
  pw-link qbench_player:output_MONO "$2"
}

# shellcheck source=/dev/null
source scripts/click-delay.sh
delay_of() {  # sink, or 0 and an input port → frames the path adds, or "?"
  local frames
  frames=$(quillon_click_delay $headset "$1" "$work/click.wav" "$work/rec.wav" "${2:-}")
  [[ $frames =~ ^-?[0-9]+$ ]] && echo "$frames" || echo "?"
}

node_id() { pw-cli ls Node | awk -v n="$1" '/^\tid/{id=$2} $0 ~ "node.name = \""n"\"" {gsub(",","",id); print id}'; }

# Cycles in the profiler log in which a node of the path took part without finishing (per
# node, as name:count), of all cycles in which the path ran; and the mean period in frames.
xruns_of() {
  local log=$1
  shift
  awk -v nodes="$*" '
    BEGIN { n = split(nodes, pair, " ")
            for (i = 1; i <= n; i++) { split(pair[i], p, "="); name[p[2]] = p[1] } }
    { seen = 0
      for (i = 5; i + 7 <= NF; i += 8) if ($i in name) { seen = 1; if ($(i + 6) != 3) late[$i]++ }
      if (seen) { cycles++; period += $4 } }
    END { if (!cycles) { print "no cycles seen"; exit }
          total = 0; detail = ""
          for (id in late) { total += late[id]; detail = detail " " name[id] ":" late[id] }
          printf "%d in %d cycles%s, period %.0f frames", total, cycles,
                 total ? " (" substr(detail, 2) ")" : "", period / cycles * 48 / 1000 }' "$log"
}

# xruns_with PORT: plays the tone into PORT for 12 s under pw-profiler; what xruns_of says.
xruns_with() {
  local ids="" label node
  for label in mic=$mic loop-in=input.quillon.microphone-check \
    loop-out=output.quillon.microphone-check sink=$ours sink-out=$ours.output headset=$headset; do
    node=$(node_id "${label#*=}")
    [ -n "$node" ] && ids+=" ${label%%=*}=$node"
  done
  (cd "$work" && exec pw-profiler -o "$work/prof.log" >/dev/null 2>&1) &
  local profiler=$!
  play "$work/tone.wav" "$1"
  wait "$player"
  kill -INT "$profiler"
  wait "$profiler" 2>/dev/null
  xruns_of "$work/prof.log" $ids
}

# The same machine without the check, at the quantum the check asks for: the xruns the path
# has anyway.
pw-metadata -n settings 0 clock.force-quantum 256 >/dev/null
sleep 0.5
echo "without the check, tone into sonavexd's sink at quantum 256: $(xruns_with "$ours:playback_FL")"

"$build/tools/quillonctl" -d $headset monitor >"$work/monitor.log" 2>&1 &
monitor=$!
for _ in $(seq 200); do pw-cli ls Node | grep -q 'output.quillon.microphone-check' && break; sleep 0.05; done
pw-cli ls Node | grep -q 'output.quillon.microphone-check' ||
  { echo "the microphone check did not start" >&2; cat "$work/monitor.log" >&2; exit 1; }

printf '%-10s %12s %16s %14s %10s   %s\n' quantum "mic to ear" "sonavexd alone" "loopback own" \
  "ms (48k)" "unfinished node cycles (xruns) over 12 s"
for q in "${quanta[@]}"; do
  if [ "$q" = default ]; then
    pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
  else
    pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
  fi
  sleep 0.5
  total=$(delay_of 0 "$mic:input_MONO")
  sink=$(delay_of "$ours")
  own="?"
  [[ $total =~ ^-?[0-9]+$ && $sink =~ ^-?[0-9]+$ ]] && own=$((total - sink))
  ms="?"
  [[ $total =~ ^-?[0-9]+$ ]] && ms=$(awk -v f="$total" 'BEGIN { printf "%.2f", f / 48 }')
  printf '%-10s %9s fr %13s fr %11s fr %10s   %s\n' "$q" "$total" "$sink" "$own" "$ms" \
    "$(xruns_with "$mic:input_MONO")"
done
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
