#!/usr/bin/env bash
# The delay a sink adds, to the sample, for the benchmarks and the end-to-end tests. Source
# this file, then:
#   quillon_click_delay HEADSET TARGET CLIP RECORDING [PORT]
# plays CLIP (a click on its left channel) into the sink TARGET while the same player's left
# channel is also linked straight to the headset's right input, records the headset's
# monitor to RECORDING, and prints how many frames the click through TARGET (left) comes
# after the direct one (right), or "none" when a click is missing. With PORT the player's
# left channel goes to that input port instead (TARGET is then 0): a source's input, to which
# no session manager links a player.
quillon_click_delay() {
  local headset=$1 target=$2 clip=$3 rec=$4 port=${5:-}
  pw-record --target "$headset" --properties stream.capture.sink=true --format s16 \
    --channels 2 --rate 48000 "$rec" &
  local recorder=$!
  sleep 0.3
  pw-play --target "$target" --properties node.name=quillon_click "$clip" &
  local player=$!
  local tries
  for tries in $(seq 200); do
    pw-link -o 2>/dev/null | grep -q "^quillon_click:output_FL" && break
    sleep 0.01
  done
  [ -n "$port" ] && pw-link quillon_click:output_FL "$port" 2>/dev/null
  pw-link quillon_click:output_FL "$headset:playback_FR" 2>/dev/null
  wait "$player"
  sleep 0.3
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null
  # First sample above 0.1 on each channel.
  sox "$rec" -t dat - 2>/dev/null | awk '
    /^;/ { next }
    { n++; l = $2 < 0 ? -$2 : $2; r = $3 < 0 ? -$3 : $3
      if (!fl && l > 0.1) fl = n; if (!fr && r > 0.1) fr = n }
    END { if (fl && fr) print fl - fr; else print "none" }'
}
