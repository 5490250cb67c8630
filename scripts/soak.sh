#!/usr/bin/env bash
# Soak: scripts/soak.sh MINUTES. Runs the transcoder (MIRVProcessor, three
# renditions, over the 720p sample) and the SRTP natives in one JVM for the
# given time, and reports RSS and open file descriptors at the start (after a
# warm-up of 30 s) and at the end. Exit status 1 when RSS grew by more than 1% or the
# descriptors grew. Uses build/ (or $BUILD_DIR), built if needed.
#
# glibc keeps memory a thread has freed in that thread's arena, so RSS steps up
# now and then without anything being live (the report's "malloc in use" column
# shows what is). A long-running server on glibc should let the JVM hand that
# memory back with -XX:TrimNativeHeapInterval; the soak runs that way, every
# SOAK_TRIM_MS milliseconds (default 5000; 0 measures without trimming).
#
# scripts/soak.sh --live MINUTES runs the live main job instead, on one SRT
# stream from the ffmpeg command line (720p30 into a 720p/360p ladder, 2 s
# segments, 6 to a playlist) for that long: RSS and open descriptors every
# 10 s, the window checked, and at the end (SIGTERM) the last segment's sound
# and pictures ending within a frame of each other (bench/live/LiveBench.java;
# the report in build/bench-data/live-soak/soak-report.txt).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--live" ]; then
  minutes="${2:?usage: scripts/soak.sh --live MINUTES}"
  build="${BUILD_DIR:-$root/build}"
  BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
  cd "$build/work"
  exec java -cp "$build/rudevud.jar:$build/rudevud-demo.jar" "$root/bench/live/LiveBench.java" "$build" \
    "$build/bench-data" soak "$minutes"
fi
minutes="${1:?usage: scripts/soak.sh MINUTES}"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
cd "$build/work"
report="$build/soak-report.txt"
: > "$report"
echo "soak: ${minutes} min; samples in $report, native output in $build/soak-output.log"
trim_ms="${SOAK_TRIM_MS:-5000}"
trim=()
if [ "$trim_ms" != 0 ]; then
  if java -XX:TrimNativeHeapInterval="$trim_ms" -version >/dev/null 2>&1; then
    trim=(-XX:TrimNativeHeapInterval="$trim_ms")
    echo "native heap trimmed by the JVM every $trim_ms ms" >>"$report"
  else
    echo "this JVM cannot trim the native heap; measuring without" >>"$report"
  fi
else
  echo "native heap not trimmed" >>"$report"
fi
status=0
# A fixed, pre-touched heap: its pages are resident from the start, so RSS
# growth is the native side's (and the JIT's).
java -Xms256m -Xmx256m -XX:+AlwaysPreTouch "${trim[@]}" -Djava.library.path="$build" ${SOAK_JAVA_OPTS:-} \
  -cp "$build/rudevud.jar:$build/rudevud-tests.jar" com.rudevud.soak.Soak "$minutes" "$root/tests/fixtures" \
  "$report" >"$build/soak-output.log" 2>&1 || status=$?
cat "$report"
exit "$status"
