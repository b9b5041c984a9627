#!/usr/bin/env bash
# A private, headless PipeWire session for the end-to-end tests: its own runtime directory
# and session bus, pipewire + wireplumber + pipewire-pulse, and a null sink standing in for
# the headset. Source this file, then:
#   quillon_pipewire_start   starts everything and exports the environment; never fails the
#                            caller: QUILLON_PIPEWIRE=1 when the session runs, else 0 and
#                            QUILLON_PIPEWIRE_ERROR says why
#   quillon_pipewire_stop    stops everything and removes the directory
#   quillon_pipewire_prepare, quillon_pipewire_start_servers, quillon_pipewire_stop_servers
#                            the same in steps, to start clients before the servers or to
#                            restart the servers under them
# Run directly (`scripts/pipewire-session.sh CMD...`) it runs CMD inside a session.

QUILLON_HEADSET_SINK=${QUILLON_HEADSET_SINK:-quillon_headset}

# wait_for (polls "$@" every 50 ms for at most $1 seconds) and the tests' other checks.
# shellcheck source=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/../testing/e2e_checks.sh"

_quillon_fail() {
  QUILLON_PIPEWIRE=0
  QUILLON_PIPEWIRE_ERROR=$1
  export QUILLON_PIPEWIRE QUILLON_PIPEWIRE_ERROR
  echo "pipewire-session: $1 (end-to-end tests will be skipped)" >&2
  if [ -n "${QUILLON_PW_DIR:-}" ] && [ -d "$QUILLON_PW_DIR/log" ]; then
    tail -n 5 "$QUILLON_PW_DIR"/log/*.log >&2 2>/dev/null || true
  fi
  quillon_pipewire_stop
  QUILLON_PIPEWIRE=0
  export QUILLON_PIPEWIRE
  return 0
}

# Ends an end-to-end test that cannot run here: skipped (exit 77), or failed under CI
# (CI=true), where a skip would let the suite pass without running it.
quillon_skip_test() {  # what is missing
  if [ "${CI:-}" = true ] || [ "${CI:-}" = 1 ]; then
    echo "FAIL: CI=true and this test cannot run: $1"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}

_quillon_spawn() {  # name command...
  local name=$1
  shift
  setsid "$@" </dev/null >"$QUILLON_PW_DIR/log/$name.log" 2>&1 &
  echo $! >"$QUILLON_PW_DIR/$name.pid"
}

_quillon_sink_ready() {
  pactl list short sinks | awk '{print $2}' | grep -qx "$QUILLON_HEADSET_SINK"
}

quillon_pipewire_start() {
  quillon_pipewire_prepare || return 0
  quillon_pipewire_start_servers
}

# The session without its audio servers: directory, environment and session bus. Returns 1
# (with QUILLON_PIPEWIRE=0) when it cannot be made.
quillon_pipewire_prepare() {
  local tool
  for tool in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
    command -v "$tool" >/dev/null || { _quillon_fail "$tool is not installed"; return 1; }
  done
  QUILLON_PW_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillon-pw.XXXXXX")
  export QUILLON_PW_DIR
  mkdir -p "$QUILLON_PW_DIR/run" "$QUILLON_PW_DIR/log" "$QUILLON_PW_DIR/state" \
    "$QUILLON_PW_DIR/config"
  chmod 0700 "$QUILLON_PW_DIR" "$QUILLON_PW_DIR/run"

  export XDG_RUNTIME_DIR=$QUILLON_PW_DIR/run
  # Clients find the servers through these even when a test moves XDG_RUNTIME_DIR.
  export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  unset PIPEWIRE_REMOTE PULSE_RUNTIME_PATH

  if ! dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork \
    --print-pid=3 3>"$QUILLON_PW_DIR/dbus.pid" >/dev/null 2>"$QUILLON_PW_DIR/log/dbus.log"; then
    _quillon_fail "the session bus did not start"
    return 1
  fi
}

# Starts pipewire, wireplumber and pipewire-pulse in the prepared session, with the null
# sink standing in for the headset. Never fails the caller (see quillon_pipewire_start).
quillon_pipewire_start_servers() {
  # The servers keep their sockets, state and configuration inside the session directory,
  # wherever the caller has moved XDG_RUNTIME_DIR since.
  local env=(env XDG_RUNTIME_DIR="$QUILLON_PW_DIR/run" XDG_STATE_HOME="$QUILLON_PW_DIR/state"
    XDG_CONFIG_HOME="$QUILLON_PW_DIR/config")
  _quillon_spawn pipewire "${env[@]}" pipewire
  wait_for 5 test -S "$QUILLON_PW_DIR/run/pipewire-0" ||
    { _quillon_fail "pipewire did not start"; return 0; }
  _quillon_spawn wireplumber "${env[@]}" wireplumber
  _quillon_spawn pipewire-pulse "${env[@]}" pipewire-pulse
  wait_for 5 pactl info || { _quillon_fail "pipewire-pulse did not answer"; return 0; }

  # The stand-in headset: a stereo null sink whose monitor the tests record.
  pactl load-module module-null-sink sink_name="$QUILLON_HEADSET_SINK" \
    sink_properties=device.description=Test-Headset \
    channels=2 channel_map=front-left,front-right rate=48000 >/dev/null ||
    { _quillon_fail "the null sink could not be created"; return 0; }
  wait_for 5 _quillon_sink_ready || { _quillon_fail "the null sink did not appear"; return 0; }
  # wireplumber must have seen the sink before clients can link to it.
  wait_for 5 bash -c 'wpctl status | grep -q Test-Headset' || true

  QUILLON_PIPEWIRE=1
  export QUILLON_PIPEWIRE QUILLON_HEADSET_SINK
  unset QUILLON_PIPEWIRE_ERROR
  echo "pipewire-session: running in $QUILLON_PW_DIR/run, headset sink $QUILLON_HEADSET_SINK" >&2
}

# Stops the audio servers (newest first, each by its own pid) and keeps the session, so
# that quillon_pipewire_start_servers can bring them back as after a crash or an update.
quillon_pipewire_stop_servers() {
  [ -n "${QUILLON_PW_DIR:-}" ] && [ -d "$QUILLON_PW_DIR" ] || return 0
  local name pid
  for name in pipewire-pulse wireplumber pipewire; do
    [ -f "$QUILLON_PW_DIR/$name.pid" ] || continue
    pid=$(cat "$QUILLON_PW_DIR/$name.pid")
    rm -f "$QUILLON_PW_DIR/$name.pid"
    kill "$pid" 2>/dev/null || continue
    wait_for 3 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
  done
  QUILLON_PIPEWIRE=0
}

# Stops the processes this session started, newest first, each by its own pid, and removes
# the session.
quillon_pipewire_stop() {
  [ -n "${QUILLON_PW_DIR:-}" ] && [ -d "$QUILLON_PW_DIR" ] || return 0
  quillon_pipewire_stop_servers
  if [ -f "$QUILLON_PW_DIR/dbus.pid" ]; then
    local pid
    pid=$(cat "$QUILLON_PW_DIR/dbus.pid")
    if kill "$pid" 2>/dev/null; then
      wait_for 3 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$QUILLON_PW_DIR"
  unset QUILLON_PW_DIR
  QUILLON_PIPEWIRE=0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  quillon_pipewire_start
  trap quillon_pipewire_stop EXIT
  if (($# == 0)); then set -- bash; fi
  "$@"
fi
