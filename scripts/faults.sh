#!/usr/bin/env bash
# Allocation-failure sweep: for every kind, one JVM per N in which the N-th
# allocation made from the project's libraries or their dependencies fails
# (tests/faults/fault_shim.cpp, preloaded) during open + first use + close
# (com.rudevud.faults.FaultDriver), for every N up to the number of
# allocations those steps make. Prints a table by kind: failure reported,
# absorbed (same output as without the failure), wrong output, crash (by the
# library of the crashing frame), hang, and retries in the same JVM that
# came out different afterwards (poisoned).
#
#   scripts/faults.sh [--short] [KIND...]
#
# KIND: aac-dec aac-enc mp3-dec opus-dec opus-enc avc-dec avc-enc
# openh264-enc mirv avc-proc aes hmac (default: all). --short tries about
# 12 values of N per kind (for CI); --table only prints the table of the
# last runs. STRIDE=k tries every k-th N; JOBS sets
# the JVMs run at once (default: nproc). Output and per-run logs go to
# build/faults/. Exit status 1 when a run crashed in the project's own
# libraries (or with no library known), hung, or (STRICT=1) crashed anywhere,
# gave wrong output or left a poisoned retry; the causes inside the
# dependencies are listed in README.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
short=0
table_only=0
kinds=()
for arg in "$@"; do
  case "$arg" in
    --short) short=1 ;;
    --table) table_only=1 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) kinds+=("$arg") ;;
  esac
done
[ ${#kinds[@]} -eq 0 ] && kinds=(aac-dec aac-enc mp3-dec opus-dec opus-enc avc-dec avc-enc openh264-enc mirv avc-proc aes hmac)
jobs="${JOBS:-$(nproc)}"

out="$build/faults"
[ "$table_only" -eq 0 ] && BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
mkdir -p "$out"

# One JVM run: KIND N. Writes "N OUTCOME RETRY" to $out/KIND/N.result.
run_one() {
  local kind=$1 n=$2 dir="$out/$1"
  local log="$dir/$n.log"
  local rc=0
  (cd "$build/work" && timeout -k 5 60 env LD_PRELOAD="$build/libfault-shim.so" \
    java -Xshare:auto -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -XX:-CreateCoredumpOnCrash \
      -XX:ErrorFile="$dir/hs_err_$n.log" \
      -Djava.library.path="$build" -Drdd.fixtures="$root/tests/fixtures" -Drdd.build="$build" \
      -Drdd.faultshim="$build/libfault-shim.so" \
      -cp "$build/rudevud.jar:$build/rudevud-demo.jar:$build/rudevud-tests.jar" \
      com.rudevud.faults.FaultDriver "$kind" "$n" "$dir/reference") >"$log" 2>&1 || rc=$?
  local line
  line="$(grep -a '^FAULTS ' "$log" | tail -1 || true)"
  if [ -n "$line" ] && [ "$rc" -eq 0 ]; then
    local outcome retry
    outcome="$(echo "$line" | awk '{print $2}')"
    retry="$(echo "$line" | sed -n 's/.*retry=\([a-z]*\).*/\1/p')"
    echo "$n $outcome ${retry:-none}" >"$dir/$n.result"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "$n hang none" >"$dir/$n.result"
  else
    # The library of the frame that crashed, from the JVM's error report.
    local lib=""
    if [ -f "$dir/hs_err_$n.log" ]; then
      lib="$(grep -a -A1 'Problematic frame' "$dir/hs_err_$n.log" | sed -n 's/.*\[\([^]+]*\).*/\1/p' | head -1)"
    fi
    # FFmpeg's own assertions abort without a JVM report.
    if [ -z "$lib" ] && grep -aq 'Assertion .* failed at src/lib' "$log"; then
      lib="$(grep -a -o 'Assertion .* failed at src/lib[a-z]*' "$log" | head -1 | sed 's/.*src\///').so(assert)"
    fi
    [ -z "$lib" ] && grep -aq 'terminate called' "$log" && lib="c++-terminate"
    echo "$n crash:${lib:-unknown} none" >"$dir/$n.result"
  fi
}
export -f run_one
export out build root

for kind in "${kinds[@]}"; do
  [ "$table_only" -eq 1 ] && break
  dir="$out/$kind"
  rm -rf "$dir"
  mkdir -p "$dir"
  run_one "$kind" 0
  total="$(grep -a '^FAULTS reference' "$dir/0.log" | sed 's/.*allocations=//')"
  if [ -z "$total" ]; then
    echo "error: the reference run of $kind failed:" >&2
    cat "$dir/0.log" >&2
    exit 1
  fi
  echo "$total" >"$dir/total"
  stride="${STRIDE:-1}"
  [ "$short" -eq 1 ] && stride=$(( total / 12 > 1 ? total / 12 : 1 ))
  seq 1 "$stride" "$total" | sed "s/^/$kind /" | xargs -P "$jobs" -n 2 bash -c 'run_one "$0" "$1"'
  echo "$kind: $total allocations, swept every $stride" >&2
done

# The table.
bad=0
printf '\n%-13s %7s %6s %8s %8s %6s %6s %9s  %s\n' kind allocs runs reported absorbed wrong hang poisoned "crash (library: runs)"
for kind in "${kinds[@]}"; do
  dir="$out/$kind"
  cat "$dir"/[1-9]*.result 2>/dev/null | sort -n >"$dir/results" || true
  runs=$(wc -l <"$dir/results")
  count() { awk -v o="$1" '$2 == o' "$dir/results" | wc -l; }
  reported=$(count reported)
  absorbed=$(( $(count absorbed) + $(count notreached) ))
  wrong=$(count wrong)
  hang=$(count hang)
  poisoned=$(awk '$3 == "poisoned"' "$dir/results" | wc -l)
  crashes="$(awk '$2 ~ /^crash:/ {sub("crash:", "", $2); n[$2]++} END {for (l in n) printf "%s: %d  ", l, n[l]}' "$dir/results")"
  printf '%-13s %7s %6s %8s %8s %6s %6s %9s  %s\n' "$kind" "$(cat "$dir/total")" "$runs" "$reported" "$absorbed" \
    "$wrong" "$hang" "$poisoned" "${crashes:--}"
  if [ "$hang" -gt 0 ] || echo "$crashes" | grep -Eq 'librudevud|libsrtp|unknown|terminate'; then bad=1; fi
  if [ "${STRICT:-0}" = 1 ] && { [ "$wrong" -gt 0 ] || [ "$poisoned" -gt 0 ] || [ -n "$crashes" ]; }; then bad=1; fi
done
echo
echo "per-run logs and results: $out/KIND/"
exit "$bad"
