#!/usr/bin/env bash
# End-to-end tests of sonavexd on a real, private PipeWire.
#   sonavexd_e2e.sh CASE BUILD_DIR SOURCE_DIR
# CASE: render | eq-watch | restart | abuse | hotplug | first-events | reconnect | levels |
# delay | ctl-errors | speaker-test | suspend. Uses the session that scripts/test.sh started
# (QUILLON_PIPEWIRE=1), or starts one of its own; reconnect always does, as it stops and
# starts the audio servers under the daemon.
# Exits 77 (skipped) only when PipeWire cannot start at all; under CI=true that fails.
set -uo pipefail
case_name=$1
build=$2
source_dir=$3
sonavexd=$build/driver/linux/sonavexd
ctl=$build/tools/quillonctl
gen=$build/tools/quillon-gen
render=$build/tools/quillon-render
compare=$build/driver/linux/wav_compare
probe=$build/driver/linux/socket_probe
first_events=$build/devicelib/first_events
meter=$build/tools/quillon-loudness
latency_sink=$build/driver/linux/latency_sink
burst_meter=$build/driver/linux/burst_meter

own_session=
if [ "$case_name" = reconnect ]; then
  # shellcheck source=/dev/null
  source "$source_dir/scripts/pipewire-session.sh"
  if ! quillon_pipewire_prepare; then
    quillon_skip_test "PipeWire cannot start here: $QUILLON_PIPEWIRE_ERROR"
  fi
  own_session=1
  trap quillon_pipewire_stop EXIT
elif [ "${QUILLON_PIPEWIRE:-0}" != 1 ]; then
  # shellcheck source=/dev/null
  source "$source_dir/scripts/pipewire-session.sh"
  quillon_pipewire_start
  own_session=1
  trap quillon_pipewire_stop EXIT
  if [ "$QUILLON_PIPEWIRE" != 1 ]; then
    quillon_skip_test "PipeWire cannot start here: $QUILLON_PIPEWIRE_ERROR"
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-e2e-$case_name.XXXXXX")
chmod 0755 "$work"
mkdir -m 0700 "$work/run"
# Sockets and state of this test only; PipeWire is still found through PIPEWIRE_RUNTIME_DIR.
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
sink=qtest_${case_name//-/_}_$$
virtual=quillon_sonavex.$sink
socket=$XDG_RUNTIME_DIR/quillon/$sink
module=
daemon=
failures=0
# shellcheck source=/dev/null
source "$source_dir/testing/e2e_checks.sh"
has_sink() { pactl list short sinks | awk '{print $2}' | grep -qx "$1"; }
plug() {
  module=$(pactl load-module module-null-sink sink_name="$sink" \
    sink_properties=device.description=E2E-Headset channels=2 rate=48000 \
    channel_map=front-left,front-right)
  wait_for 5 has_sink "$sink"
}
unplug() {
  [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null
  module=
}
start_daemon() {
  "$sonavexd" --device "$sink" --format s16 "$@" >>"$work/sonavexd.log" 2>&1 &
  daemon=$!
  wait_for 10 test -S "$socket" && wait_for 10 has_sink "$virtual"
}
stop_daemon() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null
    wait "$daemon"
    local rc=$?
    daemon=
    return $rc
  fi
}
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon"
  jobs -p | xargs -r kill 2>/dev/null
  wait 2>/dev/null
  unplug
  if ((failures > 0)); then
    echo "--- sonavexd log"
    cat "$work/sonavexd.log" 2>/dev/null
  fi
  rm -rf "$work"
}
trap 'cleanup; if [ -n "$own_session" ]; then quillon_pipewire_stop; fi' EXIT

# Records the headset's monitor while "$@" runs.
record_while() {
  local file=$1
  shift
  pw-record --target "$sink" --properties stream.capture.sink=true --format s16 --channels 2 \
    --rate 48000 "$file" &
  local recorder=$!
  sleep 0.3
  "$@"
  sleep 0.3
  kill -INT "$recorder"
  wait "$recorder"
}
play() { pw-play --target "$virtual" "$1"; }
# Plays CLIP, records it as OUT and compares with REF; tried again when a recording does not
# match, since a cycle the busy machine dropped leaves a gap that cannot.
play_and_match() {  # clip out ref compare-options...
  local clip=$1 out=$2 ref=$3
  shift 3
  local try
  for try in 1 2 3 4; do
    record_while "$out" play "$clip"
    if "$compare" "$out" "$ref" "$@"; then return 0; fi
    echo "(recording $try did not match)"
  done
  return 1
}

