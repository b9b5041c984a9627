# shellcheck shell=bash
# The start the bench scripts share: source it from the source root, then
#   bench_need NAME TOOL...     stops with NAME's message when a tool is missing
#   bench_pipewire_start NAME   starts the private PipeWire, or stops with the reason
# shellcheck source=/dev/null
source scripts/pipewire-session.sh

bench_need() {
  local name=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
  done
}

bench_pipewire_start() {
  quillon_pipewire_start
  [ "$QUILLON_PIPEWIRE" = 1 ] || { echo "$1: PipeWire cannot start: $QUILLON_PIPEWIRE_ERROR" >&2; exit 1; }
}
