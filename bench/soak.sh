#!/usr/bin/env bash
# Soak test: the suite under the desktop's usual churn for MINUTES, on a private PipeWire.
#   bench/soak.sh MINUTES [BUILD_DIR]
#
# Two stand-in headsets (null sinks) served by one sonavexd; the panel on Xvfb, bound to the
# first; `quillonctl watch` on the first as a second client. Meanwhile:
#   - 7.1 noise plays into the first virtual sink and stereo noise into the second;
#   - every setting is changed in random order, through quillonctl and through the panel
#     (clicks sent with xdotool);
#   - PipeWire (with its session manager and pulse server) restarts every SOAK_RESTART_MIN
#     minutes (default 5);
#   - the second headset is unplugged and plugged again (its sink unloaded and loaded);
#   - sonavexd is killed with SIGKILL once, half-way, and started again.
# It reports, per process: resident memory (RSS and its anonymous part, RssAnon) and
# descriptors at the start (after a minute's warm-up) and at the end, and the growth per hour;
# the driver changes quillonctl made and the events the watching client received for them;
# settings lost across each restart; dropped cycles. Run it on an optimised build without
# sanitizers (the default BUILD_DIR): ASan's quarantine grows memory by design. The last line
# is the verdict.
#
# Settings that must outlive sonavexd's own restart: SOAK_PERSISTENT, a list of setting names
# or "all" (the default: the daemon keeps every setting in its state file).
# Settings must always outlive PipeWire restarts and replugs, which the daemon rides out.
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: bench/soak.sh MINUTES [BUILD_DIR]}
build=$(realpath "${2:-build/default}")
restart_every=$((${SOAK_RESTART_MIN:-5} * 60))
persistent=${SOAK_PERSISTENT:-all}
for program in driver/linux/sonavexd tools/quillonctl app/tonedeck tools/quillon-gen; do
  [ -x "$build/$program" ] || { echo "soak: $build/$program is not built"; exit 1; }
done
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need soak Xvfb xdotool pw-play pactl
bench_pipewire_start soak
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-soak.XXXXXX")
echo "soak: $minutes minutes, working in $work"
# The daemon and the tools run from copies, so a rebuild during the run changes nothing (the
# panel needs the files beside it).
mkdir "$work/bin"
cp "$build/driver/linux/sonavexd" "$build/tools/quillonctl" "$build/tools/quillon-gen" "$work/bin/"
sonavexd=$work/bin/sonavexd ctl=$work/bin/quillonctl gen=$work/bin/quillon-gen
tonedeck=$build/app/tonedeck
export XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
first=$QUILLON_HEADSET_SINK
second=${first}_2
sockets=$XDG_RUNTIME_DIR/quillon

daemon= panel= watcher= xvfb= players=()
cleanup() {
  local p
  for p in "${players[@]}" $watcher $panel $daemon $xvfb; do kill "$p" 2>/dev/null; done
  for p in "${players[@]}" $watcher $panel $daemon $xvfb; do wait "$p" 2>/dev/null; done
  quillon_pipewire_stop
}
trap cleanup EXIT

log() { echo "soak: $(date -u +%H:%M:%S) $*" | tee -a "$work/events.log"; }

# ---- the pieces ---------------------------------------------------------------------------

plug_second() {
  second_module=$(pactl load-module module-null-sink sink_name="$second" \
    sink_properties=device.description=Test-Headset-2 channels=2 \
    channel_map=front-left,front-right rate=48000)
}
unplug_second() { pactl unload-module "$second_module"; }

start_daemon() {
  nice "$sonavexd" --device "$first" --device "$second" 2>>"$work/sonavexd.log" &
  daemon=$!
}

served() { [ -S "$sockets/$1" ] && "$ctl" -d "$sockets/$1" get speakers >/dev/null 2>&1; }

# Waits until both headsets are served again and the panel had time to bind and apply its
# settings document.
wait_served() {
  local tries=400
  until served "$first" && served "$second"; do
    ((tries-- > 0)) || { log "headsets not served again within 20 s"; return 1; }
    sleep 0.05
  done
  sleep 3
}

start_panel() {
  nice "$tonedeck" 2>>"$work/tonedeck.log" &
  panel=$!
}