# Loudness (LUFS) of a recording between two times.
lufs_of() { "$meter" --from "$2" --until "$3" "$1" | awk '{print $2}'; }
# shellcheck source=/dev/null
source "$source_dir/scripts/click-delay.sh"

if [ "$case_name" != reconnect ]; then
  plug || { echo "FAIL: the test sink did not appear"; exit 1; }
  start_daemon || { fail "sonavexd did not serve $sink"; exit 1; }
fi

case $case_name in
render)
  "$gen" --layout 7.1 --seconds 2 --kind noise --level -18 "$work/clip.wav" >/dev/null
  "$render" "$work/clip.wav" "$work/flat-ref.wav"
  # pw-play's last 50 ms never reach a sink (also without sonavexd): compare up to 1.9 s.
  check "flat playback matches quillon-render" \
    play_and_match "$work/clip.wav" "$work/flat.wav" "$work/flat-ref.wav" --until 1.9

  "$ctl" -d "$sink" set eq-bands 6,4,2,0,-2,-4,0,3,6,9
  "$render" --eq 6,4,2,0,-2,-4,0,3,6,9 "$work/clip.wav" "$work/eq-ref.wav"
  check "equalized playback matches quillon-render" \
    play_and_match "$work/clip.wav" "$work/eq.wav" "$work/eq-ref.wav" --until 1.9 \
    --max-lsb 64 --rms-lsb 10
  check "and differs from the flat rendering" \
    bash -c "! '$compare' '$work/eq.wav' '$work/flat-ref.wav' --until 1.9 >/dev/null"

  "$ctl" -d "$sink" set eq-bands 0,0,0,0,0,0,0,0,0,0
  "$ctl" -d "$sink" set dolby 1
  "$render" --surround on "$work/clip.wav" "$work/surround-ref.wav"
  # The switch crossfades for half a second from the first buffer the sink processes.
  check "virtual surround matches quillon-render after the crossfade" \
    play_and_match "$work/clip.wav" "$work/surround.wav" "$work/surround-ref.wav" \
    --from 0.6 --until 1.9
  check "the sink is a 7.1 Audio/Sink" \
    bash -c "pactl list sinks | grep -A40 'Name: $virtual' | grep -q 'Channel Map: front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right'"

  # A new speaker configuration: announced to every client, and the sink takes its layout.
  "$ctl" -d "$sink" set dolby 0
  "$ctl" -d "$sink" watch --count 1 >"$work/speakers.txt" 2>"$work/speakers.err" &
  watcher=$!
  wait_for 10 grep -q watching "$work/speakers.err"
  "$ctl" -d "$sink" set speakers 0x3F
  wait "$watcher"
  check "SpeakerConfigChanged {6, 0x3F} reaches a watcher" \
    grep -q "SpeakerConfigChanged channels=6 mask=0x3F" "$work/speakers.txt"
  check "the sink is 5.1 now" wait_for 10 bash -c \
    "pactl list sinks | grep -A40 'Name: $virtual' | grep -q 'Channel Map: front-left,front-right,front-center,lfe,rear-left,rear-right$'"
  check "a mask outside the five is refused" bash -c "! '$ctl' -d '$sink' set speakers 0x7"
  "$gen" --layout 5.1 --seconds 2 --kind noise --level -18 "$work/clip51.wav" >/dev/null
  "$render" "$work/clip51.wav" "$work/clip51-ref.wav"
  check "5.1 playback matches quillon-render" \
    play_and_match "$work/clip51.wav" "$work/clip51.wav.rec.wav" "$work/clip51-ref.wav" --until 1.9
  ;;

