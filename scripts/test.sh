#!/usr/bin/env bash
# Every test: the C++ and JVM tests of a normal build; the Maven build with
# its consumer project (scripts/maven.sh); then all of them again
# built with AddressSanitizer and UndefinedBehaviorSanitizer (the JVM tests
# with the ASan runtime preloaded into the JVM, see java/CMakeLists.txt); then
# the concurrency tests (instances on many threads, the transcoder's parallel
# renditions, the in-flight guard) built with ThreadSanitizer. After the
# normal build, a short allocation-failure sweep (scripts/faults.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

# Chromium for the test that plays the ladder in a browser.
"$root/scripts/web-deps.sh" --browser
BUILD_DIR="$root/build" "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
# A short allocation-failure sweep: about a dozen failure points per kind.
BUILD_DIR="$root/build" "$root/scripts/faults.sh" --short
# The Maven artifact: offline install (Surefire runs the API and loader
# tests again from the Maven build), then the consumer project on the
# installed jar alone.
BUILD_DIR="$root/build" "$root/scripts/maven.sh"

BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DRDD_SANITIZE=ON -DRDD_JAVA=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# Only the concurrency tests are built here; they run where OpenH264 and the
# modules are found.
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-tsan" -DRDD_WERROR=ON -DRDD_TSAN=ON -DRDD_JAVA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target rdd_concurrency_tests
(cd "$root/build-tsan/work" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$root/build-tsan/rdd_concurrency_tests")