# The second client: one watch at a time, started again whenever the socket goes away.
start_watcher() {
  (
    while :; do
      "$ctl" -d "$sockets/$first" watch >>"$work/watch.log" 2>>"$work/watch.err"
      sleep 0.2
    done
  ) &
  watcher=$!
}

start_players() {
  "$gen" --layout 7.1 --seconds 30 --kind noise --level -30 "$work/7.1.wav" >/dev/null
  "$gen" --layout stereo --seconds 30 --kind noise --level -30 \
    "$work/stereo.wav" >/dev/null
  local sink clip
  for pair in "$first:7.1" "$second:stereo"; do
    sink=${pair%%:*} clip=${pair#*:}
    (while :; do pw-play --target "quillon_sonavex.$sink" "$work/$clip.wav" >/dev/null 2>&1; sleep 0.5; done) &
    players+=($!)
  done
}

# ---- settings -----------------------------------------------------------------------------

driver_settings=(eq-state eq-bands dolby pl2 pl2-settings pl2-auto speakers)
endpoint_settings=(volume mute mic-volume mic-mute)

get() { "$ctl" -d "$sockets/$1" get "${@:2}" 2>/dev/null; }

# "setting=value" lines of every setting of headset $1 (those it has).
snapshot() {
  local s v
  for s in "${driver_settings[@]}" "${endpoint_settings[@]}"; do
    v=$(get "$1" "$s") && echo "$s=$v"
  done
}

# Settings of snapshot $1 whose value differs in snapshot $2, restricted to list $3 ("all":
# every one), each as "name=before->after" ("none" when it could not be read after).
lost_settings() {
  local line name after
  while IFS= read -r line; do
    name=${line%%=*}
    [ "$3" = all ] || [[ " $3 " == *" $name "* ]] || continue
    grep -qxF "$line" "$2" && continue
    after=$(grep -m 1 "^$name=" "$2") && after=${after#*=} || after=none
    echo "$line->$after"
  done <"$1"
}

rand() { echo $((RANDOM % $1)); }
flag_other() { [ "$(get "$1" "$2")" = 1 ] && echo 0 || echo 1; }
random_bands() {
  local b out=
  for b in $(seq 10); do out+="${out:+,}$(($(rand 25) - 12))"; done
  echo "$out"
}

# A new value for setting $2 of headset $1, different from the current one.
new_value() {
  local now value
  now=$(get "$1" "$2")
  for _ in 1 2 3 4 5; do
    case $2 in
      eq-state | dolby | pl2 | pl2-auto | mute | mic-mute) value=$(flag_other "$1" "$2") ;;
      eq-bands) value=$(random_bands) ;;
      eq-band)
        local band=$(rand 10)
        now=$(get "$1" eq-band "$band")
        value=$(($(rand 25) - 12))
        [ "$value" != "$now" ] && { echo "$band $value"; return; }
        continue
        ;;
      pl2-settings) value="$(rand 3),$(rand 2),$(rand 8),$(rand 2),$(rand 2),$(rand 2),$(rand 2)" ;;
      speakers) value=$(printf '%s\n' 0x3 0x3F 0x60F 0xFF 0x63F | shuf -n 1) ;;
      volume | mic-volume) value=$((10 + $(rand 90))) ;;
    esac
    [ "$value" != "$now" ] && break
  done
  echo "$value"
}

events_now() { grep -cvE '^\s*$|ChannelMaskChanged|Clipping' "$work/watch.log" 2>/dev/null || true; }

ctl_changes=0 ctl_events=0 ctl_missing=0 ctl_extra=0 endpoint_changes=0 ctl_failed=0
panel_actions=0 panel_events=0