eq-watch)
  "$gen" --layout 7.1 --seconds 4 --kind noise --level -18 "$work/clip.wav" >/dev/null
  "$ctl" -d "$sink" --json watch >"$work/watch.json" 2>"$work/watch.err" &
  watcher=$!
  wait_for 10 grep -q watching "$work/watch.err"
  coproc SENDER { "$probe" silent-sender "$socket"; }
  read -r ready <&"${SENDER[0]}"
  check "the sender's read is pending" test "$ready" = ready
  pw-record --target "$sink" --properties stream.capture.sink=true --format s16 --channels 2 \
    --rate 48000 "$work/rec.wav" &
  recorder=$!
  sleep 0.3
  play "$work/clip.wav" &
  player=$!
  sleep 1.5
  echo go >&"${SENDER[1]}"
  read -r setline <&"${SENDER[0]}"
  echo "sender: $setline"
  check "a second quillonctl watch saw EQBandChanged {5, 12}" wait_for 10 \
    grep -q '"event": "EQBandChanged", "code": 2, "band": 5, "level": 12' "$work/watch.json"
  kill "$watcher"
  echo check >&"${SENDER[1]}"
  read -r readline <&"${SENDER[0]}"
  echo "sender: $readline"
  sender_pid=$SENDER_PID
  wait "$sender_pid"
  check "the sender heard nothing of its own change" test $? = 0
  wait "$player"
  sleep 0.3
  kill -INT "$recorder"
  wait "$recorder"
  "$render" "$work/clip.wav" "$work/flat-ref.wav"
  "$render" --eq 0,0,0,0,0,12,0,0,0,0 "$work/clip.wav" "$work/boost-ref.wav"
  check "before the change the recording is the flat rendering" \
    "$compare" "$work/rec.wav" "$work/flat-ref.wav" --until 1.0
  check "after the change it is the boosted rendering" \
    "$compare" "$work/rec.wav" "$work/boost-ref.wav" --from 3.0 --until 3.9 --max-lsb 48 --rms-lsb 6
  check "and no longer the flat one" \
    bash -c "! '$compare' '$work/rec.wav' '$work/flat-ref.wav' --from 3.0 --until 3.9 >/dev/null"
  ;;

restart)
  pactl set-sink-volume "$virtual" 50%
  wait_for 5 grep -q VolumeLevels "$XDG_STATE_HOME/quillon/$sink.conf"
  before=$(grep VolumeLevels "$XDG_STATE_HOME/quillon/$sink.conf")
  echo "stored: $before"
  check "a volume below full scale was stored" bash -c "[ '$before' != 'VolumeLevels=hex:0000000000000000' ]"
  "$ctl" -d "$sink" set speakers 0x3F
  check "the speaker configuration was stored" wait_for 5 \
    grep -qx SpeakerConfig=dword:63 "$XDG_STATE_HOME/quillon/$sink.conf"
  check "sonavexd stops cleanly" stop_daemon
  check "and says it stopped" bash -c "tail -1 '$work/sonavexd.log' | grep -qx 'sonavexd: stopped'"
  check "sonavexd serves again after a restart" start_daemon
  check "the speaker configuration is kept" bash -c "'$ctl' -d '$sink' get speakers | grep -qi 0x3F"
  check "the sink comes back in 5.1" wait_for 10 bash -c \
    "pactl list sinks | grep -A40 'Name: $virtual' | grep -q 'Channel Map: front-left,front-right,front-center,lfe,rear-left,rear-right$'"
  "$ctl" -d "$sink" set speakers 0x63F
  wait_for 10 bash -c "pactl list sinks | grep -A40 'Name: $virtual' | grep -q 'Channel Map: .*side-right$'"
  after=$(grep VolumeLevels "$XDG_STATE_HOME/quillon/$sink.conf")
  check "the stored levels are unchanged" test "$before" = "$after"
  volume=$(pactl get-sink-volume "$virtual" | head -1)
  echo "sink volume after restart: $volume"
  check "the sink shows the kept volume" bash -c "echo '$volume' | grep -q ' 50%'"
  # The volume is applied once, by the driver: -10 dB of the driver's law is half amplitude.
  "$gen" --layout 7.1 --seconds 1 --kind noise --level -18 "$work/clip.wav" >/dev/null
  record_while "$work/rec.wav" play "$work/clip.wav"
  hex=$(sed -n 's/^VolumeLevels=hex:\(..\)\(..\)\(..\)\(..\).*/\4\3\2\1/p' \
    "$XDG_STATE_HOME/quillon/$sink.conf")
  level=$((0x$hex))
  ((level >= 2147483648)) && level=$((level - 4294967296))
  db=$(awk -v l="$level" 'BEGIN { printf "%.6f", l / 65536 }')
  echo "left level $level ($db dB)"
  "$render" --volume-db "$db" "$work/clip.wav" "$work/ref.wav"
  check "the recording carries the volume once" \
    "$compare" "$work/rec.wav" "$work/ref.wav" --until 0.9

  # Every driver setting, away from its default.
  settings="eq-bands=4,2,0,-1,-2,0,3,5,7,-12 eq-state=0 surround=1 pl2=1
            pl2-settings=2,3,11,1,0,1,0 pl2-auto=1"
  for pair in $settings; do "$ctl" -d "$sink" set "${pair%%=*}" "${pair#*=}"; done
  check "the driver settings were stored" wait_for 5 \
    grep -qx PL2Auto=dword:1 "$XDG_STATE_HOME/quillon/$sink.conf"
  check "sonavexd stops cleanly with them" stop_daemon
  check "sonavexd serves again with them" start_daemon
  for pair in $settings; do
    check "${pair%%=*} is kept" test "$("$ctl" -d "$sink" get "${pair%%=*}")" = "${pair#*=}"
  done
  # An entry that cannot be read starts as the default, told once; the others stay.
  stop_daemon
  sed -i 's/^EQBands=.*/EQBands=hex:0d000000/' "$XDG_STATE_HOME/quillon/$sink.conf"
  start_daemon
  check "an unreadable entry is told" grep -q \
    "$sink: the stored EQBands is not ten levels from -12 to 12; it starts as the driver's default" \
    "$work/sonavexd.log"
  check "and starts flat" test "$("$ctl" -d "$sink" get eq-bands)" = 0,0,0,0,0,0,0,0,0,0
  check "while the rest is kept" test "$("$ctl" -d "$sink" get pl2-settings)" = 2,3,11,1,0,1,0
  ;;

