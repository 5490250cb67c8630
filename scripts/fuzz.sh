#!/usr/bin/env bash
# Runs one libFuzzer harness for a given time: scripts/fuzz.sh NAME [SECONDS]
# NAME is a fuzz/fuzz_NAME.cpp harness (h264_decode, ...). The corpus grows in
# build-fuzz/corpus/NAME, seeded from the fixtures; crashes land in
# build-fuzz/crashes/NAME.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="${1:?usage: scripts/fuzz.sh NAME [SECONDS]}"
seconds="${2:-60}"
"$root/scripts/deps.sh"
command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null; }
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DRDD_FUZZ=ON -DRDD_JAVA=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "fuzz_$name"

corpus="$build/corpus/$name"
crashes="$build/crashes/$name"
mkdir -p "$corpus" "$crashes"
seeds="$root/fuzz/seeds/$name"
[ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
case "$name" in
  h264_decode) cp -n "$root"/tests/fixtures/avc_*.h264 "$corpus"/ 2>/dev/null || true ;;
esac
exec "$build/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" -artifact_prefix="$crashes/" \
  -max_len=65536 -print_final_stats=1
