# Checks for the shell tests: source it, then call fail/check/wait_for and read $failures.
# scripts/pipewire-session.sh sources it too, for wait_for.

failures=${failures:-0}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() {  # description command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# Polls "$@" every 50 ms for at most $1 seconds.
wait_for() {
  local tries=$(($1 * 20))
  shift
  while ((tries-- > 0)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}
