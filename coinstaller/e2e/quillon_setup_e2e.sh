#!/usr/bin/env bash
# quillon-setup end to end, on a real private PipeWire with a null sink as the headset and a
# stand-in systemctl on PATH that records its calls and runs sonavexd the way the user unit
# does (the unit's own ExecStart line and environment file).
#   quillon_setup_e2e.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) only when PipeWire cannot start at all; under CI=true that fails.
set -uo pipefail
build=$1
source_dir=$2
setup=$build/coinstaller/quillon-setup
ctl=$build/tools/quillonctl

own_session=
if [ "${QUILLON_PIPEWIRE:-0}" != 1 ]; then
  # shellcheck source=/dev/null
  source "$source_dir/scripts/pipewire-session.sh"
  quillon_pipewire_start
  own_session=1
  if [ "$QUILLON_PIPEWIRE" != 1 ]; then
    quillon_pipewire_stop
    quillon_skip_test "PipeWire cannot start here: $QUILLON_PIPEWIRE_ERROR"
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-e2e-setup.XXXXXX")
mkdir -m 0700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state \
  XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME/quillon" "$XDG_CONFIG_HOME/autostart"
sink=qtest_setup_$$
virtual=quillon_sonavex.$sink
conf=$XDG_CONFIG_HOME/quillon/sonavexd.conf
autostart=$XDG_CONFIG_HOME/autostart/tonedeck.desktop
daemon_entry=$XDG_CONFIG_HOME/autostart/sonavexd.desktop
entry_pid=
record=$XDG_STATE_HOME/quillon/setup.state
calls=$work/systemctl.calls
module=
# shellcheck source=/dev/null
source "$source_dir/testing/e2e_checks.sh"

# ---- The stand-in service manager -----------------------------------------------------------
mkdir -p "$work/bin" "$work/systemd"
exec_start=$(sed -n 's/^ExecStart=//p' "$source_dir/driver/linux/sonavexd.service.in")
exec_start=${exec_start//@QUILLON_PREFIX@\/@CMAKE_INSTALL_BINDIR@\/sonavexd/$build/driver/linux/sonavexd}
cat >"$work/bin/systemctl" <<EOF
#!/usr/bin/env bash
# Records every call; keeps the unit's enabled state in a file and runs it as the unit would.
state=$work/systemd
echo "\$*" >>"$calls"
[ "\$1" = --user ] || { echo "systemctl: only the user manager here" >&2; exit 1; }
shift
[ "\$1" = --no-pager ] && shift
if [ -n "\${FAKE_SYSTEMD_DOWN:-}" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
verb=\$1 unit=\${2:-}
active() { [ -f \$state/pid ] && kill -0 "\$(cat \$state/pid)" 2>/dev/null; }
stop() {
  if active; then
    pid=\$(cat \$state/pid)
    kill "\$pid"
    while kill -0 "\$pid" 2>/dev/null; do sleep 0.05; done
  fi
  rm -f \$state/pid
}
start() {
  active && return 0
  (
    set -a
    [ -f "$conf" ] && . "$conf"
    set +a
    exec setsid $exec_start >>"$work/sonavexd.log" 2>&1 </dev/null
  ) &
  echo \$! >\$state/pid
}
case \$verb in
  show-environment) env ;;
  is-enabled)
    if [ -f \$state/enabled ]; then echo enabled; else echo disabled; exit 1; fi ;;
  is-active)
    if active; then echo active; else echo inactive; exit 3; fi ;;
  enable) touch \$state/enabled; echo "Created symlink for \$unit." ;;
  disable) rm -f \$state/enabled; echo "Removed symlink for \$unit." ;;
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  *) echo "systemctl: unknown verb \$verb" >&2; exit 1 ;;
esac
EOF
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH

cleanup() {
  systemctl --user stop sonavexd.service 2>/dev/null
  if [ -n "$entry_pid" ]; then kill -- "-$entry_pid" 2>/dev/null; fi
  [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null
  if ((failures > 0)); then
    echo "--- sonavexd log"
    cat "$work/sonavexd.log" 2>/dev/null
  fi
  rm -rf "$work"
  if [ -n "$own_session" ]; then quillon_pipewire_stop; fi
}
trap cleanup EXIT

# ---- Helpers ----------------------------------------------------------------------------------
# The virtual sink's first (preferred) format as "S24LE 8ch 48000", and its channel map.
node_id() {
  pw-cli ls Node | awk -v name="node.name = \"$1\"" '/^\tid / { id = $2; sub(",", "", id) }
    index($0, name) && /"$/ { print id }'
}
sink_spec() {
  local id
  id=$(node_id "$virtual")
  [ -n "$id" ] || return
  pw-cli enum-params "$id" EnumFormat | awk '
    /AudioFormat:/ && !format { format = $0; sub(/.*AudioFormat:/, "", format); sub(/\).*/, "", format) }
    /Audio:rate/ && !rate { getline; rate = $2 }
    /Audio:channels/ && !channels { getline; channels = $2 }
    END { print format, channels "ch", rate }'
}
sink_map() {
  pactl list sinks | awk -v n="$virtual" '$1 == "Name:" { current = $2 }
    current == n && /Channel Map:/ { print $3 }'
}
sink_is() { [ "$(sink_spec)" = "$1" ]; }
speakers() { "$ctl" get speakers 2>/dev/null; }
speakers_are() { [ "$(speakers)" = "$1" ]; }
daemon_pid() { cat "$work/systemd/pid" 2>/dev/null; }
# The calls quillon-setup made to systemctl, verbs only, in order.
verbs() { awk '{ print $3 }' "$calls" 2>/dev/null | xargs; }
run_setup() {  # expected-exit args...
  local expected=$1
  shift
  : >"$calls"
  "$setup" "$@" >"$work/out" 2>&1
  local rc=$?
  sed 's/^/  | /' "$work/out"
  if [ "$rc" != "$expected" ]; then fail "quillon-setup $* exited $rc, expected $expected"; fi
}
said() { grep -qF -- "$1" "$work/out"; }
snapshot() { md5sum "$conf" "$autostart" "$record" 2>&1; }