abuse)
  for kind in unknown-op op-zero oversize-input oversize-output read-with-input; do
    check "malformed frame ($kind) closes that connection" "$probe" malformed "$socket" "$kind"
  done
  coproc FLOOD { "$probe" flood "$socket" 200000; }
  read -r _ <&"${FLOOD[0]}"
  check "a client that never reads its replies does not stop the others" \
    "$ctl" -d "$sink" get eq-state
  kill "$FLOOD_PID" 2>/dev/null
  wait "$FLOOD_PID" 2>/dev/null

  coproc HELD { "$probe" held "$socket"; }
  read -r ready <&"${HELD[0]}"
  for i in $(seq 1 151); do "$ctl" -d "$sink" set eq-band 1 $((i % 2 ? 3 : -3)) || break; done
  read -r first <&"${HELD[0]}"
  read -r firstcount <&"${HELD[0]}"
  echo go >&"${HELD[1]}"
  read -r secondcount <&"${HELD[0]}"
  read -r second <&"${HELD[0]}"
  wait "$HELD_PID"
  echo "$firstcount; $secondcount; newest last: ${second##* }"
  check "the first read took one record" test "$firstcount" = "first-count 1"
  check "a client that stops reading is held to 100 records" test "$secondcount" = "second-count 100"
  check "the newest record is kept" test "${second##* }" = "2:1/3"

  chmod 0711 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/quillon"
  chmod 0777 "$socket"
  if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    check "a peer of another uid is refused" \
      bash -c "! setpriv --reuid=nobody --regid=nogroup --clear-groups '$ctl' -d '$socket' get eq-state"
  else
    echo "note: cannot run a client as another user here; uid check left to the unit tests"
  fi
  chmod 0700 "$XDG_RUNTIME_DIR/quillon"
  chmod 0600 "$socket"
  check "the daemon still serves after all of it" "$ctl" -d "$sink" get version
  check "and is still running" kill -0 "$daemon"
  ;;

hotplug)
  "$ctl" -d "$sink" watch >"$work/watch.txt" 2>"$work/watch.err" &
  watcher=$!
  wait_for 10 grep -q watching "$work/watch.err"
  unplug
  check "the socket goes away with the headset" wait_for 10 bash -c "! test -S '$socket'"
  wait "$watcher"
  check "a watching client ends saying the headset is gone" grep -qx \
    "quillonctl: the watch ended: the headset is gone (unplugged, or its sonavexd stopped)" \
    "$work/watch.err"
  check "the virtual sink goes too" wait_for 10 bash -c "! pactl list short sinks | grep -q '$virtual'"
  plug
  check "the socket comes back when the headset does" wait_for 10 test -S "$socket"
  check "and serves" "$ctl" -d "$sink" get eq-state
  check "the virtual sink is back" wait_for 10 has_sink "$virtual"
  ;;

first-events)
  # A client's Open returns once the daemon holds its first read: a change made right after
  # it reaches that client, round after round.
  check "every change made after Open reaches the new listener" "$first_events" "$socket" 300
  ;;

