#!/usr/bin/env bash
# Completes command lines with the installed completion and compares the offers.
#   quillonctl_completion_test.sh COMPLETION_FILE
set -u
source "$1"

# A stand-in quillonctl on PATH answers 'list' as the program does: name, tab, socket path.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/quillonctl" <<'SH'
#!/bin/sh
[ "$1" = list ] && printf 'usb-headset_A\t/run/q/usb-headset_A\nvirtual-headset\t/run/q/virtual-headset\n'
SH
chmod +x "$fake/quillonctl"
PATH="$fake:$PATH"

failures=0
# LINE (the cursor at its end; a trailing space starts a new word) | the offers, sorted
while IFS='|' read -r line expected; do
  [[ -z $line || $line == \#* ]] && continue
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quillonctl
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAIL '$line': offered '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'CASES'
quillonctl |eq get list monitor set test-speakers watch
quillonctl w|watch
quillonctl m|monitor
quillonctl --json |eq get list monitor set test-speakers watch
quillonctl -|--device --help --json --version -d
quillonctl watch --|--count --device --help --json --version
quillonctl get |channel-mask clipping dolby eq-band eq-bands eq-state formats interface-link mic-mute mic-volume mute pl2 pl2-auto pl2-settings speakers surround version volume
quillonctl get mi|mic-mute mic-volume
quillonctl get pl2|pl2 pl2-auto pl2-settings
quillonctl get dolby |
quillonctl set |dolby eq-band eq-bands eq-state mic-mute mic-volume mute pl2 pl2-auto pl2-settings speakers surround volume
quillonctl set su|surround
quillonctl set surround |0 1
quillonctl set speakers |0x3 0x33 0x3F 0x60F 0x63F 0xFF 5.1 7.1 quad stereo
quillonctl set speakers s|stereo
quillonctl set v|volume
quillonctl set mic-mute |0 1
quillonctl set volume |
quillonctl set dolby |0 1
quillonctl -d usb-headset_A set pl2-auto |0 1
quillonctl set speakers 0x6|0x60F 0x63F
quillonctl set eq-bands |
quillonctl -d |usb-headset_A virtual-headset
quillonctl --device v|virtual-headset
quillonctl -d virtual-headset |eq get list monitor set test-speakers watch
quillonctl -d virtual-headset get e|eq-band eq-bands eq-state
quillonctl watch --count |
quillonctl list |
quillonctl eq |import
quillonctl eq import --|--device --help --json --name --version
quillonctl eq import --name |
quillonctl eq import --name "My phones" --|--device --help --json --name --version
quillonctl eq import curve.txt --name |
quillonctl eq import curve.txt --name x |
quillonctl --name x eq |import
quillonctl t|test-speakers
quillonctl test-speakers |BL BR FC FL FR LFE SL SR
quillonctl test-speakers FL B|BL BR
quillonctl -d usb-headset_A test-speakers s|sl sr
quillonctl test-speakers FL FR FC LFE BL BR SL SR |
quillonctl test-speakers --|--device --help --json --version
CASES
exit $((failures > 0))
