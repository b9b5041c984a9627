#!/usr/bin/env bash
# Runs two builds of the same Google Benchmark programs in alternation and prints each case's
# median CPU time per build, so that load on the machine falls on both alike.
#   bench/ab_compare.sh OLD_DIR NEW_DIR [ROUNDS] [PROGRAM...]
# OLD_DIR and NEW_DIR hold the benchmark programs (for example build/default/bench and a copy
# of it from before a change). Cases only one side has are printed with a blank other side.
set -euo pipefail
if (($# < 2)); then
  sed -n '2,6p' "$0" >&2
  exit 2
fi
old=$1 new=$2 rounds=${3:-5}
shift $(($# < 3 ? 2 : 3))
programs=("$@")
if ((${#programs[@]} == 0)); then
  programs=(frame_bench virtualizer_bench equalizer_bench decoder_bench)
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 1; round <= rounds; round++)); do
  for program in "${programs[@]}"; do
    for side in old new; do
      dir=$old
      [ "$side" = new ] && dir=$new
      [ -x "$dir/$program" ] || { echo "ab_compare: no $dir/$program" >&2; exit 1; }
      # CSV rows: name,iterations,real_time,cpu_time,time_unit,...
      "$dir/$program" --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null |
        awk -F, -v side="$side" -v program="$program" \
          'NR > 1 && $4 != "" && $1 !~ /error/ { gsub(/"/, "", $1); print program "/" $1, side, $4, $5 }' \
          >>"$results"
    done
  done
done

printf '%-62s %12s %12s %8s\n' "case" "old" "new" "new/old"
sort -k1,1 -k2,2 -k3,3g "$results" | awk '
  function median(list, n,   a) { split(list, a, " "); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  { key = $1; unit[key] = $4; values[key, $2] = values[key, $2] " " $3; count[key, $2]++; keys[key] = 1 }
  END {
    for (key in keys) {
      o = count[key, "old"] ? median(values[key, "old"], count[key, "old"]) : ""
      n = count[key, "new"] ? median(values[key, "new"], count[key, "new"]) : ""
      ratio = (o != "" && n != "") ? sprintf("%.3f", n / o) : ""
      printf "%-62s %10s%-2s %10s%-2s %8s\n", key, o, (o != "" ? unit[key] : ""), n, (n != "" ? unit[key] : ""), ratio
    }
  }' | sort