reconnect)
  # Started before PipeWire, as in a login race: it waits, saying so once.
  "$sonavexd" --device "$sink" --format s16 >>"$work/sonavexd.log" 2>&1 &
  daemon=$!
  sleep 1.5
  check "sonavexd waits for PipeWire" kill -0 "$daemon"
  check "and says so once" test "$(grep -c 'waiting for it' "$work/sonavexd.log")" = 1
  quillon_pipewire_start_servers
  check "PipeWire started" test "$QUILLON_PIPEWIRE" = 1
  plug
  check "it attaches when PipeWire comes" wait_for 10 test -S "$socket"
  check "and serves the virtual sink" wait_for 10 has_sink "$virtual"
  "$ctl" -d "$sink" set eq-band 3 5
  "$ctl" -d "$sink" set dolby 1

  quillon_pipewire_stop_servers
  check "without PipeWire it serves nothing" wait_for 10 bash -c "! test -S '$socket'"
  sleep 1
  check "and keeps running" kill -0 "$daemon"
  quillon_pipewire_start_servers
  plug
  check "it attaches again when PipeWire returns" wait_for 10 test -S "$socket"
  check "the virtual sink is back" wait_for 10 has_sink "$virtual"
  check "the settings were kept" \
    test "$("$ctl" -d "$sink" get eq-band 3)/$("$ctl" -d "$sink" get dolby)" = "5/1"

  "$sonavexd" --device "$sink" >"$work/second.log" 2>&1
  status=$?
  cat "$work/second.log"
  check "a second daemon for the headset exits with status 3" test "$status" = 3
  # Other sinks it skips are told too; the reason it ends is said once, last.
  check "ending on one clear line" bash -c "
    [ \$(grep -cx 'sonavexd: $sink is already served by another sonavexd' '$work/second.log') = 1 ] &&
    [ \"\$(tail -n 1 '$work/second.log')\" = 'sonavexd: $sink is already served by another sonavexd' ]"
  check "the first one still serves" "$ctl" -d "$sink" get eq-state
  ;;

levels)
  "$ctl" -d "$sink" set eq-state 0
  "$gen" --layout stereo --seconds 2 --kind noise --level -12 "$work/stereo.wav" >/dev/null
  "$render" --eq off "$work/stereo.wav" "$work/stereo-ref.wav"
  # Until the daemon has seen the player's link, its first buffers may still be up-mixed
  # and read as 7.1; from 0.3 s on it is stereo in a stereo chain. Each rendering dithers
  # by up to 2 steps with a table of its own: up to 4 apart, and at most 2.9 in RMS.
  check "stereo through the sink is what quillon-render makes of it, up to the dither" \
    play_and_match "$work/stereo.wav" "$work/stereo-rec.wav" "$work/stereo-ref.wav" \
    --from 0.3 --until 1.9 --max-lsb 4 --rms-lsb 3
  for layout in stereo 5.1 7.1; do
    "$gen" --layout "$layout" --seconds 5 --kind pink --level -12 "$work/pink.wav" >/dev/null
    "$ctl" -d "$sink" set dolby 0
    record_while "$work/off.wav" play "$work/pink.wav"
    "$ctl" -d "$sink" set dolby 1
    record_while "$work/on.wav" play "$work/pink.wav"
    # From 1 s: past the crossfade and the room's first echoes.
    off=$(lufs_of "$work/off.wav" 1 4.5)
    on=$(lufs_of "$work/on.wav" 1 4.5)
    echo "$layout pink noise: surround off $off LUFS, on $on LUFS"
    check "$layout: surround on and off within 1.5 LU" \
      awk -v a="$on" -v b="$off" 'BEGIN { d = a - b; exit !(d <= 1.5 && d >= -1.5) }'
  done
  ;;