ctl_change() {  # headset
  local all=("${driver_settings[@]}" eq-band volume mute)
  local setting=${all[$(rand ${#all[@]})]} value before after waited=0
  value=$(new_value "$1" "$setting")
  before=$(events_now)
  # shellcheck disable=SC2086
  if ! "$ctl" -d "$sockets/$1" set "$setting" $value >/dev/null 2>>"$work/ctl.err"; then
    ctl_failed=$((ctl_failed + 1))
    return
  fi
  case $setting in volume | mute) endpoint_changes=$((endpoint_changes + 1)); return ;; esac
  [ "$1" = "$first" ] || return
  ctl_changes=$((ctl_changes + 1))
  # The watcher hears of it within a moment; a second more catches extra events.
  while (($(events_now) == before && waited < 40)); do sleep 0.05; waited=$((waited + 1)); done
  sleep 0.3
  after=$(events_now)
  ctl_events=$((ctl_events + after - before))
  if ((after == before)); then
    ctl_missing=$((ctl_missing + 1))
    log "no event for set $setting $value"
  elif ((after > before + 1)); then
    # What else came: the panel's own answers to the change (a layout it sets for a
    # speaker configuration, say), or a lost event's stand-in.
    ctl_extra=$((ctl_extra + after - before - 1))
    grep -vE '^\s*$|ChannelMaskChanged|Clipping' "$work/watch.log" | tail -n $((after - before)) |
      awk -v s="$setting" '{ print "after set " s ": " $3 }' >>"$work/extra.log"
  fi
}

# Clicks on the panel's window (794 x 636 at 0,0; Xvfb has no window manager): an equalizer
# band's track, the surround button, the source type, the volume track, the profile list,
# Reset. Escape closes whatever opened.
panel_action() {
  local window before x y
  window=$(xdotool search --pid "$panel" --onlyvisible --name 'Control Panel' 2>/dev/null | head -n 1)
  [ -n "$window" ] || return
  before=$(events_now)
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1 2>/dev/null; }
  case $(rand 6) in
    0 | 1) click $((375 + $(rand 10) * 32)) $((366 + $(rand 126))) ;;  # an equalizer band
    2) click 133 116 ;;                                                 # surround on or off
    3) click 645 147; sleep 0.3; xdotool key "$(shuf -n 1 -e Up Down)" Return 2>/dev/null ;;
    4) click 76 $((329 + $(rand 132))) ;;                                # volume
    5) if (($(rand 2))); then click 692 328; else
         click 397 328; sleep 0.3; xdotool key "$(shuf -n 1 -e Up Down)" Return 2>/dev/null
       fi ;;
  esac
  sleep 0.5
  xdotool key Escape 2>/dev/null
  panel_actions=$((panel_actions + 1))
  panel_events=$((panel_events + $(events_now) - before))
}

# ---- resources ----------------------------------------------------------------------------

# time,process,pid,rss_kb,fds,anon_kb for our processes and the audio servers. RssAnon is
# the process's own heap and stacks: what a leak grows, without the shared libraries and
# files that RSS also counts as they are paged in.
sample() {
  local t=$SECONDS name pid rss anon fds
  for name in sonavexd tonedeck pipewire wireplumber pipewire-pulse; do
    case $name in
      sonavexd) pid=$daemon ;;
      tonedeck) pid=$panel ;;
      *) pid=$(cat "$QUILLON_PW_DIR/$name.pid" 2>/dev/null) ;;
    esac
    [ -n "$pid" ] && [ -r "/proc/$pid/status" ] || continue
    read -r rss anon < <(awk '/^VmRSS/ { r = $2 } /^RssAnon/ { a = $2 } END { print r, a }' \
      "/proc/$pid/status")
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    echo "$t,$name,$pid,$rss,$fds,$anon" >>"$work/samples.csv"
  done
}

# ---- restarts -----------------------------------------------------------------------------

restarts=0 lost_total=0 unexpected=()

# sonavexd and the panel are started again when they end on their own, as the user unit
# and the session would; each time is reported.
restart_if_ended() {  # name pid start-command; true when it started it again
  kill -0 "$2" 2>/dev/null && return 1
  wait "$2"
  local status=$?
  unexpected+=("$1 ended with status $status")
  log "$1 ended with status $status; starting it again"
  $3
}
supervise() {
  if restart_if_ended sonavexd "$daemon" start_daemon; then wait_served; fi
  restart_if_ended tonedeck "$panel" start_panel || true
}
declare -a restart_lines=()

