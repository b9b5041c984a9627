#!/usr/bin/env bash
# sonavexd's virtual sink beside a PipeWire filter-chain sink doing the same kind of work (each
# of eight channels convolved with a 42-tap response per ear and summed, then ten peaking
# filters per ear), in one private PipeWire: per-cycle cost from pw-profiler and the delay
# each adds, at each quantum.
#   bench/pipewire_peer.sh [--before OLD_BUILD_DIR] [--rounds N] [BUILD_DIR] [QUANTUM...]
#   (defaults: build/default; 256 1024 4096; 3 rounds)
# Beside them runs an empty filter-chain sink of the same shape (eight channels in, two out,
# each output only the sum of four inputs): what any sink made of a capture and a playback
# stream costs PipeWire per cycle, whatever it computes. The sink's cost less that of the
# empty one is what its processing costs inside PipeWire, set against frame_bench's figure
# for the same chain (8 channels, 24-bit, surround and equalizer) measured in the same run.
# With --before, the sonavexd of OLD_BUILD_DIR serves a second stand-in headset and is
# measured in the same rounds.
# Cost: 8 s of 7.1 noise played into each sink in turn, our surround and equalizer on, for
# each round, profiled for 6 s of it; the figure is the median over rounds of the median over
# cycles of the run times of the sink's nodes, summed.
# Delay: a click is played into the sink under test while the same player's left channel is
# also linked straight to the headset's right input; the distance between the two clicks in
# the headset's monitor is the sink's added delay, to the sample. Surround is off for it, so
# our chain passes the click through; the peer's responses start with their largest tap.
# Then the latency each sink publishes to its players, and what pactl says.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
before='' rounds=3
while (($#)); do
  case $1 in
    --before) before=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) break ;;
  esac