module=$(pactl load-module module-null-sink sink_name="$sink" \
  sink_properties=device.description=Setup-Headset channels=2 rate=48000 \
  channel_map=front-left,front-right)
wait_for 5 pactl list short sinks || true

# ---- Before: the daemon runs at 16 bits by the user's own options, the speakers at stereo,
# the unit is not enabled and the user has an autostart entry of their own for the panel.
cat >"$conf" <<EOF
# my own options
SONAVEXD_OPTIONS="--device $sink --format s16"
EOF
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=tonedeck\nHidden=true\n' >"$autostart"
own_entry=$(cat "$autostart")
systemctl --user start sonavexd.service
wait_for 10 sink_is "S16LE 8ch 48000" || fail "the daemon did not come up: $(sink_spec)"
"$ctl" set speakers 0x3
check "before: a stereo sink at 16 bits" wait_for 10 sink_is "S16LE 2ch 48000"
pid_before=$(daemon_pid)

echo "--- first run"
run_setup 0 --wait 20
check "the unit is enabled, and restarted for the format but not started again" \
  test "$(verbs)" = "show-environment is-enabled enable is-active restart"
check "the sink is 7.1 at 24 bits and 48 kHz" wait_for 10 sink_is "S24LE 8ch 48000"
check "its channels are the 7.1 layout" \
  test "$(sink_map)" = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"
check "the driver's speaker configuration is 7.1" speakers_are 0x63F
check "the sink format line is written beside the user's own" \
  grep -qx 'SONAVEXD_SINK_FORMAT="--format s24 --rate 48000"' "$conf"
check "the user's own lines are kept" grep -qx "SONAVEXD_OPTIONS=\"--device $sink --format s16\"" "$conf"
check "the panel's autostart entry is installed" \
  cmp -s "$autostart" "$build/share/quillon/autostart/tonedeck.desktop"
check "it starts the panel minimized" grep -qx 'Exec=tonedeck /minimized' "$autostart"
check "no autostart entry for the daemon beside its unit" test ! -e "$daemon_entry"

echo "--- second run"
files=$(snapshot)
pid=$(daemon_pid)
"$ctl" --json watch --count 1 >"$work/events" 2>/dev/null &
watcher=$!
sleep 0.5
run_setup 0 --wait 20
check "only questions reach systemctl" test "$(verbs)" = "show-environment is-enabled is-active"
check "it says nothing changed" said "nothing changed"
check "no file changed" test "$(snapshot)" = "$files"
check "the daemon was not restarted" test "$(daemon_pid)" = "$pid"
sleep 0.5
check "no driver event was raised" test ! -s "$work/events"
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null

echo "--- a run after the user chose 5.1"
"$ctl" set speakers 0x3F
wait_for 10 sink_is "S24LE 6ch 48000"
run_setup 0 --wait 20
check "7.1 again, without a restart" test "$(verbs)" = "show-environment is-enabled is-active"
check "the sink is 7.1 again" wait_for 10 sink_is "S24LE 8ch 48000"
check "it says what it set" said "speakers set to 7.1 (0x63F) (were 5.1 (0x3F))"

echo "--- undo"
run_setup 0 --undo --wait 20
check "restarted for the old format, disabled, not stopped" \
  test "$(verbs)" = "show-environment is-active restart disable"
check "the sink is stereo at 16 bits again" wait_for 10 sink_is "S16LE 2ch 48000"
check "the speaker configuration is stereo again" speakers_are 0x3
check "the sink format line is gone" bash -c "! grep -q SONAVEXD_SINK_FORMAT '$conf'"
check "the user's own options stay" grep -qx "SONAVEXD_OPTIONS=\"--device $sink --format s16\"" "$conf"
check "the user's own autostart entry is back" test "$(cat "$autostart")" = "$own_entry"
check "the undo record is gone" test ! -e "$record"
check "the daemon the user had started still runs" test -n "$(daemon_pid)"
run_setup 0 --undo
check "a second undo has nothing to do" said "nothing to undo"
check "and asks systemctl nothing" test ! -s "$calls"

