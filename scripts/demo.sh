#!/usr/bin/env bash
# The main job: transcodes the bundled sample (or the media file given as the
# first argument) into an HLS ladder through MIRVProcessor, writing the
# playlists and segments, index.html with its player, and a contact sheet into
# demo-out/. Further arguments go to the job (--help lists them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$root/build" "$root/scripts/build.sh"
input="$root/tests/fixtures/sample_720p_av.mp4"
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  input="$(cd "$(dirname "$1")" 2>/dev/null && pwd)/$(basename "$1")" || input="$1"
  shift
fi
out="$root/demo-out"
# The working directory holds OpenH264 at the path the library opens it from.
cd "$root/build/work"
exec java -Djava.library.path="$root/build" -cp "$root/build/rudevud.jar:$root/build/rudevud-demo.jar" \
  com.rudevud.demo.Main --out "$out" --hlsjs "$root/web/node_modules/hls.js/dist/hls.min.js" "$input" "$@"
