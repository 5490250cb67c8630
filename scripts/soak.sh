#!/usr/bin/env bash
# Soak: scripts/soak.sh MINUTES. Runs the transcoder (MIRVProcessor, three
# renditions, over the 720p sample) and the SRTP natives in one JVM for the
# given time, and reports RSS and open file descriptors at the start (after a
# warm-up of 30 s) and at the end. Exit status 1 when RSS grew by more than 1% or the
# descriptors grew. Uses build/ (or $BUILD_DIR), built if needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:?usage: scripts/soak.sh MINUTES}"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
cd "$build/work"
report="$build/soak-report.txt"
: > "$report"
echo "soak: ${minutes} min; samples in $report, native output in $build/soak-output.log"
# A fixed, pre-touched heap: its pages are resident from the start, so RSS
# growth is the native side's (and the JIT's).
status=0
java -Xms256m -Xmx256m -XX:+AlwaysPreTouch -Djava.library.path="$build" ${SOAK_JAVA_OPTS:-} \
  -cp "$build/rudevud.jar:$build/rudevud-tests.jar" com.rudevud.soak.Soak "$minutes" "$root/tests/fixtures" \
  "$report" >"$build/soak-output.log" 2>&1 || status=$?
cat "$report"
exit "$status"
