#!/usr/bin/env bash
# Runs a test program in the private PipeWire session that scripts/test.sh started
# (QUILLON_PIPEWIRE=1), or in one of its own. Exits 77 (skipped) only when PipeWire cannot
# start at all; under CI=true that fails.
#   in_pipewire_session.sh SOURCE_DIR PROGRAM [ARGS...]
set -uo pipefail
source_dir=$1
shift
if [ "${QUILLON_PIPEWIRE:-0}" != 1 ]; then
  # shellcheck source=/dev/null
  source "$source_dir/scripts/pipewire-session.sh"
  quillon_pipewire_start
  trap quillon_pipewire_stop EXIT
  if [ "$QUILLON_PIPEWIRE" != 1 ]; then
    quillon_skip_test "PipeWire cannot start here: $QUILLON_PIPEWIRE_ERROR"
  fi
fi
"$@"