# Runs "$2" (a disruption) between two snapshots of both headsets; $1 names it, $3 is the
# list of settings that must come back.
disrupt() {
  local name=$1 action=$2 list=$3 h lost count=0 which=
  for h in "$first" "$second"; do snapshot "$h" >"$work/before.$h"; done
  log "$name"
  $action
  wait_served
  for h in "$first" "$second"; do
    snapshot "$h" >"$work/after.$h"
    lost=$(lost_settings "$work/before.$h" "$work/after.$h" "$list")
    if [ -n "$lost" ]; then
      count=$((count + $(echo "$lost" | wc -l)))
      which+=" $h:$(echo $lost | tr ' ' ',')"
    fi
  done
  restarts=$((restarts + 1))
  lost_total=$((lost_total + count))
  restart_lines+=("$(printf '%-28s lost %d%s' "$name" "$count" "${which:+ ($which )}")")
  log "$name: $count settings lost$which"
}

restart_pipewire() {
  quillon_pipewire_stop_servers
  sleep 1
  quillon_pipewire_start_servers
  plug_second
}
replug_second() {
  unplug_second
  sleep 3
  plug_second
}
kill_daemon() {
  kill -KILL "$daemon"
  wait "$daemon" 2>/dev/null
  echo "sonavexd: killed with SIGKILL" >>"$work/sonavexd.log"
  start_daemon
}

# ---- run ----------------------------------------------------------------------------------

# An X server of our own: it picks a free display and writes its number once it accepts
# clients, and never resets, so the panel's restarts do not take the server's state with them.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$work/displayfd" \
  >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r -t 20 display <"$work/displayfd"
[ -n "$display" ] || { echo "soak: Xvfb did not start (see $work/xvfb.log)"; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb

plug_second
start_daemon
wait_served || exit 1
start_panel
start_watcher
start_players
sleep "${SOAK_WARMUP:-60}"  # warm-up: what the processes hold after it is the baseline
sample
started=$SECONDS
end=$((started + minutes * 60))
next_restart=$((started + restart_every))
replug_at=$((started + minutes * 60 / 4))
kill_at=$((started + minutes * 60 / 2))
next_sample=$((started + 30))
log "running until $(date -u -d "+$((end - SECONDS)) seconds" +%H:%M:%S)"
while ((SECONDS < end)); do
  supervise
  if ((SECONDS >= next_restart && SECONDS < end - 60)); then
    disrupt "PipeWire restart" restart_pipewire all
    next_restart=$((SECONDS + restart_every))
  elif ((replug_at > 0 && SECONDS >= replug_at)); then
    disrupt "second headset replugged" replug_second all
    replug_at=0
  elif ((kill_at > 0 && SECONDS >= kill_at)); then
    disrupt "sonavexd SIGKILL and start" kill_daemon "$persistent"
    kill_at=0
  fi
  case $(rand 10) in
    0 | 1 | 2) panel_action ;;
    3) ctl_change "$second" ;;
    *) ctl_change "$first" ;;
  esac
  if ((SECONDS >= next_sample)); then
    sample
    next_sample=$((SECONDS + 30))
  fi
  sleep 0.$((2 + $(rand 6)))
done
sample
elapsed=$((SECONDS - started))

# A graceful stop: the daemon reports its dropped cycles as it parks the headsets.
kill "$daemon"
wait "$daemon" 2>/dev/null
daemon=

