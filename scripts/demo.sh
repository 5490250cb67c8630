#!/usr/bin/env bash
# The main job on the bundled sample (or the file given as the first argument).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$root/build" "$root/scripts/build.sh"
input="${1:-$root/tests/fixtures/sample_720p.h264}"
[ $# -gt 0 ] && shift
out="$root/demo-out"
mkdir -p "$out"
cd "$root/build/work"
exec java -Djava.library.path="$root/build" -cp "$root/build/rudevud.jar:$root/build/rudevud-demo.jar" \
  com.rudevud.demo.Main "$input" "$out/decoded.png" "$@"