echo "--- without systemd"
rm -f "$autostart"
FAKE_SYSTEMD_DOWN=1 run_setup 0 --wait 20
check "it says the daemon does not start at login" \
  said "sonavexd does not start at login: systemd's user manager is not available here (Failed to connect to bus: No medium found)"
check "and how to have it started" said "'quillon-setup --autostart-daemon' starts it"
check "it says what the sink format would be" \
  said "sink format: not written, as neither sonavexd.service nor an autostart entry starts sonavexd here; start it as 'sonavexd --format s24 --rate 48000'"
check "the panel's autostart entry is installed" test -f "$autostart"
check "but none for the daemon, unasked" test ! -e "$daemon_entry"
check "the speakers are set" speakers_are 0x63F
check "no sink format line is written" bash -c "! grep -q SONAVEXD_SINK_FORMAT '$conf'"
FAKE_SYSTEMD_DOWN=1 run_setup 0 --wait 20
check "a second run changes nothing and exits 0" said "nothing changed"

echo "--- without systemd, the daemon from the desktop's autostart"
FAKE_SYSTEMD_DOWN=1 run_setup 3 --autostart-daemon --wait 20
check "the daemon's autostart entry is installed" \
  said "sonavexd starts at every login from your desktop's autostart ($daemon_entry)"
check "it is a valid desktop entry" desktop-file-validate "$daemon_entry"
check "systemd's generator would skip it" grep -qx 'X-systemd-skip=true' "$daemon_entry"
check "the sink format line is written for it" \
  grep -qx 'SONAVEXD_SINK_FORMAT="--format s24 --rate 48000"' "$conf"
check "it says the running daemon takes it at its next start" \
  said "the sink format applies once sonavexd starts from its autostart entry (at the next login)"
# A new login: the unit's daemon is gone and the desktop runs the entry's Exec line, whose
# quoting a POSIX shell reads as the desktop does.
systemctl --user stop sonavexd.service
exec_line=$(sed -n 's/^Exec=//p' "$daemon_entry")
exec_line=${exec_line//\\\\/\\}
exec_line=${exec_line//%%/%}
setsid sh -c "$exec_line" >>"$work/sonavexd.log" 2>&1 </dev/null &
entry_pid=$!
check "the entry starts the daemon with the options file, sink format included" \
  wait_for 10 sink_is "S24LE 8ch 48000"
FAKE_SYSTEMD_DOWN=1 run_setup 0 --wait 20
check "then a run changes nothing and exits 0" said "nothing changed"
check "without asking for the entry again" test -f "$daemon_entry"
FAKE_SYSTEMD_DOWN=1 run_setup 0 --undo --wait 20
check "undo removes the daemon's entry" test ! -e "$daemon_entry"
check "and the panel's" test ! -e "$autostart"
check "and the sink format line" bash -c "! grep -q SONAVEXD_SINK_FORMAT '$conf'"
check "and puts the speakers back" speakers_are 0x3
check "and says so" said "sonavexd no longer starts at login from your desktop's autostart"
kill -- "-$entry_pid"
wait "$entry_pid" 2>/dev/null
entry_pid=

echo "--- no headset served"
systemctl --user stop sonavexd.service
printf 'SONAVEXD_OPTIONS="--device qtest_absent_%s"\n' $$ >"$conf"
run_setup 3 --wait 2
check "the unit is enabled and started" \
  test "$(verbs)" = "show-environment is-enabled enable is-active start"
check "it says to run it again with the headset" said "no headset is served now"
run_setup 0 --undo
check "undo stops and disables what it started" \
  test "$(verbs)" = "show-environment stop disable"

echo "--- a daemon started by hand"
rm -f "$conf"
"$build/driver/linux/sonavexd" --device "$sink" --format s16 >>"$work/sonavexd.log" 2>&1 &
by_hand=$!
wait_for 10 speakers_are 0x63F
run_setup 3 --wait 20
check "the unit is enabled but not started beside it" \
  test "$(verbs)" = "show-environment is-enabled enable is-active"
check "it says why" said "sonavexd already runs outside sonavexd.service"
check "the format waits for the unit" said "the sink format applies once sonavexd runs from its unit"
check "the line is written for it" grep -qx 'SONAVEXD_SINK_FORMAT="--format s24 --rate 48000"' "$conf"
run_setup 0 --undo
check "undo disables the unit again" test "$(verbs)" = "show-environment is-active disable"
check "and removes the options file it made" test ! -e "$conf"
kill "$by_hand"
wait "$by_hand"

echo "--- wrong command line"
run_setup 2 --wait soon
check "a wrong argument is named" said "--wait takes whole seconds from 0 to 600, not 'soon'"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all quillon-setup checks passed"
