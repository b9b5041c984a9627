#!/usr/bin/env bash
# How often sonavexd (and the panel beside it) wakes up: context switches counted by perf
# over SECONDS, in three states on a private PipeWire:
#   virtual   sonavexd --virtual, the panel bound to it, nothing playing
#   idle      sonavexd serving the stand-in headset, the panel bound, nothing playing
#   playing   the same while 7.1 noise plays into the virtual sink at quantum 1024
# A context switch is counted each time a thread blocks, so the count is the number of
# wake-ups (give or take the one in progress). Per-thread counts follow each total.
#   bench/idle_wakeups.sh [BUILD_DIR] [SECONDS] [SONAVEXD]
# SONAVEXD (default BUILD_DIR's) lets two builds of the daemon be compared.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
seconds=${2:-60}
sonavexd=$(realpath "${3:-$build/driver/linux/sonavexd}")
tonedeck=$build/app/tonedeck
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need idle_wakeups perf pw-play pw-metadata
bench_pipewire_start idle_wakeups
work=$(mktemp -d)
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  pids=()
}
trap 'stop_all; quillon_pipewire_stop; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data \
  XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen
mkdir -m 0700 "$XDG_RUNTIME_DIR"
sink=$QUILLON_HEADSET_SINK
"$build/tools/quillon-gen" --layout 7.1 --seconds $((seconds + 20)) --kind noise --level -24 \
  "$work/clip.wav" >/dev/null

# perf's count of context switches of process $1 over $seconds, then its threads' counts
# (threads that never ran left out).
count() {
  perf stat -e context-switches --per-thread -x, -o "$work/perf.$1.csv" -p "$1" -- \
    sleep "$seconds" >/dev/null 2>&1
  awk -F, '$0 !~ /^#/ && NF > 2 && $2 ~ /^[0-9]+$/ {
      total += $2; threads = threads sprintf(" %s=%s", $1, $2) }
    END { printf "%d %s\n", total, threads }' "$work/perf.$1.csv"
}

report() {  # state process pid
  local line total
  line=$(count "$3")
  total=${line%% *}
  awk -v s="$1" -v p="$2" -v n="$total" -v t="$seconds" -v th="${line#* }" \
    'BEGIN { printf "%-8s %-9s %7d wake-ups in %d s = %6.2f/s   (%s)\n", s, p, n, t, n / t, th }'
}

start_daemon() {
  "$sonavexd" "$@" 2>>"$work/sonavexd.log" &
  daemon=$!
  pids+=("$daemon")
  for _ in $(seq 200); do [ -n "$(ls "$XDG_RUNTIME_DIR/quillon" 2>/dev/null | grep -v lock)" ] && break; sleep 0.05; done
}

daemon_sockets() { find "/proc/$daemon/fd" -lname 'socket:*' | wc -l; }

start_panel() {
  panel=
  [ -x "$tonedeck" ] || return 0
  local before
  before=$(daemon_sockets)
  "$tonedeck" --minimized 2>>"$work/tonedeck.log" &
  panel=$!
  pids+=("$panel")
  # Bound: the panel holds a connection to the daemon's socket.
  for _ in $(seq 200); do
    (($(daemon_sockets) > before)) && break
    sleep 0.05
  done
  if (($(daemon_sockets) > before)); then echo "the panel is bound"; else echo "the panel did not bind"; fi
}

# Both processes over the same seconds.
measure() {  # state
  local jobs=()
  report "$1" sonavexd "$daemon" >"$work/report.sonavexd" &
  jobs+=($!)
  if [ -n "$panel" ]; then
    report "$1" tonedeck "$panel" >"$work/report.tonedeck" &
    jobs+=($!)
  fi
  wait "${jobs[@]}"
  cat "$work/report.sonavexd"
  if [ -n "$panel" ]; then cat "$work/report.tonedeck"; fi
}

echo "sonavexd: $sonavexd"
start_daemon --virtual
start_panel
sleep 3
measure virtual
stop_all

start_daemon --device "$sink"
start_panel
# Long enough for the session manager to suspend what nothing plays into.
sleep 8
measure idle

pw-metadata -n settings 0 clock.force-quantum 1024 >/dev/null
pw-play --target "quillon_sonavex.$sink" "$work/clip.wav" &
player=$!
sleep 3
measure playing
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
stop_all
grep -v '^$' "$work/sonavexd.log" | sed 's/^/  log: /' | tail -n 5