# ---- report -------------------------------------------------------------------------------
echo
echo "=== soak: $((elapsed / 60)) min $((elapsed % 60)) s, $restarts restarts"
echo "process          start RSS    end RSS  RSS/hour    start anon   end anon anon/hour  start fds  end fds  fds/hour  instances"
# Start: the first sample; end: the last. Growth per hour over the longest-lived instance of
# each process (PipeWire's restart, sonavexd once), from a minute after it started, when it
# spans at least five minutes. The verdict takes anonymous memory (RssAnon), which is what a
# leak grows; RSS also counts shared pages as they are first touched. Descriptors come and
# go with the links, streams and clients of the moment (sonavexd's swing by twenty between
# two samples), so their growth is that of the floor: the fewest held in the last third of
# the span against the fewest in the first third. A leak raises the floor; one sample taken
# mid-rebuild does not.
awk -F, '
  { key = $2 SUBSEP $3
    if (!(key in t0)) { t0[key] = $1; n[$2]++; inst[$2, n[$2]] = $3 }
    if ($1 - t0[key] >= 60 && !((key) in w0)) { w0[key] = $1; wr[key] = $4; wf[key] = $5; wa[key] = $6 }
    t1[key] = $1; r1[key] = $4; f1[key] = $5; a1[key] = $6
    samples[key]++; st[key, samples[key]] = $1; sf[key, samples[key]] = $5
    if (!($2 in first)) { first[$2] = $0; order[++names] = $2 }
    last[$2] = $0 }
  END {
    for (i = 1; i <= names; i++) {
      p = order[i]; split(first[p], a, ","); split(last[p], z, ",")
      best = ""; span = 0
      for (k = 1; k <= n[p]; k++) {
        key = p SUBSEP inst[p, k]
        if ((key in w0) && t1[key] - w0[key] > span) { span = t1[key] - w0[key]; best = key }
      }
      if (span >= 300) {
        rg = sprintf("%+7.2f MB", (r1[best] - wr[best]) * 3600 / span / 1024)
        ag = sprintf("%+7.2f MB", (a1[best] - wa[best]) * 3600 / span / 1024)
        early = -1; late = -1
        for (s = 1; s <= samples[best]; s++) {
          t = st[best, s]; f = sf[best, s]
          if (t < w0[best]) continue
          if (t <= w0[best] + span / 3 && (early < 0 || f < early)) early = f
          if (t >= t1[best] - span / 3 && (late < 0 || f < late)) late = f
        }
        fg = sprintf("%+8.1f", (late - early) * 3600 / span)
        if (p == "sonavexd" || p == "tonedeck") {
          if ((a1[best] - wa[best]) * 3600 / span / 1024 > 10) bad++
          if (late > early) bad++
        }
      } else { rg = "     n/a  "; ag = "     n/a  "; fg = "     n/a" }
      printf "%-15s %7.1f MB %7.1f MB %s %10.1f MB %7.1f MB %s %9d %8d %s %6d\n", p, a[4] / 1024, z[4] / 1024, rg, a[6] / 1024, z[6] / 1024, ag, a[5], z[5], fg, n[p]
    }
    exit bad > 0
  }' "$work/samples.csv"
resources_ok=$?
echo
echo "driver changes by quillonctl on $first: $ctl_changes; events the watching client received for them: $ctl_events (missing $ctl_missing, more than one $ctl_extra times)"
if [ -s "$work/extra.log" ]; then
  echo "  events beyond the change itself:"
  sort "$work/extra.log" | uniq -c | sort -rn | head -n 8 | sed 's/^/  /'
fi
echo "panel actions: $panel_actions, driver events they raised: $panel_events; endpoint changes by quillonctl: $endpoint_changes; failed sets: $ctl_failed"
echo "restarts and settings lost (after the daemon's own restart only: $persistent):"
printf '  %s\n' "${restart_lines[@]}"
dropped=$(awk '/cycles of .* found no buffer/ { n += $2 } END { print n + 0 }' "$work/sonavexd.log")
echo "dropped cycles: $dropped (as the daemon reported them; the killed instance could not)"
grep -E 'cycles of|killed|went away|is gone' "$work/sonavexd.log" | sort | uniq -c | sed 's/^/  /'

problems=()
((lost_total == 0)) || problems+=("$lost_total settings lost")
((ctl_missing == 0)) || problems+=("$ctl_missing events missing")
((resources_ok == 0)) || problems+=("memory or descriptors grow")
((dropped == 0)) || problems+=("$dropped dropped cycles")
kill -0 "$panel" 2>/dev/null || unexpected+=("tonedeck ended")
if ((${#unexpected[@]} > 0)); then
  echo "processes that ended on their own:"
  printf '  %s\n' "${unexpected[@]}"
  problems+=("${#unexpected[@]} processes ended on their own")
fi
if ((${#problems[@]} == 0)); then
  echo "VERDICT: PASS ($((elapsed / 60)) min, $restarts restarts, $ctl_changes changes, nothing lost)"
else
  echo "VERDICT: FAIL ($(IFS=';'; echo "${problems[*]}"))"
  exit 1
fi
