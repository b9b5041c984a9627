#!/usr/bin/env bash
# Real-time check of sonavexd on a private PipeWire: 60 s of 7.1 noise through the virtual
# sink while a client changes settings 50 times a second; PipeWire's profiler tells whether
# our two nodes (the virtual sink and its output) ever missed a cycle.
#   bench/sonavexd_xrun.sh [BUILD_DIR] [SECONDS] [CHANGES_PER_SECOND]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
seconds=${2:-60}
rate=${3:-50}
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_pipewire_start sonavexd_xrun
work=$(mktemp -d)
daemon=
trap '[ -n "$daemon" ] && kill $daemon 2>/dev/null && wait $daemon; quillon_pipewire_stop; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
mkdir -m 0700 "$XDG_RUNTIME_DIR"
sink=$QUILLON_HEADSET_SINK

"$build/driver/linux/sonavexd" --device "$sink" 2>"$work/sonavexd.log" &
daemon=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/quillon/$sink" ] && break; sleep 0.05; done
sleep 0.5
node_id() { pw-cli ls Node | awk -v n="$1" '/^\tid/{id=$2} $0 ~ "node.name = \""n"\"" {gsub(",","",id); print id}'; }
ours="$(node_id "quillon_sonavex.$sink") $(node_id "quillon_sonavex.$sink.output")"
echo "our nodes: $ours"

"$build/tools/quillon-gen" --layout 7.1 --seconds "$seconds" --kind noise --level -18 \
  "$work/clip.wav" >/dev/null
(cd "$work" && exec pw-profiler -o "$work/profiler.log" >/dev/null 2>&1) &
profiler=$!
"$build/driver/linux/socket_probe" churn "$XDG_RUNTIME_DIR/quillon/$sink" "$seconds" "$rate" &
churn=$!
pw-play --target "quillon_sonavex.$sink" "$work/clip.wav"
wait "$churn"
kill -INT "$profiler"
wait "$profiler" 2>/dev/null
kill "$daemon"
wait "$daemon"
daemon=
cat "$work/sonavexd.log"

# Each profiler line: clock fields, the driver, then 8 fields per follower:
# id, signal, awake, finish, scheduling delay, run time, status (3 = finished), xruns.
awk -v ours="$ours" '
  BEGIN { n = split(ours, ids, " "); for (i = 1; i <= n; i++) mine[ids[i]] = 1 }
  {
    cycles++
    for (i = 13; i + 7 <= NF; i += 8) {
      if (!($i in mine)) continue
      if (!($i in first)) first[$i] = cycles
      last[$i] = cycles
      seen[$i]++
      if ($(i + 6) != 3) late[$i] = late[$i] " " cycles
      if ($(i + 7) > xruns[$i]) xruns[$i] = $(i + 7)
      if ($(i + 5) > worst[$i]) worst[$i] = $(i + 5)
    }
  }
  END {
    printf "profiler cycles: %d\n", cycles
    bad = 0
    for (id in seen) {
      # A node joining or leaving the graph is not finished in its first or last cycle.
      m = split(late[id], at, " "); inner = 0
      for (k = 1; k <= m; k++) if (at[k] > first[id] + 1 && at[k] < last[id] - 1) inner++
      printf "node %s: %d cycles, not finished in time in cycles [%s ] (%d inside the run), xrun count %d, longest run %d us\n",
        id, seen[id], late[id], inner, xruns[id] + 0, worst[id]
      bad += inner + xruns[id]
    }
    exit bad > 0
  }' "$work/profiler.log"