done
build=${1:-build/default}
shift $(($# > 0 ? 1 : 0))
quanta=("$@")
((${#quanta[@]})) || quanta=(256 1024 4096)
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need pipewire_peer pw-play pw-record pw-link pw-metadata pw-profiler pw-cli sox
bench_pipewire_start pipewire_peer
work=$(mktemp -d)
daemon='' old_daemon='' peer=''
cleanup() {
  for pid in $daemon $old_daemon $peer; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  quillon_pipewire_stop
  if [ -n "${QUILLON_BENCH_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
sink=$QUILLON_HEADSET_SINK
ours=quillon_sonavex.$sink
peer_name=quillon_peer

export XDG_STATE_HOME=$work/state
empty_name=quillon_empty
old_sink=${sink}_before
old=quillon_sonavex.$old_sink

start_daemon() {  # build dir, headset sink, log → pid in $started
  "$1/driver/linux/sonavexd" --device "$2" 2>"$3" &
  started=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/quillon/$2" ] && break; sleep 0.05; done
  "$1/tools/quillonctl" -d "$2" set eq-state 1 >/dev/null
  "$1/tools/quillonctl" -d "$2" set eq-bands 6,-3,2,4,12,-12,5,-1,8,3 >/dev/null
}
start_daemon "$build" "$sink" "$work/sonavexd.log"
daemon=$started
if [ -n "$before" ]; then
  pactl load-module module-null-sink sink_name="$old_sink" channels=2 \
    channel_map=front-left,front-right rate=48000 >/dev/null
  for _ in $(seq 100); do pactl list short sinks | grep -q "	$old_sink	" && break; sleep 0.05; done
  start_daemon "$before" "$old_sink" "$work/sonavexd_before.log"
  old_daemon=$started
fi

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
# chain_module NODE_NAME DESCRIPTION GRAPH: a filter-chain sink of eight channels into the
# headset's two, GRAPH being the inside of its filter.graph.
chain_module() {
  cat <<MODULE
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "$2"
      media.name = "$2"
      filter.graph = {
$3
      }
      capture.props = {
        node.name = "$1"
        media.class = Audio/Sink
        audio.channels = 8
        audio.position = [ FL FR FC LFE RL RR SL SR ]
      }
      playback.props = {
        node.name = "$1.output"
        node.passive = true
        audio.channels = 2
        audio.position = [ FL FR ]
        node.target = "$sink"
        target.object = "$sink"
      }
    }
  }
MODULE
}
peer_graph="        nodes = [
$nodes        ]
        links = [
$links        ]
        inputs = [ $inputs]
        outputs = [ \"eq_L_9:Out\" \"eq_R_9:Out\" ]"
empty_graph='        nodes = [
          { type = builtin name = mix_L label = mixer }
          { type = builtin name = mix_R label = mixer }
        ]
        inputs = [ "mix_L:In 1" "mix_R:In 1" "mix_L:In 2" "mix_R:In 2"
                   "mix_L:In 3" "mix_R:In 3" "mix_L:In 4" "mix_R:In 4" ]
        outputs = [ "mix_L:Out" "mix_R:Out" ]'
cat >"$work/peer.conf" <<CONF
context.properties = { log.level = 2 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-rt flags = [ ifexists nofail ] }
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
$(chain_module "$peer_name" "Filter-chain peer 7.1" "$peer_graph")
$(chain_module "$empty_name" "Empty filter-chain 7.1" "$empty_graph")
]
CONF
pipewire -c "$work/peer.conf" 2>"$work/peer.log" &
peer=$!
for _ in $(seq 100); do pactl list short sinks | grep -q "$empty_name" && break; sleep 0.05; done
pactl list short sinks | grep -q "$ours" || { echo "sonavexd's sink did not appear" >&2; cat "$work/sonavexd.log" >&2; exit 1; }
if [ -n "$before" ] && ! pactl list short sinks | grep -q "$old"; then
  echo "the sink of $before's sonavexd did not appear" >&2; cat "$work/sonavexd_before.log" >&2; exit 1
fi
for name in "$peer_name" "$empty_name"; do
  pactl list short sinks | grep -q "$name" || { echo "the peer did not start" >&2; cat "$work/peer.log" >&2; exit 1; }
done

# A click on the left channel only, 0.5 s into 2 s.
dat "$work/click.wav" 2 96000 1 'n == 24000 ? 0.5 : 0' 16

node_id() { pw-cli ls Node | awk -v n="$1" '/^\tid/{id=$2} $0 ~ "node.name = \""n"\"" {gsub(",","",id); print id}'; }

# shellcheck source=/dev/null
source scripts/click-delay.sh
delay_of() {  # headset sink, target sink name → added frames, or "?" when a click was not found
  local frames
  frames=$(quillon_click_delay "$1" "$2" "$work/click.wav" "$work/rec_$2.wav")
  if [ "$frames" = none ]; then echo "?"; else echo "$frames"; fi
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The nodes' run times summed per cycle, and the median over cycles: a cycle in which the
# virtual machine or another process held the CPU does not move it.
cost_of() {  # profiler log, node ids... → median run time per cycle in µs over the nodes' sum
  local log=$1
  shift
  awk -v ids="$*" '
    BEGIN { n = split(ids, want, " "); for (i = 1; i <= n; i++) mine[want[i]] = 1 }
    { for (i = 13; i + 7 <= NF; i += 8) if ($i in mine && $(i + 6) == 3) { sum[NR] += $(i + 5) } }
    END { for (c in sum) print sum[c] }' "$log" | median
}

frame_ns() {  # build dir → frame_bench's ns per frame for the sink's chain, or "?"
  [ -x "$1/bench/frame_bench" ] || { echo "?"; return; }
  "$1/bench/frame_bench" --benchmark_filter='8ch_24bit_surround_eq$' --benchmark_format=csv \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '/_median"/ { printf "%.1f", $4 / 480 }'
}

"$build/tools/quillon-gen" --layout 7.1 --kind noise --level -18 --seconds 8 "$work/noise.wav" >/dev/null
# Rows: label, sink, headset it plays into, quillonctl of its build (or -).
rows=("ours $ours $sink $build/tools/quillonctl")
[ -n "$before" ] && rows+=("before $old $old_sink $before/tools/quillonctl")
rows+=("empty $empty_name $sink -" "peer $peer_name $sink -")
declare -A ids delay cost
for row in "${rows[@]}"; do
  read -r label name _ _ <<<"$row"
  ids[$label]="$(node_id "$name") $(node_id "$name.output")"
done
declare -A bench_ns
bench_ns[ours]=$(frame_ns "$build")
[ -n "$before" ] && bench_ns[before]=$(frame_ns "$before")

surround() {  # 0|1 on every sonavexd
  for row in "${rows[@]}"; do
    read -r _ _ headset ctl <<<"$row"
    [ "$ctl" = - ] || "$ctl" -d "$headset" set dolby "$1" >/dev/null
  done
}

# pw-profiler follows one driver: while one headset is measured, the other one sleeps.
only_headset() {  # headset sink to keep running, or "" for both
  [ -n "$before" ] || return 0
  for h in "$sink" "$old_sink"; do
    pactl suspend-sink "$h" "$([ -z "$1" ] || [ "$h" = "$1" ] && echo 0 || echo 1)"
  done
}

for q in "${quanta[@]}"; do
  only_headset ""
  pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
  sleep 0.5
  surround 0
  sleep 1  # past the half-second crossfade
  for row in "${rows[@]}"; do
    read -r label name headset _ <<<"$row"
    delay[$label]=$(delay_of "$headset" "$name")
    cost[$label]=""
  done
  surround 1
  sleep 1
  for ((round = 1; round <= rounds; round++)); do
    for row in "${rows[@]}"; do
      read -r label name headset _ <<<"$row"
      only_headset "$headset"
      prof=$work/prof_${q}_${label}_$round.log
      # pw-profiler logs the first driver it sees: start it once the sink runs.
      pw-play --target "$name" "$work/noise.wav" &
      player=$!
      sleep 1
      (cd "$work" && exec pw-profiler -o "$prof" >/dev/null 2>&1) &
      profiler=$!
      sleep 6
      kill -INT "$profiler"
      wait "$profiler" 2>/dev/null
      wait "$player"
      cost[$label]+=" $(cost_of "$prof" ${ids[$label]})"
    done
  done
  echo "quantum $q ($rounds rounds; frame_bench: ${bench_ns[ours]} ns/frame${before:+, before ${bench_ns[before]}})"
  printf '  %-7s %10s %14s %12s %18s %14s\n' sink delay "cost/cycle" "per frame" \
    "less empty sink" "x frame_bench"
  empty=$(median <<<"${cost[empty]}")
  for row in "${rows[@]}"; do
    read -r label _ _ _ <<<"$row"
    c=$(median <<<"${cost[$label]}")
    awk -v label="$label" -v d="${delay[$label]}" -v c="$c" -v e="$empty" -v q="$q" \
      -v f="${bench_ns[$label]:-}" -v spread="${cost[$label]}" 'BEGIN {
        per = c * 1000 / q; over = (c - e) * 1000 / q
        ratio = (f != "" && f != "?" && label != "empty") ? sprintf("%.2f", over / f) : "-"
        printf "  %-7s %7s fr %11.1f us %9.1f ns %18s %14s   (rounds:%s us)\n", label, d, c, per,
          label == "empty" ? "-" : sprintf("%.1f ns", over), ratio, spread }'
  done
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
