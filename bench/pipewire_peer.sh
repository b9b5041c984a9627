#!/usr/bin/env bash
# sonavexd's virtual sink beside a PipeWire filter-chain sink doing the same kind of work (each
# of eight channels convolved with a 42-tap response per ear and summed, then ten peaking
# filters per ear), in one private PipeWire: per-cycle cost from pw-profiler and the delay
# each adds, at each quantum.
#   bench/pipewire_peer.sh [BUILD_DIR] [QUANTUM...]     (default build/default; 256 1024 4096)
# Cost: 8 s of 7.1 noise played into both sinks at once, our surround and equalizer on; the
# figure is the mean over cycles of the run times of each sink's nodes, summed.
# Delay: a click is played into the sink under test while the same player's left channel is
# also linked straight to the headset's right input; the distance between the two clicks in
# the headset's monitor is the sink's added delay, to the sample. Surround is off for it, so
# our chain passes the click through; the peer's responses start with their largest tap.
# Then the latency each sink publishes to its players, and what pactl says.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
shift $(($# > 0 ? 1 : 0))
quanta=("$@")
((${#quanta[@]})) || quanta=(256 1024 4096)
for tool in pw-play pw-record pw-link pw-metadata pw-profiler pw-cli sox; do
  command -v "$tool" >/dev/null || { echo "pipewire_peer: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
# shellcheck source=/dev/null
source scripts/pipewire-session.sh
quillon_pipewire_start
[ "$QUILLON_PIPEWIRE" = 1 ] || { echo "PipeWire cannot start: $QUILLON_PIPEWIRE_ERROR" >&2; exit 1; }
work=$(mktemp -d)
daemon= peer=
cleanup() {
  for pid in $daemon $peer; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  quillon_pipewire_stop
  rm -rf "$work"
}
trap cleanup EXIT
sink=$QUILLON_HEADSET_SINK
ours=quillon_sonavex.$sink
peer_name=quillon_peer

export XDG_STATE_HOME=$work/state
"$build/driver/linux/sonavexd" --device "$sink" 2>"$work/sonavexd.log" &
daemon=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/quillon/$sink" ] && break; sleep 0.05; done
"$build/tools/quillonctl" -d "$sink" set eq-state 1 >/dev/null
"$build/tools/quillonctl" -d "$sink" set eq-bands 6,-3,2,4,12,-12,5,-1,8,3 >/dev/null

# dat FILE CHANNELS FRAMES SEED EXPR [BITS]: a WAV file whose first channel is EXPR of the
# frame number n (the others silent), made exactly through sox's text format.
dat() {
  awk -v ch="$2" -v frames="$3" -v seed="$4" "BEGIN {
    srand(seed); print \"; Sample Rate 48000\"; print \"; Channels \" ch
    for (n = 0; n < frames; n++) { line = n / 48000 \" \" ($5); for (c = 1; c < ch; c++) line = line \" 0\"; print line } }" |
    sox -t dat - -b "${6:-32}" -e "$([ "${6:-32}" = 16 ] && echo signed || echo floating-point)" "$1"
}

# The peer: responses of 42 taps (our longest ear filter at 48 kHz), largest tap first.
centres=(32 63.83 127.33 253.98 506.63 1010.6 2015.87 4021.14 8021.11 16000)
levels=(6 -3 2 4 12 -12 5 -1 8 3)
channels=(FL FR FC LFE RL RR SL SR)
nodes="" links="" inputs=""
for c in "${!channels[@]}"; do
  ch=${channels[$c]}
  for ear in L R; do
    ir=$work/ir_${ch}_$ear.wav
    dat "$ir" 1 42 "$((c * 2 + ${#ear}))" 'n == 0 ? 0.5 : (rand() - 0.5) * 0.1'
    nodes+="{ type = builtin name = conv_${ch}_$ear label = convolver config = { filename = \"$ir\" } }"$'\n'
    links+="{ output = \"copy_$ch:Out\" input = \"conv_${ch}_$ear:In\" }"$'\n'
    links+="{ output = \"conv_${ch}_$ear:Out\" input = \"mix_$ear:In $((c + 1))\" }"$'\n'
  done
  nodes+="{ type = builtin name = copy_$ch label = copy }"$'\n'
  inputs+="\"copy_$ch:In\" "
done
for ear in L R; do
  nodes+="{ type = builtin name = mix_$ear label = mixer }"$'\n'
  previous=mix_$ear
  for b in "${!centres[@]}"; do
    gain=$(awk -v l="${levels[$b]}" 'BEGIN { printf "%g", l / 2 }')
    nodes+="{ type = builtin name = eq_${ear}_$b label = bq_peaking control = { \"Freq\" = ${centres[$b]} \"Q\" = 2.0 \"Gain\" = $gain } }"$'\n'
    links+="{ output = \"$previous:Out\" input = \"eq_${ear}_$b:In\" }"$'\n'
    previous=eq_${ear}_$b
  done
done
cat >"$work/peer.conf" <<CONF
context.properties = { log.level = 2 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-rt flags = [ ifexists nofail ] }
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Filter-chain peer 7.1"
      media.name = "Filter-chain peer 7.1"
      filter.graph = {
        nodes = [
$nodes        ]
        links = [
$links        ]
        inputs = [ $inputs]
        outputs = [ "eq_L_9:Out" "eq_R_9:Out" ]
      }
      capture.props = {
        node.name = "$peer_name"
        media.class = Audio/Sink
        audio.channels = 8
        audio.position = [ FL FR FC LFE RL RR SL SR ]
      }
      playback.props = {
        node.name = "$peer_name.output"
        node.passive = true
        audio.channels = 2
        audio.position = [ FL FR ]
        node.target = "$sink"
        target.object = "$sink"
      }
    }
  }
]
CONF
pipewire -c "$work/peer.conf" 2>"$work/peer.log" &
peer=$!
for _ in $(seq 100); do pactl list short sinks | grep -q "$peer_name" && break; sleep 0.05; done
pactl list short sinks | grep -q "$ours" || { echo "sonavexd's sink did not appear" >&2; cat "$work/sonavexd.log" >&2; exit 1; }
pactl list short sinks | grep -q "$peer_name" || { echo "the peer did not start" >&2; cat "$work/peer.log" >&2; exit 1; }

# A click on the left channel only, 0.5 s into 2 s.
dat "$work/click.wav" 2 96000 1 'n == 24000 ? 0.5 : 0' 16

node_id() { pw-cli ls Node | awk -v n="$1" '/^\tid/{id=$2} $0 ~ "node.name = \""n"\"" {gsub(",","",id); print id}'; }

# shellcheck source=/dev/null
source scripts/click-delay.sh
delay_of() {  # target sink name → added frames, or "?" when a click was not found
  local frames
  frames=$(quillon_click_delay "$sink" "$1" "$work/click.wav" "$work/rec_$1.wav")
  if [ "$frames" = none ]; then echo "?"; else echo "$frames"; fi
}

cost_of() {  # profiler log, node ids... → mean run time per cycle in µs over the nodes' sum
  local log=$1
  shift
  awk -v ids="$*" '
    BEGIN { n = split(ids, want, " "); for (i = 1; i <= n; i++) mine[want[i]] = 1 }
    { for (i = 13; i + 7 <= NF; i += 8) if ($i in mine && $(i + 6) == 3) { sum[NR] += $(i + 5) } }
    END { for (c in sum) { total += sum[c]; cycles++ }
          if (cycles) printf "%.1f", total / cycles; else print "?" }' "$log"
}

"$build/tools/quillon-gen" --layout 7.1 --kind noise --level -18 --seconds 8 "$work/noise.wav" >/dev/null
ours_ids="$(node_id "$ours") $(node_id "$ours.output")"
peer_ids="$(node_id "$peer_name") $(node_id "$peer_name.output")"
printf '%-8s %14s %14s %16s %16s %12s %12s\n' quantum "delay ours" "delay peer" \
  "cost ours/cycle" "cost peer/cycle" "ours/frame" "peer/frame"
for q in "${quanta[@]}"; do
  pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
  sleep 0.5
  "$build/tools/quillonctl" -d "$sink" set dolby 0 >/dev/null
  sleep 1  # past the half-second crossfade
  d_ours=$(delay_of "$ours")
  d_peer=$(delay_of "$peer_name")
  "$build/tools/quillonctl" -d "$sink" set dolby 1 >/dev/null
  (cd "$work" && exec pw-profiler -o "$work/prof_$q.log" >/dev/null 2>&1) &
  profiler=$!
  pw-play --target "$ours" "$work/noise.wav" &
  p1=$!
  pw-play --target "$peer_name" "$work/noise.wav" &
  p2=$!
  wait $p1 $p2
  kill -INT "$profiler"
  wait "$profiler" 2>/dev/null
  c_ours=$(cost_of "$work/prof_$q.log" $ours_ids)
  c_peer=$(cost_of "$work/prof_$q.log" $peer_ids)
  printf '%-8s %11s fr %11s fr %13s us %13s us %9s ns %9s ns\n' "$q" "$d_ours" "$d_peer" \
    "$c_ours" "$c_peer" \
    "$(awk -v c="$c_ours" -v q="$q" 'BEGIN { printf "%.1f", c * 1000 / q }')" \
    "$(awk -v c="$c_peer" -v q="$q" 'BEGIN { printf "%.1f", c * 1000 / q }')"
done
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
echo
# What players see: the Latency their sink's input ports publish (the headset's, passed on,
# plus what the sink adds). pactl's sink "Latency" is always 0 with this PipeWire's pulse
# server, whatever the ports say; it is shown for comparison.
published() {  # node name -> minimum latency of its first input port, in frames
  local node port
  node=$(node_id "$1")
  port=$(pw-cli ls Port | awk -v node="$node" '/^\tid/ { id = $2; gsub(",", "", id) }
    /node.id = / { n = $3; gsub("\"", "", n) }
    /port.direction = "in"/ { if (n == node && !done) { print id; done = 1 } }')
  pw-cli enum-params "$port" Latency | awk '/direction/ { getline; dir = $2 }
    /minRate/ { getline; if (dir == "0") print $2 }'
}
echo "latency the sinks publish to players (frames): headset $(published "$sink"), ours $(published "$ours"), peer $(published "$peer_name")"
echo "latency pactl reports:"
pactl list sinks | awk '/^\tName:/ { name = $2 } /^\tLatency:/ { print "  " name ": " $0 }'