delay)
  dat() {  # FILE EXPR-of-n: 2 s of stereo 16-bit, EXPR on the left channel
    awk "BEGIN { print \"; Sample Rate 48000\"; print \"; Channels 2\"
      for (n = 0; n < 96000; n++) print n / 48000, ($2), 0 }" | sox -t dat - -b 16 "$1"
  }
  dat "$work/click.wav" 'n == 24000 ? 0.5 : 0'
  "$ctl" -d "$sink" set eq-state 0
  for q in 256 1024; do
    pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
    sleep 0.5
    frames=$(quillon_click_delay "$sink" "$virtual" "$work/click.wav" "$work/click-rec.wav")
    echo "quantum $q: the sink adds $frames frames"
    check "at quantum $q the sink adds no delay" test "$frames" = 0
  done
  pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null

  # A headset that is heard 480 frames after it takes its input: the sink tells players so.
  "$latency_sink" qtest_latency_headset 480 &
  latency_pid=$!
  wait_for 5 has_sink qtest_latency_headset
  stop_daemon
  start_daemon --device qtest_latency_headset
  wait_for 10 has_sink quillon_sonavex.qtest_latency_headset
  # The minimum latency, in frames, that the virtual sink's first input publishes.
  published_latency() {
    local node port
    node=$(pw-cli ls Node | awk '/^\tid/ { id = $2 }
      /node.name = "quillon_sonavex.qtest_latency_headset"/ { gsub(",", "", id); print id }')
    port=$(pw-cli ls Port | awk -v node="$node" '/^\tid/ { id = $2; gsub(",", "", id) }
      /node.id = / { n = $3; gsub("\"", "", n) } /port.name = "playback_FL"/ { if (n == node) print id }')
    pw-cli enum-params "$port" Latency | awk '/direction/ { getline; dir = $2 }
      /minRate/ { getline; if (dir == "0") print $2 }'
  }
  export -f published_latency
  check "the sink publishes the headset's latency to its players" \
    wait_for 5 bash -c '[ "$(published_latency)" = 480 ]'
  echo "latency the sink's input publishes: $(published_latency) frames (the headset's: 480)"
  pactl list sinks | awk '/^\tName:/ { name = $2 } /^\tLatency:/ { print "pactl: " name ": " $0 }'
  kill "$latency_pid"
  wait "$latency_pid"
  ;;

ctl-errors)
  # quillonctl's answers to mistakes and failures: exit status, and one plain line.
  ctl_says() {  # description status line quillonctl-arguments...
    local what=$1 status=$2 line=$3
    shift 3
    "$ctl" "$@" >"$work/ctl.out" 2>"$work/ctl.err"
    local got=$?
    echo "quillonctl $*: [$got] $(cat "$work/ctl.err")"
    check "$what" bash -c "[ $got = $status ] && [ \$(wc -l <'$work/ctl.err') = 1 ] &&
      grep -qxF -- \"$line\" '$work/ctl.err'"
  }
  ctl_says "an on/off setting refuses 7" 2 "quillonctl: set dolby takes 0 or 1, not '7'" \
    -d "$sink" set dolby 7
  ctl_says "a band level outside -12..12 is refused before it is sent" 2 \
    "quillonctl: set eq-bands takes ten levels from -12 to 12, separated by commas, not '13,0,0,0,0,0,0,0,0,0'" \
    -d "$sink" set eq-bands 13,0,0,0,0,0,0,0,0,0
  ctl_says "extra words are refused" 2 "quillonctl: get eq-bands takes nothing more, not 'extra args'" \
    -d "$sink" get eq-bands extra args
  ctl_says "a decoder field out of its range is named" 2 \
    "quillonctl: set pl2-settings: P2 takes 0 to 15, not 99 (in '1,0,99,0,1,0,0')" \
    -d "$sink" set pl2-settings 1,0,99,0,1,0,0
  ctl_says "a speaker mask in decimal is refused" 2 \
    "quillonctl: set speakers takes a mask in hex (0x3F), not the decimal '63'" \
    -d "$sink" set speakers 63
  ctl_says "--name without eq import" 2 "quillonctl: --name goes with eq import" \
    -d "$sink" get eq-state --name x
  ctl_says "eq import with a name and no file" 2 \
    "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import --name x'" \
    -d "$sink" eq import --name x
  check "nothing was changed" test "$("$ctl" -d "$sink" get dolby)" = 0
  check "the sink names the headset it serves" bash -c \
    "pactl list sinks | grep -A3 'Name: $virtual' | grep -qxF '	Description: Quillon Gaming Headset 7.1 (E2E-Headset)'"
  if [ -n "${QUILLON_HEADSET_SINK:-}" ]; then
    check "sonavexd tells the sink it skips and why" grep -qF \
      "sonavexd: skipping sink $QUILLON_HEADSET_SINK (\"Test-Headset\"): not a USB device (no device.bus)" \
      "$work/sonavexd.log"
  fi
  ctl_says "no command" 2 \
    "quillonctl: needs a command: list, get, set, watch, monitor, eq or test-speakers (--help explains them)"
  ctl_says "an unknown command" 2 \
    "quillonctl: no command named 'frob'; the commands are list, get, set, watch, monitor, eq and test-speakers" frob
  ctl_says "an unknown option" 2 "quillonctl: no option named --frob (--help lists them)" --frob
  ctl_says "-d without a headset" 2 "quillonctl: -d takes a headset's name or socket path" get -d
  ctl_says "a count of no events" 2 \
    "quillonctl: --count takes a number of events from 1 to 2147483647" watch --count 0
  ctl_says "a count without watch" 2 "quillonctl: --count goes with watch" --count 3 list
  ctl_says "list with more words" 2 "quillonctl: list takes nothing more, not 'x'" list x
  "$ctl" --version >"$work/version.txt"
  check "--version names the program and its version" grep -qxE 'quillonctl [0-9]+(\.[0-9]+)+' \
    "$work/version.txt"
  ctl_says "a headset nobody serves" 1 \
    "quillonctl: cannot reach nosuch: no headset is served at $XDG_RUNTIME_DIR/quillon/nosuch (is sonavexd running?)" \
    -d nosuch get eq-state
  check "the error code only comes with --json" bash -c "! grep -qE 'error [0-9]|ERROR_' '$work/ctl.err'"
  "$ctl" --json -d nosuch get eq-state >"$work/ctl.json" 2>/dev/null
  check "--json gives the code" grep -q '"error": 2, "name": "ERROR_FILE_NOT_FOUND"' "$work/ctl.json"

  coproc CROWD { "$probe" crowd "$socket" 64; }
  read -r _ <&"${CROWD[0]}"
  ctl_says "a client beyond the connection table is told so" 1 \
    "quillonctl: cannot read eq-state: sonavexd refused the connection: too many clients are connected to the headset" \
    -d "$sink" get eq-state
  echo done >&"${CROWD[1]}"
  wait "$CROWD_PID"

  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  # Another user must be able to run this build's quillonctl (a build in a private folder is not).
  if "${as_nobody[@]}" "$ctl" --version >/dev/null 2>&1; then
    chmod 0711 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/quillon"
    "${as_nobody[@]}" "$ctl" -d "$socket" get eq-state 2>"$work/ctl.err"
    status=$?
    echo "as another user: [$status] $(cat "$work/ctl.err")"
    check "another user is told permission is denied" bash -c "[ $status = 1 ] && grep -qxF \
      'quillonctl: cannot reach $socket: permission denied: $socket belongs to another user' '$work/ctl.err'"
    chmod 0777 "$socket"
    "${as_nobody[@]}" "$ctl" -d "$socket" get eq-state 2>"$work/ctl.err"
    status=$?
    echo "as another user, socket open to all: [$status] $(cat "$work/ctl.err")"
    check "and that the daemon refused it" bash -c "[ $status = 1 ] && grep -qF \
      'sonavexd refused the connection: $socket belongs to another user' '$work/ctl.err'"
    chmod 0700 "$XDG_RUNTIME_DIR/quillon" "$XDG_RUNTIME_DIR"
    chmod 0600 "$socket"
  else
    echo "note: cannot run this build's client as another user here"
  fi

  kill -9 "$daemon"
  wait "$daemon" 2>/dev/null
  daemon=
  ctl_says "a socket left by a daemon that died" 1 \
    "quillonctl: cannot reach $sink: sonavexd is not running ($socket is left from one that stopped)" \
    -d "$sink" get eq-state

  # Nothing served: list says why and fails.
  rm -f "$socket"
  ctl_says "list without a daemon" 1 \
    "quillonctl: no headset is served: sonavexd is not running (start it with 'systemctl --user start sonavexd', or run sonavexd)" \
    list
  "$sonavexd" >"$work/lone.log" 2>&1 &
  lone=$!
  wait_for 10 grep -q "no USB headset is known to PipeWire" "$work/lone.log"
  ctl_says "list beside a daemon that finds no USB headset" 1 \
    "quillonctl: no headset is served: sonavexd (process $lone) says: no USB headset is known to PipeWire" \
    list
  kill "$lone"
  wait "$lone"

  # Files the virtual headset cannot read or write end it before it serves.
  "$gen" --layout stereo --seconds 0.2 "$work/clip.wav" >/dev/null
  for row in "--output $work/no/such/x.wav --play $work/clip.wav --quit-after-play|cannot write $work/no/such/x.wav: No such file or directory" \
    "--play $work/missing.wav|cannot read $work/missing.wav: No such file or directory" \
    "--output $work/no/such/x.wav|cannot write $work/no/such/x.wav: No such file or directory"; do
    # shellcheck disable=SC2086
    "$sonavexd" --virtual ${row%%|*} >"$work/virtual.log" 2>&1
    status=$?
    check "sonavexd --virtual ${row%%|*} fails: ${row#*|}" bash -c "[ $status = 1 ] &&
      grep -qxF 'sonavexd: ${row#*|}' '$work/virtual.log' && ! grep -q serving '$work/virtual.log'"
  done
  ;;

speaker-test)
  "$ctl" -d "$sink" set eq-state 0
  "$ctl" -d "$sink" test-speakers FL 2>"$work/ctl.err"
  status=$?
  echo "surround off: [$status] $(cat "$work/ctl.err")"
  check "with surround off the test is refused, in plain words" bash -c "[ $status = 1 ] &&
    grep -qxF \"quillonctl: cannot test the speakers: surround is off; turn it on with 'quillonctl set surround 1'\" '$work/ctl.err'"
  "$ctl" -d "$sink" set surround 1
  # Bursts at FL then BR, 0.5 s apart: FL louder in the left ear; BR quieter and later there.
  bursts_placed() {  # RECORDING FLOOR-DB
    "$burst_meter" "$1" --floor "$2" >"$1.txt" || return 1
    sed 's/^/  /' "$1.txt"
    awk 'NR == 1 { t1 = $2; fl = $3 } NR == 2 { t2 = $2; br = $3; lag = $4 }
      END { exit !(NR == 2 && fl > 3 && br < -3 && lag > 0 && t2 - t1 > 0.45 && t2 - t1 < 0.55) }' \
      "$1.txt"
  }
  test_speakers() { "$ctl" -d "$sink" test-speakers fl BR && sleep 1.3; }
  # Nothing plays and the recorder is passive: only the daemon can wake the headset.
  pw-record --target "$sink" --properties '{ stream.capture.sink=true node.passive=true }' \
    --format s16 --channels 2 --rate 48000 "$work/idle.wav" &
  recorder=$!
  sleep 0.3
  test_speakers
  kill -INT "$recorder"
  wait "$recorder"
  check "after the test the daemon lets the headset rest" \
    wait_for 3 bash -c "! pw-cli ls Node | grep -q 'node.name = \"$virtual.speaker-test\"'"
  echo "bursts with nothing playing (start s, left - right dB, left lag in frames):"
  check "with nothing playing, FL is left and BR right and later on the left" \
    bursts_placed "$work/idle.wav" 20
  # Over pink noise 30 dB below the bursts, playing all along.
  "$gen" --layout stereo --seconds 4 --kind pink --level -45 "$work/pink.wav" >/dev/null
  over_pink() {
    play "$work/pink.wav" &
    local player=$!
    sleep 1
    test_speakers
    wait "$player"
  }
  record_while "$work/pink-rec.wav" over_pink
  echo "bursts over pink noise:"
  check "over what plays, the bursts are placed the same" bursts_placed "$work/pink-rec.wav" 10
  ;;

suspend)
  # With nothing playing, the headset's own node suspends after the session manager's idle
  # time (5 s), also while the panel is bound to it (its microphone check off, the default).
  node_state() {
    pw-dump | jq -r --arg name "$1" '.[] | select(.type == "PipeWire:Interface:Node")
      | select(.info.props["node.name"] == $name) | .info.state' | head -n 1
  }
  in_state() { [ "$(node_state "$1")" = "$2" ]; }
  daemon_sockets() { find "/proc/$daemon/fd" -lname 'socket:*' | wc -l; }
  more_sockets_than() { (($(daemon_sockets) > $1)); }
  panel=
  if [ -x "$build/app/tonedeck" ]; then
    before=$(daemon_sockets)
    XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen \
      "$build/app/tonedeck" --minimized >"$work/tonedeck.log" 2>&1 &
    panel=$!
    check "the panel connects to the daemon" wait_for 10 more_sockets_than "$before"
  else
    echo "(this build has no panel: the daemon alone)"
  fi
  "$gen" --layout 7.1 --seconds 2 --kind noise --level -30 "$work/clip.wav" >/dev/null
  play "$work/clip.wav" &
  player=$!
  check "while something plays, the headset runs" wait_for 2 in_state "$sink" running
  wait "$player"
  check "nothing playing, the headset's node is suspended within 10 s" \
    wait_for 10 in_state "$sink" suspended
  check "and so is the virtual sink" wait_for 5 in_state "$virtual" suspended
  echo "pw-dump: headset $(node_state "$sink"), virtual sink $(node_state "$virtual")," \
    "its output $(node_state "$virtual.output")"
  if [ -n "$panel" ]; then
    check "the panel still runs" kill -0 "$panel"
    kill "$panel"
    wait "$panel"
  fi
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ -n "$daemon" ]; then
  check "sonavexd stops cleanly" stop_daemon
fi
((failures == 0))
